// Desktop notices show text that came from data (a preset's name, a link) as it stands: a service
// that reads markup in the body is sent the body's "&", "<" and ">" as entities, while the title
// (the summary, which every service shows as plain text) goes as it is; reordering marks are
// written out as the screens write them, in the title and the body alike.
#include "platform/usernotifications/UserNotificationCenter.h"
#include "tests/app/hotkeys/RecordingNotificationServer.h"
#include "tests/support/NameSpellings.h"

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

// The names table through a notice: the title (one line) reads as the name is spelled everywhere
// else; the body, whose line breaks are its own, holds no other control character or mark as it is.
TEST(NoticeText, NamesInNoticesAreSpelledAsEverywhere)
{
    RecordingNotificationServer server(true, {"body", "sound"});
    if (!server.started())
        GTEST_SKIP() << "dbus-daemon is not available";
    for (const auto& name : nameSpellings()) {
        SCOPED_TRACE(name.spelled);
        UserNotificationRequest request;
        request.identifier = "tarnwick-apply-failed-1";
        request.content.title = "Couldn't apply '" + name.stored + "'";
        request.content.body = "Could not find preset '" + name.stored + "'.\nIt may have been deleted.";
        ASSERT_EQ(UserNotificationCenter::current().deliver(request), std::nullopt);
        const auto notice = server.notices().back();
        EXPECT_EQ(notice.summary, "Couldn't apply '" + name.spelled + "'");
        for (char c : notice.body)
            EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) << notice.body;
        EXPECT_EQ(notice.body.find("\u202E"), std::string::npos) << notice.body;
    }
}

} // namespace
} // namespace tarnwick::testing
