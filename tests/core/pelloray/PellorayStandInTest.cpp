// The integration service against the stand-in Pelloray of both generations, in an emulated Mac,
// over the private session bus: the version-4 suite and commands, the version-5 snapshot,
// requests, resends and responses.
#include "core/pelloray/SharedConstants.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/log/Console.h"
#include "platform/notify/dbus/DBusDistributedNotificationCenter.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <tuple>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Status = TarnwickIntegration::ConnectionStatus;
using Ids = std::vector<std::string>;
namespace json = platform::json;

// Fixture that runs the real service against a separate process. Order matters among the members:
// the queue needs the clock and the bus needs the queue. The service is declared last and so
// released first, while the centers and the queue it was given by pointer still exist.
class PellorayStandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so without a bus the tests are
        // reported as skipped and not as failed.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/with-services)";
    }

    testing::EmulatedMac mac{{.startDock = false}};
    // The log path must name the same file that received() reads, and it has to be set before
    // launch() starts the application.
    testing::ScopedEnv log{"PELLORAY_LOG", (mac.runDir() / "pelloray.log").string()};
    // Wall time starts now: the stand-in dates its snapshots with the real clock.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>(std::chrono::system_clock::now());
    platform::MainQueue queue{clock};
    std::shared_ptr<platform::DBusDistributedNotificationCenter> bus =
        std::make_shared<platform::DBusDistributedNotificationCenter>(&queue);
    platform::NotificationCenter workspaceCenter;
    platform::NotificationCenter localCenter;
    platform::UserDefaults standard{"com.ovrin.Tarnwick"};
    int sessionNotices = 0;
    // The token is kept as a member so that the observer stays registered for the whole test. The
    // callback counts into sessionNotices, which is declared before it.
    platform::ObserverToken sessionObserver = localCenter.addObserver(
        TarnwickIntegration::pelloray5SessionChanged, [this](const platform::Notification&) { ++sessionNotices; });
    std::shared_ptr<TarnwickIntegration> integration;

    void launch(const std::string& bundle)
    {
        // The application is opened before the service is created, so the service meets a provider
        // that is already starting. It may not have published anything yet, which is why the tests
        // go through connect() next.
        auto url = platform::Url::fileURL(mac.systemRoot() / "Applications" / bundle, true);
        ASSERT_TRUE(platform::Workspace::shared().openApplication(url));
        TarnwickIntegration::Environment env;
        env.standardDefaults = standard;
        env.distributed = bus;
        env.workspaceCenter = &workspaceCenter;
        env.localCenter = &localCenter;
        env.mainQueue = &queue;
        integration = TarnwickIntegration::create(std::move(env));
    }

    // Runs the queue until `done` holds, waiting in real time for the other process.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
    {
        // The limit is measured on the steady clock because the virtual clock moves only when a
        // test advances it. Waiting here therefore never makes a resend fall due.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // The queue runs before the condition is checked, so a message that has just arrived
            // has taken effect by then.
            queue.runPending();
            if (done())
                return true;
            std::this_thread::sleep_for(5ms);
        }
        // One more turn after the limit picks up what arrived during the last sleep.
        queue.runPending();
        return done();
    }

    bool connect()
    {
        // The load is repeated on each round, because the other process may not have written its
        // docks when the first one runs.
        return pump([&] {
            integration->loadAvailableDocks();
            return integration->connectionStatus() == Status::connected;
        });
    }

    std::vector<json::Value> received() const
    {
        std::vector<json::Value> out;
        std::ifstream in(mac.runDir() / "pelloray.log");
        // The log is read while the other process may still be writing to it. A line that does not
        // parse is skipped, and a later call reads the file afresh and finds it complete.
        for (std::string line; std::getline(in, line);)
            if (auto v = json::parse(line))
                out.push_back(*v);
        return out;
    }

    std::filesystem::path mailbox() const
    {
        return mac.home() / "Library/Group Containers/group.com.ovrin.zarnholt/Pelloray5/Tarnwick/v1";
    }
};

TEST_F(PellorayStandInTest, Version4PublishesItsDocksAndFollowsCommands)
{
    launch("Pelloray 4.app");
    ASSERT_TRUE(connect());
    const auto docks = integration->availableDocks();
    ASSERT_EQ(docks.size(), 3u);
    EXPECT_EQ(integration->activeVersion(), PellorayProviderVersion::pelloray4);
    EXPECT_TRUE(integration->hasPreviouslyConnected());
    // The flag is kept twice, in the application's own defaults and in the shared suite, and both
    // copies have to be set.
    EXPECT_TRUE(standard.boolForKey(SharedConstants::hasPreviouslyConnectedKey));
    EXPECT_TRUE(platform::UserDefaults::suite(SharedConstants::appGroupIdentifier)->boolForKey(SharedConstants::hasPreviouslyConnectedKey));
    EXPECT_TRUE(integration->isReadyForStartup()) << "written after its launch";

    const std::string a = docks[0].id, b = docks[1].id, c = docks[2].id;
    integration->apply(PellorayConfiguration({a, b}, {c}), "preset:Work");
    // Three docks give three commands, one each, so three log lines mean that the batch has
    // arrived.
    ASSERT_TRUE(pump([&] { return received().size() >= 3; }));
    Ids order;
    for (const auto& line : received())
        order.push_back(line["object"]["action"].get<std::string>() + " " + line["object"]["dockId"].get<std::string>());
    // The hide goes out ahead of both shows, although the visible docks come first in the
    // configuration.
    EXPECT_EQ(order, (Ids{"hide " + c, "show " + a, "show " + b}));

    // Its next list, announced by its notification, shows the change.
    ASSERT_TRUE(pump([&] {
        // This condition does not call loadAvailableDocks() as connect() does, so the change can
        // be seen only if the notification made the service reload.
        const auto& now = integration->availableDocks();
        return now.size() == 3 && now[0].isVisible && now[1].isVisible && !now[2].isVisible;
    }));
}

TEST_F(PellorayStandInTest, Version5SnapshotRequestAndResponse)
{
    launch("Pelloray 5.app");
    ASSERT_TRUE(connect());
    EXPECT_EQ(integration->activeVersion(), PellorayProviderVersion::pelloray5);
    ASSERT_EQ(integration->availableDocks().size(), 3u);
    auto snapshot = decodePelloray5<Pelloray5Snapshot>(testing::readFile(mailbox() / "snapshot.json"));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(standard.stringForKey(TarnwickIntegration::lastServerSessionKey), snapshot->serverSessionID.string());
    // The session notice is posted on a later turn of the queue, so the queue is drained before
    // counting.
    queue.drain();
    EXPECT_EQ(sessionNotices, 1);
    integration->loadAvailableDocks();
    queue.drain();
    EXPECT_EQ(sessionNotices, 1) << "the same run";

    const auto docks = integration->availableDocks();
    // Only the second dock is named. The choice is resolved against the three known docks, so the
    // request also asks for the other two to be hidden.
    integration->apply(PellorayConfiguration({docks[1].id}, {}), "preset:Media");
    auto request = decodePelloray5<Pelloray5Request>(testing::readFile(mailbox() / "request.json"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sequence, 1u);
    // The response arrives through the bus, and handling it clears the pending request. Reading
    // the response file before that could find nothing.
    ASSERT_TRUE(pump([&] { return !integration->pendingRequest(); }));
    // The reload after the response shows the second dock shown; the third is disabled there.
    ASSERT_TRUE(pump([&] { return integration->availableDocks().size() == 3 && integration->availableDocks()[1].isVisible; }));
    auto response = decodePelloray5<Pelloray5Response>(testing::readFile(mailbox() / "response.json"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->requestID, request->requestID);
    // One of the docks is disabled on the other side, so the answer is partial although it ends
    // the wait like a full one.
    EXPECT_EQ(response->status, Pelloray5Response::Status::partiallyApplied);
    EXPECT_EQ(response->disabledDockIDs.size(), 1u);
}

TEST_F(PellorayStandInTest, Version5UnansweredRequestIsWrittenThreeTimes)
{
    testing::ScopedEnv silent("PELLORAY_RESPOND", "0");
    launch("Pelloray 5.app");
    ASSERT_TRUE(connect());
    integration->apply(PellorayConfiguration({}, {}), "preset:Quiet");
    // The log also holds other kinds of lines, so only those marked as requests are counted.
    // Repeated ids are kept, because the three writes must carry the same one.
    auto requests = [&] {
        std::vector<std::string> ids;
        for (const auto& line : received())
            if (line["received"] == "request")
                ids.push_back(line["request"]["requestID"].get<std::string>());
        return ids;
    };
    // Each write replaces the request file, which the stand-in reads later: the file's identity
    // tells at once whether a write happened. What falls due as the clock moves runs in the
    // queue's next turn and writes there.
    auto lastWrite = [&] {
        struct stat st {};
        ::stat((mailbox() / "request.json").c_str(), &st);
        // A file system may give the inode number of a removed file to a new one, so the change
        // time is compared as well.
        return std::tuple(st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    ASSERT_TRUE(pump([&] { return requests().size() == 1; }));
    clock->advance(350ms);
    // The second write must have been read before the clock moves on, or the third could replace
    // the file first and the log would show two requests instead of three.
    ASSERT_TRUE(pump([&] { return requests().size() == 2; }));
    const auto second = lastWrite();
    // 350 ms and 649 ms make 999 ms since the send, one short of the second resend at 1000 ms. The
    // single millisecond further down makes it due.
    clock->advance(649ms);
    queue.runPending();
    EXPECT_EQ(lastWrite(), second) << "written again before the second resend was due";
    clock->advance(1ms);
    ASSERT_TRUE(pump([&] { return requests().size() == 3; }));
    const auto third = lastWrite();
    clock->advance(30s);
    queue.runPending();
    EXPECT_EQ(lastWrite(), third) << "written a fourth time";
    auto ids = requests();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[1], ids[2]);
    // Without an answer the request stays pending, even after the last resend and another 30 s.
    EXPECT_TRUE(integration->pendingRequest());
}

} // namespace
} // namespace tarnwick
