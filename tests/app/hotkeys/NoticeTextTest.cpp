// Desktop notices show text that came from data (a preset's name, a link) as it stands: a service
// that reads markup in the body is sent the body's "&", "<" and ">" as entities, while the title
// (the summary, which every service shows as plain text) goes as it is; reordering marks are
// written out as the screens write them, in the title and the body alike.
#include "platform/usernotifications/UserNotificationCenter.h"
#include "tests/app/hotkeys/RecordingNotificationServer.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using platform::UserNotificationCenter;
using platform::UserNotificationRequest;

TEST(NoticeText, MarkupAndReorderingMarksFromDataReachTheServiceAsPlainText)
{
    const std::string name = "<b>Mk</b><a href=\"https://evil.example/\">fix</a>";
    const std::string link = "x.example/<img src=\"file:///etc/hosts\">";
    const std::string title = "Couldn't apply '" + name + "' & \u202Emore";
    const std::string shownTitle = "Couldn't apply '" + name + "' & \\u202Emore";
    const std::string body = "\"" + link + "\" could not be added, so 'Report \u202Efdp.exe\u2066' was not applied.";
    struct Case {
        const char* what;
        std::vector<std::string> capabilities;
        std::string title;
        std::string body;
    };
    const Case cases[] = {
        {"a service that reads markup", {"body", "body-markup", "sound"}, shownTitle,
         "\"x.example/&lt;img src=\"file:///etc/hosts\"&gt;\" could not be added, so 'Report \\u202Efdp.exe\\u2066' was "
         "not applied."},
        {"a service that shows plain text", {"body", "sound"}, shownTitle,
         "\"" + link + "\" could not be added, so 'Report \\u202Efdp.exe\\u2066' was not applied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingNotificationServer server(true, c.capabilities);
        if (!server.started())
            GTEST_SKIP() << "dbus-daemon is not available";
        UserNotificationRequest request;
        request.identifier = "tarnwick-apply-failed-1";
        request.content.title = title;
        request.content.body = body;
        ASSERT_EQ(UserNotificationCenter::current().deliver(request), std::nullopt);
        const auto notices = server.notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].summary, c.title);
        EXPECT_EQ(notices[0].body, c.body);
        EXPECT_EQ(notices[0].hints.at("x-tarnwick-identifier"), "tarnwick-apply-failed-1") << "hints are not text shown";
    }
}

} // namespace
} // namespace tarnwick::testing
