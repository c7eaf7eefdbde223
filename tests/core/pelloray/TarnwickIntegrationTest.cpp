// The integration service: transport and generation dispatch, the version-4 exchange through the
// shared suite and command notifications, the version-5 mailbox with its resends and responses,
// Wyrlo reports, and what reloads the picture.
#include "IntegrationTestSupport.h"

#include "platform/workspace/Workspace.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using platform::PlistValue;
using platform::Uuid;
using Status = TarnwickIntegration::ConnectionStatus;
using Ids = std::vector<std::string>;
namespace json = platform::json;

// The ids are well-formed UUIDs because version 5 carries dock ids as such in its requests, while
// version 4 takes any text. They are in upper case, the form in which the service stores a session
// id, and the first letter tells them apart in a dock's name.
const std::string kA = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kB = "BBBBBBBB-0000-4000-8000-000000000002";
const std::string kC = "CCCCCCCC-0000-4000-8000-000000000003";

// The last two fields, the item count and the enabled state, stay unknown, so the dock counts as
// enabled.
PellorayInfo dock(const std::string& id, bool visible = true)
{
    return PellorayInfo{id, "Dock " + id.substr(0, 1), visible, DockPosition::left, {}, std::nullopt, std::nullopt};
}

// Version 4 stores its list as data, not as a string, and the service accepts nothing else. The
// tests go through this helper to write the right kind of value.
platform::PlistData bytes(const std::string& text) { return platform::PlistData(text.begin(), text.end()); }

// The fixture plays both generations of Pelloray: it writes what they would publish and reads back
// what the service sends. Files and suite values are written before the matching notification is
// delivered, because the notification itself carries no content.
class IntegrationTest : public testing::IntegrationWorld {
protected:
    // Pelloray 4's side: its docks and the time it wrote them.
    void publishV4(const std::vector<PellorayInfo>& docks, std::optional<std::chrono::system_clock::time_point> at)
    {
        suite().set(SharedConstants::availableDocksKey, PlistValue(bytes(PellorayInfo::encodeList(docks))));
        // Without a time the key is left as it was, so a test that needs it absent has to remove
        // it.
        if (at)
            suite().set(SharedConstants::lastUpdateKey, PlistValue(platform::unixSeconds(*at)));
    }

    // Pelloray 5's side: a snapshot of the given docks.
    void writeSnapshot(const std::vector<std::string>& dockIds, const std::string& session, pid_t pid = 505,
                       std::chrono::system_clock::time_point at = {}, const std::string& bundle = "com.ovrinstudio.Pelloray",
                       int protocol = 1)
    {
        json::Value docks = json::Value::array();
        for (const auto& id : dockIds)
            docks.push_back({{"id", id}, {"name", "D"}, {"isVisible", true}, {"items", json::Value::array()}});
        // A default argument can't call the member now(), so the epoch stands for "written now". A
        // test can't therefore ask for a snapshot dated at the epoch itself.
        const auto written = at == std::chrono::system_clock::time_point{} ? now() : at;
        // The snapshot's writtenAt is in milliseconds, while the version-4 update time above is in
        // seconds.
        json::Value v = {{"protocolVersion", protocol},
                         {"generation", 1},
                         {"serverSessionID", session},
                         {"processID", pid},
                         {"writtenAt", std::chrono::duration<double, std::milli>(written.time_since_epoch()).count()},
                         {"bundleIdentifier", bundle},
                         {"appVersion", "5.0"},
                         {"docks", docks}};
        testing::writeFile(mailboxDir() / "snapshot.json", v.dump());
    }

    Pelloray5Request writtenRequest() const
    {
        // The result is dereferenced at once, so call this only after a send that has written the
        // request file.
        return *decodePelloray5<Pelloray5Request>(testing::readFile(mailboxDir() / "request.json"));
    }

    void writeResponse(const Pelloray5Request& request, const std::string& status = "applied", Ids unknown = {},
                       std::optional<Uuid> clientSession = std::nullopt)
    {
        // The answer is matched by request id and client session. Both come from the given request
        // unless a test passes another session to make the answer a foreign one.
        json::Value v = {{"protocolVersion", 1},
                         {"requestID", request.requestID.string()},
                         {"clientSessionID", (clientSession ? *clientSession : request.clientSessionID).string()},
                         {"sequence", request.sequence},
                         {"serverSessionID", Uuid::generate().string()},
                         {"processedAt", 1700000000000.0},
                         {"status", status},
                         {"appliedVisibleDockIDs", json::Value::array()},
                         {"appliedHiddenDockIDs", json::Value::array()},
                         {"unknownDockIDs", unknown},
                         {"disabledDockIDs", json::Value::array()},
                         {"finalGeneration", 2}};
        testing::writeFile(mailboxDir() / "response.json", v.dump());
        // The file must be complete before the notification arrives, because the service reads it
        // in response. Draining the queue lets the handling finish before the caller checks the
        // outcome.
        distributed->receive({SharedConstants::pelloray5ResponseNotification, "", ""});
        queue.drain();
    }

    // Each write of the request file is announced by one notification, so counting the
    // notifications counts the first send and its resends, even though the file holds just the
    // latest request.
    std::size_t requestWrites() const { return posted(SharedConstants::pelloray5RequestNotification).size(); }
};

TEST_F(IntegrationTest, StartsEmptyAndReadsTransportAndFlagFromTheDefaults)
{
    auto fresh = make();
    EXPECT_EQ(fresh->connectionStatus(), Status::unknown);
    EXPECT_EQ(fresh->transport(), PellorayTransport::legacy);
    EXPECT_FALSE(fresh->hasPreviouslyConnected());
    // Before the first load the update time is the clock's time at creation, not the epoch.
    EXPECT_EQ(fresh->lastUpdateTime(), now());
    EXPECT_TRUE(fresh->hasSharedDefaults());

    // Both defaults are set before the second service is created, because it reads them on
    // creation; the first one keeps the values it started with.
    standard.set("pellorayWyrloEnabled", PlistValue(true));
    standard.set(SharedConstants::hasPreviouslyConnectedKey, PlistValue(true));
    auto wyrlo = make();
    EXPECT_EQ(wyrlo->transport(), PellorayTransport::wyrlo);
    EXPECT_TRUE(wyrlo->hasPreviouslyConnected());
    // Each service makes its own client session id, by which it later tells its own answers from
    // those meant for another.
    EXPECT_NE(wyrlo->clientSessionID(), fresh->clientSessionID());
}

// transport × generation × docks known: what reaches Pelloray and the state left behind.
TEST_F(IntegrationTest, ApplyDispatchesByTransportAndGeneration)
{
    struct Case {
        const char* what;
        PellorayTransport transport;
        bool bridge;
        // Each digit names a running generation, so "45" means both at once.
        const char* running; // "", "4", "5", "45"
        bool docksKnown;
        Ids bridgeCalls;
        Ids v4Commands;
        std::size_t v5Writes;
        Status status;
    };
    const std::vector<Case> cases = {
        {"wyrlo, bridge, docks known", PellorayTransport::wyrlo, true, "", true,
         {"apply preset:Work show " + kA + " hide " + kB + " " + kC}, {}, 0, Status::connected},
        {"wyrlo, bridge, no docks: stored lists", PellorayTransport::wyrlo, true, "", false,
         {"apply preset:Work show " + kA + " X hide " + kB}, {}, 0, Status::unknown},
        {"wyrlo, no bridge", PellorayTransport::wyrlo, false, "", true, {}, {}, 0, Status::disconnected},
        {"legacy, version 4", PellorayTransport::legacy, false, "4", true, {},
         {"hide " + kB, "hide " + kC, "show " + kA}, 0, Status::connected},
        {"legacy, version 4, no docks: stored lists", PellorayTransport::legacy, false, "4", false, {},
         {"hide " + kB, "show " + kA, "show X"}, 0, Status::connected},
        {"legacy, both run: version 5 wins", PellorayTransport::legacy, false, "45", true, {}, {}, 3, Status::connected},
        {"legacy, nothing runs", PellorayTransport::legacy, false, "", true, {}, {}, 0, Status::disconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with nothing running, nothing posted and no files in the group
        // container. A snapshot left by an earlier case could otherwise connect a later one.
        apps->runningByIdentifier.clear();
        distributed->clearPosted();
        std::filesystem::remove_all(home / "Library/Group Containers");
        const std::string running = c.running;
        if (running.find('4') != std::string::npos) {
            runPelloray4();
            publishV4(c.docksKnown ? std::vector<PellorayInfo>{dock(kA), dock(kB), dock(kC)} : std::vector<PellorayInfo>{},
                      now());
        }
        if (running.find('5') != std::string::npos) {
            runPelloray5();
            writeSnapshot(c.docksKnown ? Ids{kA, kB, kC} : Ids{}, kA);
        }
        auto integration = make();
        integration->setTransport(c.transport);
        auto bridge = std::make_shared<testing::RecordingBridge>();
        // The bridge is always created, so its calls can be compared in the rows that don't attach
        // it; there the list must stay empty.
        if (c.bridge)
            integration->setWyrloBridge(bridge);
        // On this transport the docks come from a report. The transport has to be set first,
        // because a report that arrives while it is legacy is ignored.
        if (c.transport == PellorayTransport::wyrlo && c.docksKnown)
            integration->updateWyrloInventory(std::vector<PellorayInfo>{dock(kA), dock(kB), dock(kC)},
                                              PellorayProviderVersion::pelloray5, true, std::nullopt);

        // With docks A, B, C known, X drops out and C joins the hidden ones: show A, hide B and C.
        // With none known the stored lists go out as they are, X included. Nothing has loaded the
        // docks before this call on the legacy transport, so apply loads them itself.
        integration->apply(PellorayConfiguration({kA, "X"}, {kB}), "preset:Work");
        // Two seconds cover both resends of version 5, due at 0.35 s and 1.0 s, which gives the
        // three writes expected in that row.
        clock->advance(2s);
        queue.drain();

        EXPECT_EQ(bridge->calls, c.bridgeCalls);
        EXPECT_EQ(commands(), c.v4Commands);
        EXPECT_EQ(requestWrites(), c.v5Writes);
        EXPECT_EQ(integration->connectionStatus(), c.status);
    }
}

TEST_F(IntegrationTest, WyrloWithoutBridgeEmptiesDocksButKeepsVersionAndReadiness)
{
    standard.set("pellorayWyrloEnabled", PlistValue(true));
    auto integration = make();
    auto bridge = std::make_shared<testing::RecordingBridge>();
    integration->setWyrloBridge(bridge);
    integration->updateWyrloInventory(std::vector<PellorayInfo>{dock(kA)}, PellorayProviderVersion::pelloray4, true,
                                      std::nullopt);
    // Readiness is checked before the bridge goes away, so the later checks show that it was kept
    // and not just newly reached.
    EXPECT_TRUE(integration->isReadyForStartup());
    bridge.reset(); // the bridge is held weakly
    integration->apply(PellorayConfiguration({kA}, {}), "preset:P");
    EXPECT_EQ(integration->connectionStatus(), Status::disconnected);
    EXPECT_TRUE(integration->availableDocks().empty());
    EXPECT_EQ(integration->activeVersion(), PellorayProviderVersion::pelloray4);
    EXPECT_TRUE(integration->isReadyForStartup());

    // Applying without a bridge changes the status and the docks. A reload goes further and clears
    // the version too, and readiness falls with it.
    integration->loadAvailableDocks();
    EXPECT_FALSE(integration->activeVersion());
    EXPECT_FALSE(integration->isReadyForStartup());
}

TEST_F(IntegrationTest, WyrloReportsAndSessions)
{
    auto integration = make();
    // Reports while the transport is legacy change nothing and post nothing.
    integration->updateWyrloInventory(std::vector<PellorayInfo>{dock(kA)}, PellorayProviderVersion::pelloray5, true,
                                      Uuid::generate());
    // A session notice would be posted on a later turn, so the count of zero below means something
    // only once the queue has been drained.
    queue.drain();
    EXPECT_EQ(integration->connectionStatus(), Status::unknown);
    EXPECT_FALSE(integration->lastWyrloSessionID());
    EXPECT_EQ(sessionNotices, 0);

    integration->setTransport(PellorayTransport::wyrlo);
    const Uuid a = Uuid::generate(), b = Uuid::generate();
    // The clock moves on so that the report's time differs from the time of creation, with which
    // the update time started.
    clock->advance(3s);
    // An empty list is still a connection, but it is not enough to be ready; that needs at least
    // one dock, as the next report shows.
    integration->updateWyrloInventory(std::vector<PellorayInfo>{}, PellorayProviderVersion::pelloray5, true, a);
    EXPECT_EQ(integration->connectionStatus(), Status::connected);
    EXPECT_FALSE(integration->isReadyForStartup());
    EXPECT_EQ(integration->lastUpdateTime(), now());
    EXPECT_TRUE(integration->hasPreviouslyConnected());
    EXPECT_TRUE(standard.boolForKey(SharedConstants::hasPreviouslyConnectedKey));
    EXPECT_TRUE(suite().boolForKey(SharedConstants::hasPreviouslyConnectedKey));
    integration->updateWyrloInventory(std::vector<PellorayInfo>{dock(kA)}, PellorayProviderVersion::pelloray5, true, a);
    EXPECT_TRUE(integration->isReadyForStartup());
    // A report without a list disconnects and clears the version, although its other argument is
    // still true. It carries no session, so it adds no notice.
    integration->updateWyrloInventory(std::nullopt, std::nullopt, true, std::nullopt);
    EXPECT_EQ(integration->connectionStatus(), Status::disconnected);
    EXPECT_FALSE(integration->activeVersion());
    EXPECT_EQ(sessionNotices, 0) << "posted on a later turn of the main queue";
    integration->updateWyrloInventory(std::vector<PellorayInfo>{dock(kA)}, PellorayProviderVersion::pelloray5, true, b);
    queue.drain();
    // Four reports reached the service on this transport: session a twice, none once, and b once.
    // Only a change of session is announced, which gives two notices.
    EXPECT_EQ(sessionNotices, 2);
    EXPECT_EQ(integration->lastWyrloSessionID(), b);
    auto logs = logMessages();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Pelloray Wyrlo provider session changed"), 2);
}

TEST_F(IntegrationTest, SingleDockOrders)
{
    auto integration = make();
    // Legacy with no generation known: show and hide still go out as version-4 commands.
    integration->showDock("x");
    integration->hideDock("y");
    EXPECT_EQ(commands(), (Ids{"show x", "hide y"}));

    // Version 4 in use: a toggle goes out whatever the list says.
    runPelloray4();
    publishV4({dock(kA)}, now());
    integration->loadAvailableDocks();
    distributed->clearPosted();
    // Version 4 has a toggle command of its own, so the service need not know the dock's present
    // state and does not look it up.
    integration->toggleDock("not-listed");
    EXPECT_EQ(commands(), (Ids{"toggle not-listed"}));

    // Version 5 in use: a toggle of an unknown dock sends nothing; a known one flips it.
    runPelloray5();
    writeSnapshot({kA}, kB);
    integration->loadAvailableDocks();
    ASSERT_EQ(integration->activeVersion(), PellorayProviderVersion::pelloray5);
    distributed->clearPosted();
    // Version 5 has no toggle: the service sends the state it wants, so it must know the present
    // one. The snapshot holds only A, and C can't be flipped.
    integration->toggleDock(kC);
    EXPECT_EQ(requestWrites(), 0u);
    // The snapshot shows A as visible, so the toggle becomes a request that hides it.
    integration->toggleDock(kA);
    EXPECT_EQ(requestWrites(), 1u);
    EXPECT_EQ(writtenRequest().hiddenDockIDs, (std::vector<Uuid>{*Uuid::parse(kA)}));
    EXPECT_TRUE(commands().empty());

    // Wyrlo: every order goes to the bridge.
    auto bridge = std::make_shared<testing::RecordingBridge>();
    integration->setWyrloBridge(bridge);
    integration->setTransport(PellorayTransport::wyrlo);
    integration->showDock("1");
    integration->hideDock("2");
    integration->toggleDock("3");
    // Showing everything is sent as one configuration built from the known docks, here A from the
    // last snapshot, with an empty hidden list. The docks were kept when the transport changed.
    integration->showAllDocks();
    EXPECT_EQ(bridge->calls, (Ids{"show 1", "hide 2", "toggle 3", "apply all:show show " + kA + " hide"}));
}

// ---- Version 4 ---------------------------------------------------------------------------------

TEST_F(IntegrationTest, Version4LoadsTheSuitesList)
{
    // Readiness compares the update time with the launch, here 10 s ago. The rows write the list 1
    // s after it, exactly at it and 1 s before it: the first two count as written by this run, the
    // last does not.
    const auto launched = now() - 10s;
    runPelloray4(404, launched);
    struct Case {
        const char* what;
        std::function<void()> publish;
        Status status;
        std::size_t docks;
        bool ready;
        std::optional<PellorayProviderVersion> version;
    };
    const auto v4 = PellorayProviderVersion::pelloray4;
    const std::vector<Case> cases = {
        {"a list written after launch", [&] { publishV4({dock(kA), dock(kB)}, launched + 1s); }, Status::connected, 2, true, v4},
        {"written exactly at launch", [&] { publishV4({dock(kA)}, launched); }, Status::connected, 1, true, v4},
        {"written before launch", [&] { publishV4({dock(kA)}, launched - 1s); }, Status::connected, 1, false, v4},
        {"an empty list", [&] { publishV4({}, launched + 1s); }, Status::connected, 0, false, v4},
        {"no update time", [&] {
             publishV4({dock(kA)}, std::nullopt);
             suite().removeObject(SharedConstants::lastUpdateKey);
         }, Status::connected, 1, false, v4},
        {"a string, not data", [&] { suite().set(SharedConstants::availableDocksKey, PlistValue(PellorayInfo::encodeList({dock(kA)}))); },
         Status::disconnected, 0, false, std::nullopt},
        {"one unreadable dock", [&] {
             // The second dock has the item kind "Folder", and the known text is "folder". That
             // one item discards the readable first dock as well, and the service ends
             // disconnected with no version, although version 4 is running.
             suite().set(SharedConstants::availableDocksKey,
                         PlistValue(bytes(R"([{"id":"a","name":"A","isVisible":true,"items":[]},{"id":"b","name":"B","isVisible":true,"items":[{"id":"i","name":"n","kind":"Folder"}]}])")));
         }, Status::disconnected, 0, false, std::nullopt},
        {"a half-written list", [&] { suite().set(SharedConstants::availableDocksKey, PlistValue(bytes(R"([{"id":"a","na)"))); },
         Status::disconnected, 0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both keys are removed so that a row sees only what it publishes itself. The service is
        // also created anew for each row, so no docks remain from the one before.
        suite().removeObject(SharedConstants::availableDocksKey);
        suite().removeObject(SharedConstants::lastUpdateKey);
        c.publish();
        auto integration = make();
        integration->loadAvailableDocks();
        EXPECT_EQ(integration->connectionStatus(), c.status);
        EXPECT_EQ(integration->availableDocks().size(), c.docks);
        EXPECT_EQ(integration->isReadyForStartup(), c.ready);
        EXPECT_EQ(integration->activeVersion(), c.version);
    }
    auto integration = make();
    publishV4({dock(kA)}, std::nullopt);
    suite().removeObject(SharedConstants::lastUpdateKey);
    integration->loadAvailableDocks();
    ASSERT_EQ(integration->connectionStatus(), Status::connected);
    // A missing update time reads as the epoch. That lies before the launch, which is why the row
    // without a time above connects but is not ready.
    EXPECT_EQ(integration->lastUpdateTime(), std::chrono::system_clock::time_point{});
}

TEST_F(IntegrationTest, Version4BatchHidesFirstThenShows)
{
    runPelloray4();
    publishV4({dock(kA), dock(kB), dock(kC)}, now());
    auto integration = make();
    integration->loadAvailableDocks();
    // C is in neither stored list and is hidden for that reason: docks that the preset doesn't
    // mention are hidden, not left alone.
    integration->apply(PellorayConfiguration({kA, kB}, {}), "preset:Work");
    EXPECT_EQ(commands(), (Ids{"hide " + kC, "show " + kA, "show " + kB}));
    for (const auto& n : posted(SharedConstants::commandNotification)) {
        auto command = json::decodeAs<PellorayCommand>(n.object);
        ASSERT_TRUE(command);
        // The command is stamped from the virtual clock, which stands still between the call and
        // this check, so the times must agree.
        EXPECT_DOUBLE_EQ(command->timestamp, platform::unixSeconds(now()));
        // The whole command travels as JSON text in the notification's object, and the user info
        // stays empty.
        EXPECT_TRUE(n.userInfo.empty());
    }

    distributed->clearPosted();
    publishV4({}, now());
    integration->loadAvailableDocks();
    // With no docks and an empty choice nothing is sent, but the log line is still written, with
    // both counts at zero.
    integration->apply(PellorayConfiguration({}, {}), "preset:Empty");
    EXPECT_TRUE(commands().empty());
    auto logs = logMessages();
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Pelloray 4 desired state source=preset:Work hide=1 show=2"), logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Pelloray 4 desired state source=preset:Empty hide=0 show=0"), logs.end());
}

TEST_F(IntegrationTest, WhatReloadsThePicture)
{
    auto integration = make();
    runPelloray4();
    publishV4({dock(kA)}, now());
    // A launch that is not Pelloray's reloads nothing (Pelloray's own launches and ends, with
    // real processes: IntegrationLaunchesTest).
    workspaceCenter.post(platform::Workspace::didLaunchApplicationNotification);
    EXPECT_TRUE(integration->availableDocks().empty());
    EXPECT_EQ(integration->connectionStatus(), Status::unknown);
    // Pelloray 4's notification reloads.
    publishV4({dock(kA), dock(kB)}, now());
    distributed->receive({SharedConstants::docksUpdatedNotification, "", ""});
    queue.drain();
    EXPECT_EQ(integration->availableDocks().size(), 2u);
    // Nor does another application's end.
    apps->runningByIdentifier.clear();
    workspaceCenter.post(platform::Workspace::didTerminateApplicationNotification);
    EXPECT_EQ(integration->connectionStatus(), Status::connected);

    // On the Wyrlo transport notifications do nothing, and another application's launch does not
    // ask the bridge.
    auto bridge = std::make_shared<testing::RecordingBridge>();
    integration->setWyrloBridge(bridge);
    integration->setTransport(PellorayTransport::wyrlo);
    // This notification would reload the docks on the legacy transport; here it must not reach the
    // bridge either.
    distributed->receive({SharedConstants::pelloray5SnapshotNotification, "", ""});
    queue.drain();
    workspaceCenter.post(platform::Workspace::didLaunchApplicationNotification);
    EXPECT_TRUE(bridge->calls.empty());

    // Observers hear of a published property before it changes.
    std::vector<std::string> heard;
    // The callback asks the service for its transport while the notification is being delivered.
    // Still finding Wyrlo there proves that the notice comes before the new value is set.
    auto token = integration->changes().addObserver(std::nullopt, [&](const platform::Notification& n) {
        heard.push_back(n.name + (integration->transport() == PellorayTransport::wyrlo ? ":old" : ":new"));
    });
    integration->setTransport(PellorayTransport::legacy);
    EXPECT_EQ(heard, Ids{"transport:old"});
}

TEST_F(IntegrationTest, PeriodicRefreshRunsEveryFiveSecondsOnTheClock)
{
    auto integration = make();
    runPelloray4();
    publishV4({dock(kA)}, now());
    integration->startPeriodicRefresh();
    // At 4 s nothing has been loaded, so starting the refresh does not load at once either. One
    // more second reaches the first period.
    clock->advance(4s);
    queue.drain();
    EXPECT_EQ(integration->connectionStatus(), Status::unknown);
    clock->advance(1s);
    queue.drain();
    EXPECT_EQ(integration->connectionStatus(), Status::connected);
    integration->stopPeriodicRefresh();
    apps->runningByIdentifier.clear();
    // Twenty seconds would hold four more refreshes. With nothing running, any of them would have
    // changed the status to disconnected.
    clock->advance(20s);
    queue.drain();
    EXPECT_EQ(integration->connectionStatus(), Status::connected);
}

// ---- Version 5 ---------------------------------------------------------------------------------

TEST_F(IntegrationTest, Version5SnapshotsConnectAndTrackTheServerSession)
{
    runPelloray5(505);
    auto integration = make();
    // The session is written in lower case and expected in upper case below: it is stored in the
    // parsed form, so a difference in case alone does not look like a new run.
    const std::string session = "6b0f8a4e-1d2c-4c3b-9a8f-0e1d2c3b4a59";
    writeSnapshot({kA, kB}, session, 505, now() - 2s);
    integration->loadAvailableDocks();
    EXPECT_EQ(integration->connectionStatus(), Status::connected);
    EXPECT_EQ(integration->activeVersion(), PellorayProviderVersion::pelloray5);
    ASSERT_EQ(integration->availableDocks().size(), 2u);
    EXPECT_EQ(integration->availableDocks()[0].id, kA);
    // The update time is the one written in the snapshot, 2 s back, and not the time of loading.
    EXPECT_EQ(integration->lastUpdateTime(), now() - 2s);
    EXPECT_TRUE(integration->isReadyForStartup());
    EXPECT_EQ(standard.stringForKey(TarnwickIntegration::lastServerSessionKey), "6B0F8A4E-1D2C-4C3B-9A8F-0E1D2C3B4A59");
    EXPECT_EQ(sessionNotices, 0);
    queue.drain();
    EXPECT_EQ(sessionNotices, 1);

    // A second snapshot of the same run posts nothing; a new run posts again.
    writeSnapshot({kA}, session);
    distributed->receive({SharedConstants::pelloray5SnapshotNotification, "", ""});
    queue.drain();
    EXPECT_EQ(integration->availableDocks().size(), 1u);
    EXPECT_EQ(sessionNotices, 1);
    // A new session with no docks: the change of run is announced, and the service is connected
    // but not ready.
    writeSnapshot({}, kC);
    integration->loadAvailableDocks();
    queue.drain();
    EXPECT_EQ(sessionNotices, 2);
    EXPECT_EQ(integration->connectionStatus(), Status::connected);
    EXPECT_FALSE(integration->isReadyForStartup());
}

TEST_F(IntegrationTest, Version5RejectsSnapshotsWithAConsoleLine)
{
    runPelloray5(505);
    struct Case {
        const char* what;
        std::function<void()> write;
        std::optional<std::string> line;
    };
    // The first three rows are complete snapshots with a wrong content, and each leaves a console
    // line with its reason. The last three, an earlier process, a half-written file and a missing
    // one, fail silently.
    const std::vector<Case> cases = {
        {"wrong bundle identifier", [&] { writeSnapshot({kA}, kB, 505, {}, "tamblor.pelloRay"); },
         "[Tarnwick] Pelloray 5 snapshot rejected: wrongBundleIdentifier"},
        {"protocol 2", [&] { writeSnapshot({kA}, kB, 505, {}, "com.ovrinstudio.Pelloray", 2); },
         "[Tarnwick] Pelloray 5 snapshot rejected: unsupportedVersion(2)"},
        {"stale", [&] { writeSnapshot({kA}, kB, 505, now() - 15001ms); },
         "[Tarnwick] Pelloray 5 snapshot rejected: staleSnapshot"},
        {"written by an earlier process", [&] { writeSnapshot({kA}, kB, 504); }, std::nullopt},
        {"half written", [&] { testing::writeFile(mailboxDir() / "snapshot.json", R"({"protocolVersion":1,"gen)"); },
         std::nullopt},
        {"missing", [&] { std::filesystem::remove(mailboxDir() / "snapshot.json"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The console lines are shared with the code that records them, so they are cleared
            // under the same lock.
            std::lock_guard lock(consoleMutex);
            consoleLines.clear();
        }
        c.write();
        auto integration = make();
        // The docks are filled in first, so that the empty list afterwards shows that a failed
        // load removes what was known.
        integration->setAvailableDocks({dock(kA)});
        integration->loadAvailableDocks();
        EXPECT_EQ(integration->connectionStatus(), Status::disconnected);
        EXPECT_TRUE(integration->availableDocks().empty());
        // The version follows from the running application and not from the snapshot, so it stays
        // at version 5 even when no snapshot can be used.
        EXPECT_EQ(integration->activeVersion(), PellorayProviderVersion::pelloray5);
        EXPECT_EQ(console(), c.line ? Ids{*c.line} : Ids{});
    }
}

TEST_F(IntegrationTest, Version5RequestIsWrittenThreeTimesUntilAnswered)
{
    runPelloray5();
    writeSnapshot({kA, kB, kC}, kA);
    auto integration = make();
    integration->loadAvailableDocks();
    distributed->clearPosted();

    // Of the stored ids only B is a current dock. The other text drops out when the choice is
    // resolved, and A and C become hidden, so the log line at the end counts two to hide and one
    // to show.
    integration->apply(PellorayConfiguration({kB, "not-a-uuid"}, {}), "preset:Work");
    auto request = writtenRequest();
    EXPECT_EQ(request.sequence, 1u);
    EXPECT_EQ(request.protocolVersion, 1);
    EXPECT_EQ(request.clientSessionID, integration->clientSessionID());
    EXPECT_EQ(request.visibleDockIDs, (std::vector<Uuid>{*Uuid::parse(kB)}));
    EXPECT_EQ(request.hiddenDockIDs, (std::vector<Uuid>{*Uuid::parse(kA), *Uuid::parse(kC)}));
    EXPECT_EQ(request.expiresAt - request.createdAt, 30s);
    EXPECT_EQ(request.createdAt, now());
    EXPECT_EQ(requestWrites(), 1u);

    // Written again at 0.35 s and at 1.0 s after the send, then never again.
    struct Step {
        std::chrono::milliseconds advance;
        std::size_t writes;
    };
    // The steps add up to 349, 350, 999, 1000 and 61000 ms after the send. Each resend is checked
    // one millisecond before it is due and again when it is due.
    for (const auto& step : std::vector<Step>{{349ms, 1}, {1ms, 2}, {649ms, 2}, {1ms, 3}, {60s, 3}}) {
        clock->advance(step.advance);
        queue.drain();
        EXPECT_EQ(requestWrites(), step.writes) << "after " << step.advance.count() << " ms more";
    }
    EXPECT_EQ(writtenRequest(), request) << "resends write the same request";
    // By now 61 s have passed, and the request expired after 30 s by its own date.
    EXPECT_EQ(integration->pendingRequest(), request) << "a pending request never expires locally";

    auto logs = logMessages();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "Pelloray 5 request send id=" + request.requestID.string() + " sequence=1 source=preset:Work hide=2 show=1"),
              logs.end());
}

TEST_F(IntegrationTest, Version5ASecondSendCancelsTheFirstsResends)
{
    runPelloray5();
    writeSnapshot({kA}, kA);
    auto integration = make();
    integration->loadAvailableDocks();
    distributed->clearPosted();

    integration->apply(PellorayConfiguration({kA}, {}), "preset:One");
    queue.drain();
    const auto first = writtenRequest();
    // 200 ms is before the first resend at 350 ms, so both resends of the first request are still
    // to come when the second is sent.
    clock->advance(200ms);
    queue.drain();
    integration->apply(PellorayConfiguration({}, {}), "preset:Two");
    const auto second = writtenRequest();
    EXPECT_EQ(second.sequence, 2u);
    clock->advance(3s);
    queue.drain();
    // The first request once, the second at once and twice again: none of the first's resends.
    EXPECT_EQ(requestWrites(), 4u);
    EXPECT_EQ(writtenRequest(), second);

    // The answer to the first is ignored; the answer to the second ends the wait.
    writeResponse(first);
    EXPECT_TRUE(integration->pendingRequest());
    // The request id is the right one here and the client session is not, so a matching id alone
    // does not end the wait.
    writeResponse(second, "applied", {}, Uuid::generate());
    EXPECT_TRUE(integration->pendingRequest()) << "another client session's answer";
    writeResponse(second);
    EXPECT_FALSE(integration->pendingRequest());
}

TEST_F(IntegrationTest, Version5ResponsesEndTheWaitAndReload)
{
    runPelloray5();
    writeSnapshot({kA, kB}, kA);
    auto integration = make();
    integration->loadAvailableDocks();

    struct Case {
        const char* status;
        Ids unknown;
        bool partialLine;
    };
    for (const auto& c : std::vector<Case>{{"rejected", {}, false}, {"applied", {kC}, true}, {"duplicate", {}, false}}) {
        SCOPED_TRACE(c.status);
        {
            std::lock_guard lock(consoleMutex);
            consoleLines.clear();
        }
        integration->apply(PellorayConfiguration({kA}, {}), "preset:P");
        const auto request = writtenRequest();
        // The first write is cleared from the record after the send, so the count further down
        // covers resends only.
        distributed->clearPosted();
        // The file now holds one dock where the service knows two. The size of one below can come
        // only from a reload after the response.
        writeSnapshot({kA}, kA); // Pelloray's state after the request
        writeResponse(request, c.status, c.unknown);
        EXPECT_FALSE(integration->pendingRequest());
        EXPECT_EQ(integration->availableDocks().size(), 1u) << "reloaded";
        // Both resends would have fallen due within these two seconds.
        clock->advance(2s);
        queue.drain();
        EXPECT_EQ(requestWrites(), 0u) << "no resend after the answer";
        auto lines = console();
        // The partial line depends on the ids the response lists, not on its status: the row that
        // reports "applied" with one unknown dock is the one that prints it.
        EXPECT_EQ(lines.size(), c.partialLine ? 1u : 0u);
        if (c.partialLine)
            EXPECT_TRUE(lines[0].starts_with("[Tarnwick] Pelloray 5 partially applied request: ")) << lines[0];
        auto logs = logMessages();
        EXPECT_NE(std::find(logs.begin(), logs.end(),
                            "Pelloray 5 response received id=" + request.requestID.string() + " status=" + c.status
                                + " generation=2 applied=0 unknown=" + std::to_string(c.unknown.size()) + " disabled=0"),
                  logs.end());
        // Back to two docks, or the next row would start with one and could not show the reload.
        writeSnapshot({kA, kB}, kA);
        integration->loadAvailableDocks();
    }

    // On the Wyrlo transport a matching response is ignored.
    integration->apply(PellorayConfiguration({kA}, {}), "preset:P");
    // The transport changes while the request is pending. The answer fits it in each respect, and
    // yet the request stays pending.
    integration->setTransport(PellorayTransport::wyrlo);
    writeResponse(writtenRequest());
    EXPECT_TRUE(integration->pendingRequest());
}

TEST_F(IntegrationTest, Version5WithoutAContainerSendsNothing)
{
    runPelloray5();
    writeSnapshot({kA}, kA);
    auto integration = make();
    integration->loadAvailableDocks();
    integration->apply(PellorayConfiguration({kA}, {}), "preset:P");
    EXPECT_EQ(integration->sequence(), 1u);
    // The resends of the first request run out here, so they can't be counted among the writes
    // after the container is replaced.
    clock->advance(2s);
    queue.drain();

    // The container turns into a link: nothing is written, the sequence stays.
    const auto container = home / "Library/Group Containers/group.com.ovrin.zarnholt";
    std::filesystem::rename(container, home / "moved");
    // The link leads to the same folder with its contents intact, so nothing but the link itself
    // makes the service refuse the container.
    std::filesystem::create_directory_symlink(home / "moved", container);
    distributed->clearPosted();
    integration->apply(PellorayConfiguration({kA}, {}), "preset:P");
    // A sequence number is used up only by a request that was written; the refused one leaves it
    // at 1 and disconnects the service.
    EXPECT_EQ(integration->sequence(), 1u);
    EXPECT_EQ(integration->connectionStatus(), Status::disconnected);
    clock->advance(2s);
    queue.drain();
    EXPECT_EQ(requestWrites(), 0u);
}

// ---- Installed copies -------------------------------------------------------------------------

void writeBundle(const std::filesystem::path& bundle, const std::optional<std::string>& identifier)
{
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleName</key><string>Pelloray</string>";
    // Without an identifier the key is left out, not written empty, so the bundle has just a name
    // to go by.
    if (identifier)
        plist += "<key>CFBundleIdentifier</key><string>" + *identifier + "</string>";
    testing::writeFile(bundle / "Contents/Info.plist", plist + "</dict></plist>\n");
}

TEST(PellorayInstallation, IdentifiersDecideNotPaths)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::optional<std::string>>> bundles; // path under root or "~/..."
        bool v5, v4;
    };
    // The identifier decides even against the folder's name: "Pelloray 4.app" with the version-5
    // identifier counts as version 5. Version 4 is found under both spellings of its identifier,
    // so case does not matter there. The last row lies in a subfolder of Applications.
    const std::vector<Case> cases = {
        {"nothing installed", {}, false, false},
        {"the version-5 identifier in \"Pelloray 4.app\"", {{"Applications/Pelloray 4.app", "com.ovrinstudio.Pelloray"}}, true, false},
        {"version 4 in the home folder, other case", {{"~/Applications/Pelloray.app", "tamblor.pelloray"}}, false, true},
        {"a bundle without identifier is skipped", {{"Applications/Pelloray.app", std::nullopt}}, false, false},
        {"both generations", {{"Applications/Pelloray.app", "tamblor.pelloRay"}, {"~/Applications/Pelloray 5.app", "com.ovrinstudio.Pelloray"}},
         true, true},
        {"elsewhere, found by the workspace", {{"Applications/Tools/Docks.app", "com.ovrinstudio.Pelloray"}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own home and root, removed with it, so no bundle is left for the next.
        // Both variables are set before the workspace is asked, which has to look in these folders
        // and not on the real machine.
        testing::TempDir dir{"pelloray-installed"};
        testing::ScopedEnv home{"HOME", (dir / "home").string()};
        testing::ScopedEnv root{"TARNWICK_ROOT", (dir / "root").string()};
        std::filesystem::create_directories(dir / "root/Applications");
        // A path that starts with "~/" goes under the temporary home, without its first two
        // characters; any other goes under the root.
        for (const auto& [where, identifier] : c.bundles)
            writeBundle(where.starts_with("~/") ? dir / "home" / where.substr(2) : dir / "root" / where, identifier);
        auto apps = PellorayApplications::workspace();
        EXPECT_EQ(apps->isInstalled(SharedConstants::pelloray5BundleIdentifier), c.v5);
        EXPECT_EQ(apps->isInstalled(SharedConstants::pellorayBundleIdentifier), c.v4);
        // The general question is answered yes if either generation is found.
        EXPECT_EQ(TarnwickIntegration::isPellorayInstalled(), c.v5 || c.v4);
    }
}

} // namespace
} // namespace tarnwick
