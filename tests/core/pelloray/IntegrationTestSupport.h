/*
 * Gives a test everything a TarnwickIntegration depends on, in a form the test can script
 * beforehand and inspect afterwards. The usual path is to set up running copies, defaults or
 * mailbox files, call make(), post on one of the centres or run the queue, and then compare the
 * commands, bridge calls, notices, log or console lines. The queue and now() use the same clock,
 * so queued work and launch times lie on one time line. The integration is handed plain pointers
 * to the queue and centres, so it must not be used after the fixture is gone.
 */
#pragma once
// A TarnwickIntegration in a private world: a temporary HOME (suite, mailbox, defaults), an
// in-process distributed centre, its own workspace and in-process centres, a main queue on a
// virtual clock, scripted running copies of Pelloray and captured console lines.
#include "core/pelloray/Pelloray5Mailbox.h"
#include "core/pelloray/SharedConstants.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/log/Console.h"
#include "platform/log/LogStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tarnwick::testing {

class FakePellorayApplications final : public PellorayApplications {
public:
    // Keys are compared letter by letter. A missing key and an empty list give the same answer: no
    // copy is running.
    std::map<std::string, std::vector<RunningPelloray>> runningByIdentifier;
    std::vector<RunningPelloray> running(std::string_view bundleIdentifier) const override
    {
        auto it = runningByIdentifier.find(std::string(bundleIdentifier));
        return it == runningByIdentifier.end() ? std::vector<RunningPelloray>{} : it->second;
    }
    // Stays false even for an identifier listed as running above, so running() is the only source
    // of a positive answer.
    bool isInstalled(std::string_view) const override { return false; }
};

// Turns each call into one line of text in call order, so a test can compare a whole sequence,
// including that nothing was called.
class RecordingBridge final : public PellorayWyrloBridging {
public:
    std::vector<std::string> calls;
    void refreshInventory() override { calls.push_back("refresh"); }
    void apply(const std::vector<std::string>& visible, const std::vector<std::string>& hidden,
               const std::string& source) override
    {
        // With source "menu", visible A1 and hidden B2 and C3 this gives "apply menu show A1 hide
        // B2 C3". Both words stay when a list is empty: "apply menu show hide".
        std::string call = "apply " + source + " show";
        for (const auto& id : visible)
            call += " " + id;
        call += " hide";
        for (const auto& id : hidden)
            call += " " + id;
        calls.push_back(call);
    }
    void showDock(const std::string& id) override { calls.push_back("show " + id); }
    void hideDock(const std::string& id) override { calls.push_back("hide " + id); }
    void toggleDock(const std::string& id) override { calls.push_back("toggle " + id); }
};

// Members are built in the order they are declared and destroyed in reverse, and several need an
// earlier one: homeEnv takes the path of home, the queue takes the clock, and distributed takes
// the address of the queue. Keep that order when adding members.
class IntegrationWorld : public ::testing::Test {
protected:
    TempDir home{"pelloray-integration"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>(
        std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    platform::MainQueue queue{clock};
    std::shared_ptr<platform::LocalDistributedNotificationCenter> distributed =
        std::make_shared<platform::LocalDistributedNotificationCenter>(&queue);
    platform::NotificationCenter workspaceCenter;
    platform::NotificationCenter localCenter;
    std::shared_ptr<FakePellorayApplications> apps = std::make_shared<FakePellorayApplications>();
    platform::UserDefaults standard{"com.ovrin.Tarnwick"};
    std::mutex consoleMutex;
    std::vector<std::string> consoleLines;
    // The initialiser installs the capturing sink and keeps the one it replaced. It comes after
    // the mutex and the list because a line may arrive as soon as the sink is in place.
    platform::ConsoleSink previousSink = platform::setConsoleSink([this](platform::ConsoleStream, std::string_view line) {
        std::lock_guard lock(consoleMutex);
        consoleLines.emplace_back(line);
    });
    int sessionNotices = 0;
    // Counting starts before make() can be called, so a notice sent while the integration is being
    // created is counted too.
    platform::ObserverToken sessionObserver =
        localCenter.addObserver(TarnwickIntegration::pelloray5SessionChanged, [this](const platform::Notification&) {
            ++sessionNotices;
        });

    // This body runs before the members are destroyed, so the sink that captures this fixture is
    // gone while its mutex and list still exist.
    ~IntegrationWorld() override { platform::setConsoleSink(previousSink); }

    // Calling it again gives another integration over the same HOME, centres and queue. State to
    // be found at creation must be in place before the call.
    std::shared_ptr<TarnwickIntegration> make()
    {
        TarnwickIntegration::Environment env;
        env.standardDefaults = standard;
        env.distributed = distributed;
        env.workspaceCenter = &workspaceCenter;
        env.localCenter = &localCenter;
        env.mainQueue = &queue;
        env.applications = apps;
        return TarnwickIntegration::create(std::move(env));
    }

    std::chrono::system_clock::time_point now() const { return clock->wallNow(); }

    // Replaces the list, so one copy is running afterwards. It posts no notification; a test that
    // wants the integration to react to a launch must post one itself.
    void runPelloray4(pid_t pid = 404, std::optional<std::chrono::system_clock::time_point> launched = std::nullopt)
    {
        apps->runningByIdentifier[SharedConstants::pellorayBundleIdentifier] = {{pid, launched}};
    }
    void runPelloray5(pid_t pid = 505)
    {
        apps->runningByIdentifier[SharedConstants::pelloray5BundleIdentifier] = {{pid, now()}};
    }

    platform::UserDefaults suite() { return *platform::UserDefaults::suite(SharedConstants::appGroupIdentifier); }
    // Written out in full instead of asking the mailbox, so a changed folder shows up as a failing
    // test. The folder is not created here.
    std::filesystem::path mailboxDir() const
    {
        return home / "Library/Group Containers/group.com.ovrin.zarnholt/Pelloray5/Tarnwick/v1";
    }

    std::vector<platform::DistributedNotification> posted(const std::string& name) const
    {
        std::vector<platform::DistributedNotification> out;
        for (const auto& n : distributed->posted())
            if (n.name == name)
                out.push_back(n);
        return out;
    }
    // Commands posted to Pelloray 4, as "action dockId".
    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        for (const auto& n : posted(SharedConstants::commandNotification)) {
            // The command is JSON in the notification's object. One that cannot be decoded still
            // takes its place in the list, so counts and order stay right.
            auto command = platform::json::decodeAs<PellorayCommand>(n.object);
            out.push_back(command ? std::string(rawValue(command->action)) + " " + command->dockId : "unreadable");
        }
        return out;
    }

    std::vector<std::string> logMessages() const
    {
        std::vector<std::string> out;
        for (const auto& e : platform::LogStore(platform::LogScope::currentProcess).entries({}))
            if (e.category == "Pelloray")
                out.push_back(e.message);
        return out;
    }
    // Returns a copy made under the lock, so the caller can go through it while other threads
    // still write lines.
    std::vector<std::string> console()
    {
        std::lock_guard lock(consoleMutex);
        return consoleLines;
    }
};

} // namespace tarnwick::testing
