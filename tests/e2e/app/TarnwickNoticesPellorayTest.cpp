// The running application (offscreen, legacy transport) notices the stand-in Pelloray starting
// through the workspace and Pelloray's notifications alone: it records the connection in the
// defaults it shares with the user.
#include "core/pelloray/Pelloray5Records.h"
#include "core/pelloray/SharedConstants.h"
#include "platform/appinstance/AppInstance.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last try, for a condition that came true during the final sleep.
    return done();
}

class TarnwickNoticesPelloray : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/with-services)";
        auto app = platform::Workspace::shared().openApplication(
            platform::Url::fileURL(testing::buildDir() / "Tarnwick.app", true));
        ASSERT_TRUE(app) << app.error().message();
        tarnwick_ = *app;
    }
    void TearDown() override
    {
        // TearDown also runs after a skip or a failed launch, when there is no application to end.
        if (tarnwick_) {
            tarnwick_->terminate();
            if (!tarnwick_->waitUntilTerminated(5s))
                tarnwick_->forceTerminate();
            // Waits again after a forced end, so that the process has time to go before the
            // emulated Mac is destroyed.
            tarnwick_->waitUntilTerminated(5s);
        }
    }

    // Fixture members are built before SetUp, so the emulated Mac and the offscreen setting are in
    // place when the application is launched.
    testing::EmulatedMac mac{{.startDock = false}};
    testing::ScopedEnv qpa{"QT_QPA_PLATFORM", "offscreen"};
    std::optional<platform::RunningApplication> tarnwick_;
};

TEST_P(TarnwickNoticesPelloray, WhenPellorayStarts)
{
    platform::UserDefaults standard(SharedConstants::tarnwickBundleIdentifier);
    // The application has started once its main loop answers on its socket (a question that
    // changes nothing: its Dock menu): Pelloray starts after that, so the launch is what it sees.
    platform::InstanceRequest menu;
    menu.action = platform::InstanceRequest::Action::dockMenu;
    ASSERT_TRUE(eventually([&] { return platform::queryRunningInstance(platform::appInstanceSocketPath(), menu, 3s).has_value(); }))
        << "the application did not start";
    standard.synchronize();
    EXPECT_FALSE(standard.boolForKey(SharedConstants::hasPreviouslyConnectedKey));

    const std::string bundle = GetParam();
    auto pelloray = platform::Workspace::shared().openApplication(
        platform::Url::fileURL(mac.systemRoot() / "Applications" / bundle, true));
    ASSERT_TRUE(pelloray);
    // Another process writes the flag, so each try synchronizes before it reads.
    EXPECT_TRUE(eventually([&] {
        standard.synchronize();
        return standard.boolForKey(SharedConstants::hasPreviouslyConnectedKey);
    }));
    // Only this bundle is checked for a session. The snapshot is read after the wait for the flag,
    // and the recorded session must equal the one in it.
    if (bundle == "Pelloray 5.app") {
        const auto snapshotFile = mac.home() / "Library/Group Containers/group.com.ovrin.zarnholt/Pelloray5/Tarnwick/v1/snapshot.json";
        auto snapshot = decodePelloray5<Pelloray5Snapshot>(testing::readFile(snapshotFile));
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(eventually([&] {
            standard.synchronize();
            return standard.stringForKey("pelloRay5_last_server_session") == snapshot->serverSessionID.string();
        }));
    }
    EXPECT_FALSE(tarnwick_->isTerminated());
}

// Test names may hold only letters, digits and underscores, so the bundle name cannot serve.
// Character 9 of "Pelloray 4.app" is "4", which gives Version4; the other bundle gives Version5.
INSTANTIATE_TEST_SUITE_P(BothGenerations, TarnwickNoticesPelloray, ::testing::Values("Pelloray 4.app", "Pelloray 5.app"),
                         [](const auto& info) { return std::string(info.param).substr(9, 1) == "4" ? std::string("Version4") : std::string("Version5"); });

} // namespace
} // namespace tarnwick
