// The Pelloray integration over the real workspace of an emulated Mac, with applications started
// by another program: it reloads on Pelloray's own launches and ends only, and takes the running
// copies from the workspace's record of launches, so the main thread reads no process for any
// launch or end.
#include "IntegrationTestSupport.h"

#include "platform/plist/Plist.h"
#include "platform/workspace/ProcessTable.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Status = TarnwickIntegration::ConnectionStatus;

class PellorayOverTheWorkspace : public ::testing::Test {
protected:
    PellorayOverTheWorkspace()
    {
        // Made before following begins, so its launches are watched from the start. Pelloray 4's
        // identifier in another letter case, as the system matches it.
        testing::writeFile(docks / "Contents/Info.plist",
                           platform::Plist::toXML(platform::PlistDictionary{{"CFBundleIdentifier", "TAMBLOR.PELLORAY"},
                                                                            {"CFBundleExecutable", "Docks"}}));
        fs::create_directories(docks / "Contents/MacOS");
        fs::copy_file(mac.appPath("Notes") / "Contents/MacOS/Notes", docks / "Contents/MacOS/Docks");

        TarnwickIntegration::Environment env;
        env.distributed = std::make_shared<platform::LocalDistributedNotificationCenter>(&queue);
        env.localCenter = &local;
        integration = TarnwickIntegration::create(std::move(env));
        auto record = [this](const platform::Notification& n) {
            const auto* app = n.userInfo.get<platform::RunningApplication>(platform::Workspace::applicationUserInfoKey);
            if (app && app->bundle().bundlePath().string().starts_with(mac.systemRoot().string() + "/"))
                seen.emplace_back(n.name, app->processIdentifier());
        };
        auto& center = platform::Workspace::shared().notificationCenter();
        observers.push_back(center.addObserver(platform::Workspace::didLaunchApplicationNotification, record));
        observers.push_back(center.addObserver(platform::Workspace::didTerminateApplicationNotification, record));
    }
    ~PellorayOverTheWorkspace() override
    {
        for (const pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts the executable as another program would (the workspace finds it by its looks) and
    // waits until its launch is announced.
    pid_t startAndAnnounce(const fs::path& executable)
    {
        const std::string path = executable.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            return 0;
        children.push_back(pid);
        return saw(platform::Workspace::didLaunchApplicationNotification, pid) ? pid : 0;
    }
    // Ends it and waits until its end is announced.
    bool endAndAnnounce(pid_t pid)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::erase(children, pid);
        return saw(platform::Workspace::didTerminateApplicationNotification, pid);
    }
    bool saw(const std::string& name, pid_t pid)
    {
        return queue.runUntil(
            [&] { return std::find(seen.begin(), seen.end(), std::make_pair(name, pid)) != seen.end(); }, 20s);
    }

    testing::EmulatedMac mac{{.startDock = false}};
    fs::path notes = mac.appPath("Notes") / "Contents/MacOS/Notes";
    fs::path docks = mac.systemRoot() / "Applications/Docks.app";
    platform::MainQueue& queue = platform::MainQueue::shared();
    platform::NotificationCenter local;
    std::shared_ptr<TarnwickIntegration> integration;
    std::vector<std::pair<std::string, pid_t>> seen;
    std::vector<platform::ObserverToken> observers;
    std::vector<pid_t> children;
};

TEST_F(PellorayOverTheWorkspace, ReloadsOnlyForPellorayAndReadsNoProcessOnTheMainThread)
{
    const auto readBefore = platform::processes::processesReadOnThisThread();
    // Another application comes and goes, again and again: nothing to reload.
    for (int i = 0; i < 5; ++i) {
        const pid_t pid = startAndAnnounce(notes);
        ASSERT_GT(pid, 0) << "launch " << i;
        ASSERT_TRUE(endAndAnnounce(pid)) << "end " << i;
    }
    EXPECT_EQ(integration->connectionStatus(), Status::unknown);
    EXPECT_EQ(platform::processes::processesReadOnThisThread() - readBefore, 0u);

    // Pelloray's launch reloads: it is found running, from the record of launches, and its docks read.
    const std::string list = PellorayInfo::encodeList(
        {PellorayInfo{"A1", "Dock A", true, DockPosition::left, {}, std::nullopt, std::nullopt}});
    platform::UserDefaults::suite(SharedConstants::appGroupIdentifier)
        ->set(SharedConstants::availableDocksKey, platform::PlistValue(platform::PlistData(list.begin(), list.end())));
    pid_t pelloray = startAndAnnounce(docks / "Contents/MacOS/Docks");
    ASSERT_GT(pelloray, 0);
    EXPECT_EQ(integration->activeVersion(), PellorayProviderVersion::pelloray4);
    EXPECT_EQ(integration->connectionStatus(), Status::connected);
    EXPECT_EQ(integration->availableDocks().size(), 1u);
    ASSERT_TRUE(endAndAnnounce(pelloray));
    EXPECT_EQ(integration->activeVersion(), std::nullopt);
    EXPECT_EQ(integration->connectionStatus(), Status::disconnected);

    // On the Wyrlo transport, Pelloray's launch asks the bridge; another's does not.
    auto bridge = std::make_shared<testing::RecordingBridge>();
    integration->setWyrloBridge(bridge);
    integration->setTransport(PellorayTransport::wyrlo);
    const pid_t other = startAndAnnounce(notes);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(endAndAnnounce(other));
    EXPECT_TRUE(bridge->calls.empty());
    pelloray = startAndAnnounce(docks / "Contents/MacOS/Docks");
    ASSERT_GT(pelloray, 0);
    EXPECT_EQ(bridge->calls, std::vector<std::string>{"refresh"});
    ASSERT_TRUE(endAndAnnounce(pelloray));
    EXPECT_EQ(bridge->calls, (std::vector<std::string>{"refresh", "refresh"}));

    EXPECT_EQ(platform::processes::processesReadOnThisThread() - readBefore, 0u);
}

} // namespace
} // namespace tarnwick
