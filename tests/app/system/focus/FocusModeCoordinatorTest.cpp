// The application's side of the Focus bridge on doubles: when presets are published, which
// requests are applied (each once, across runs, within the age limit), and what is logged.
#include "tests/app/system/focus/CoordinatorFixture.h"

#include <algorithm>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using platform::Uuid;

// Uuid::parse may give no value and the result is dereferenced unchecked, so these literals must
// stay well formed.
const Uuid kWork = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kMusic = *Uuid::parse("22222222-2222-4222-8222-222222222222");

class FocusModeCoordinatorTest : public CoordinatorFixture {
protected:
    // The padded name and the order are deliberate. kWork has the lower id and is listed first,
    // yet the start test expects "Music" before a trimmed "Work", which shows that publication
    // trims the names and sorts by name rather than by id or input order.
    void SetUp() override
    {
        setPresets({{kWork, " Work "}, {kMusic, "Music"}});
        // The applier answers true for these ids. Any other id is still recorded in `applied` but
        // answers false, which is how a test plays a preset that cannot be applied.
        applicable = {kWork, kMusic};
    }
};

TEST_F(FocusModeCoordinatorTest, StartPublishesAndProcessesOnceAndASecondStartDoesNothing)
{
    // Written before start and followed by no notification, so start has to find the file by
    // itself.
    auto request = writeRequest(kWork);
    auto coordinator = makeCoordinator();
    coordinator->start();
    coordinator->start();
    // The snapshot is written on another thread. Reading the file before this wait could find
    // nothing.
    coordinator->waitForPublication();

    auto published = snapshot();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->version, 1);
    EXPECT_EQ(published->presets, (std::vector<FocusPresetDescriptor>{{kMusic, "Music"}, {kWork, "Work"}}));
    // The queue has not been drained at this point, so start handles the waiting request within
    // its own call. The single entry also covers the second start.
    EXPECT_EQ(applied, std::vector<Uuid>{kWork});
    EXPECT_EQ(processedID(), request.id.string());
    EXPECT_EQ(countLog("Focus mode coordinator started"), 1u);
    EXPECT_EQ(countLog("Applied Focus preset request id=" + request.id.string() + " presetID=" + kWork.string()), 1u);

    // One observer each: a preset change publishes once.
    setPresets({{kWork, "Work"}, {kMusic, "Music"}, {*Uuid::parse("33333333-3333-4333-8333-333333333333"), "Reading"}});
    presetsCenter.post(DockPresetManager::kPresetsDidChangeNotification);
    EXPECT_EQ(snapshot()->presets.size(), 2u) << "the work waits for the main queue";
    // An observer registered twice would queue a block of its own, so the exact count guards
    // against a start that subscribes again.
    EXPECT_EQ(queue.drain(), 2u) << "the change, then the hand-off to the writer at the end of the turn";
    coordinator->waitForPublication();
    EXPECT_EQ(snapshot()->presets.size(), 3u);
}

// Covers the three triggers, which are the request notification, a preset change and a wake, and
// then a second coordinator over the same defaults and request file.
TEST_F(FocusModeCoordinatorTest, EveryTriggerReadsTheFileAndEachRequestAppliesOnce)
{
    auto coordinator = makeCoordinator();
    coordinator->start();
    EXPECT_TRUE(applied.empty()) << "no request yet, and nothing logged about it";
    // Both failure messages begin with "Could not", so this shows that a missing request file is
    // an ordinary state and not an error.
    EXPECT_EQ(countLog("Could not"), 0u);

    // The notification's object is not trusted: the file says which request is current.
    auto request = writeRequest(kMusic);
    // The object is a fresh random id that matches neither the request nor the preset, so applying
    // kMusic proves that the id came from the file.
    distributed->receive({std::string(FocusModeSharedStore::requestNotificationName), Uuid::generate().string(), ""});
    queue.drain();
    EXPECT_EQ(applied, std::vector<Uuid>{kMusic});

    // Seen again through a preset change and a wake: silent, not applied again.
    presetsCenter.post(DockPresetManager::kPresetsDidChangeNotification);
    workspaceCenter.post(platform::Workspace::didWakeNotification);
    queue.drain();
    // `applied` holds the whole call history, so a repeated apply would appear here as a second
    // kMusic.
    EXPECT_EQ(applied, std::vector<Uuid>{kMusic});
    EXPECT_EQ(countLog("Applied Focus preset request"), 1u);

    // A later run of the application remembers it.
    coordinator->stop();
    // Drops the test's hold on the first coordinator. What links it to the next one is the
    // fixture's request file and the processed id kept in the defaults domain.
    coordinator.reset();
    auto relaunched = makeCoordinator();
    relaunched->start();
    EXPECT_EQ(applied, std::vector<Uuid>{kMusic});
    EXPECT_EQ(processedID(), request.id.string());
}

TEST_F(FocusModeCoordinatorTest, ANotificationFromASenderThatHasLeftStillReadsTheRequest)
{
    // The extension posts and exits at once: the bus can no longer say who posted. The file is
    // trustworthy by itself, so the request still applies, once; an untrusted file still does not.
    auto coordinator = makeCoordinator();
    coordinator->start();
    auto request = writeRequest(kWork);
    platform::DistributedNotification unidentified{std::string(FocusModeSharedStore::requestNotificationName), "", ""};
    unidentified.senderIdentified = false;
    distributed->receive(unidentified);
    queue.drain();
    EXPECT_EQ(applied, std::vector<Uuid>{kWork});
    EXPECT_EQ(processedID(), request.id.string());
    // The request file has not changed, so its id equals the stored one and the second delivery
    // applies nothing.
    distributed->receive(unidentified);
    queue.drain();
    EXPECT_EQ(applied, std::vector<Uuid>{kWork});

    writeRequest(kMusic);
    // The permission is added after a normal write, so the content is valid and the mode alone
    // causes the refusal. The stored id staying at the earlier request shows that a refused file
    // is not marked as processed.
    std::filesystem::permissions(store.requestFileURL(), std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    distributed->receive(unidentified);
    queue.drain();
    EXPECT_EQ(applied, std::vector<Uuid>{kWork});
    EXPECT_EQ(processedID(), request.id.string());
}

TEST_F(FocusModeCoordinatorTest, AnUnavailablePresetStaysPendingUntilItCanBeApplied)
{
    // This id is not in `applicable`, so the applier is called and answers false.
    const Uuid deleted = Uuid::generate();
    auto request = writeRequest(deleted);
    auto coordinator = makeCoordinator();
    coordinator->start();
    EXPECT_EQ(countLog("Focus preset is unavailable; request id=" + request.id.string() + " presetID=" + deleted.string()), 1u);
    // Leaving the id unstored is what keeps the request pending. Recording it here would make the
    // next trigger skip it.
    EXPECT_FALSE(processedID());

    // The preset comes back with that id: the next trigger applies the same request.
    applicable.insert(deleted);
    presetsCenter.post(DockPresetManager::kPresetsDidChangeNotification);
    queue.drain();
    // Two entries are expected because the applier records a call before answering: the failed
    // attempt during start, then the successful one.
    EXPECT_EQ(applied, (std::vector<Uuid>{deleted, deleted}));
    EXPECT_EQ(processedID(), request.id.string());
}

TEST_F(FocusModeCoordinatorTest, WakingPublishesAFreshSnapshotAfterRefreshingTheStore)
{
    auto coordinator = makeCoordinator();
    coordinator->start();
    coordinator->waitForPublication();
    // The preset list stays the same throughout this test, so a new date is the sign that a wake
    // writes even an unchanged list.
    const auto first = snapshot()->generatedAt;
    clock->advance(90s);
    workspaceCenter.post(platform::Workspace::didWakeNotification);
    queue.drain();
    coordinator->waitForPublication();
    // The total includes the start, so start itself does not refresh the presets; the wake does,
    // once.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(snapshot()->generatedAt, first + 90s);
}

TEST_F(FocusModeCoordinatorTest, StopRemovesTheObserversAndAllowsALaterStart)
{
    auto coordinator = makeCoordinator();
    coordinator->start();
    coordinator->stop();
    // The request and all three triggers come after stop, so an observer left behind would apply
    // kWork during the drain.
    writeRequest(kWork);
    distributed->receive({std::string(FocusModeSharedStore::requestNotificationName), "", ""});
    presetsCenter.post(DockPresetManager::kPresetsDidChangeNotification);
    workspaceCenter.post(platform::Workspace::didWakeNotification);
    queue.drain();
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(countLog("Published 2 presets"), 1u) << "only the first start published";

    // The request written while stopped is picked up by start itself, with no new notification.
    coordinator->start();
    EXPECT_EQ(applied, std::vector<Uuid>{kWork});
    EXPECT_EQ(countLog("Focus mode coordinator started"), 2u);
}

TEST_F(FocusModeCoordinatorTest, WorkQueuedForACoordinatorThatIsGoneDoesNothing)
{
    auto coordinator = makeCoordinator();
    coordinator->start();
    writeRequest(kWork);
    presetsCenter.post(DockPresetManager::kPresetsDidChangeNotification);
    // Destroyed without stop while the block for the preset change is still queued. A block
    // holding a strong reference would keep the coordinator alive and apply kWork; one holding a
    // bare pointer would touch a dead object.
    coordinator.reset();
    queue.drain();
    EXPECT_TRUE(applied.empty());
}

TEST_F(FocusModeCoordinatorTest, WithoutTheGroupContainerStartUpStillCompletes)
{
    // The store provider reads this flag at each call, so it has to be cleared before start asks
    // for the store.
    containerAvailable = false;
    auto coordinator = makeCoordinator();
    coordinator->start();
    coordinator->waitForPublication();
    auto messages = logMessages();
    ASSERT_EQ(messages.size(), 3u);
    // The publication's line comes from its own thread, at any point of the start.
    std::sort(messages.begin(), messages.end());
    // The descriptions are not public arguments: the log stores them redacted.
    EXPECT_TRUE(messages[0].starts_with("Could not process Focus preset request: ")) << messages[0];
    // After the sort "pr" comes before "pu", and "C" before "F", which fixes the three indexes
    // whatever order the threads logged in.
    EXPECT_TRUE(messages[1].starts_with("Could not publish Focus presets: ")) << messages[1];
    EXPECT_EQ(messages[2], "Focus mode coordinator started");
}

TEST_F(FocusModeCoordinatorTest, BrokenOrUntrustedRequestFilesAreNotApplied)
{
    // A complete record, dated now, for a preset the applier accepts. Each case that reuses it can
    // therefore fail only through what the case spoils.
    const std::string good = *encodeFocusRecord(FocusApplyRequest{Uuid::generate(), kWork, clock->wallNow()});
    const struct {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        {"half-written", [&] { writeFile(store.requestFileURL(), good.substr(0, 20)); }},
        {"a text date", [&] { writeFile(store.requestFileURL(), R"({"createdAt":"today","id":")" + Uuid::generate().string() + R"(","presetID":")" + kWork.string() + R"("})"); }},
        {"a link", [&] {
             // The link's target holds the valid record, so the refusal is about the link and not
             // the content.
             writeFile(home / "elsewhere.json", good);
             std::filesystem::create_symlink(home / "elsewhere.json", store.requestFileURL());
         }},
        {"writable by others", [&] {
             writeFile(store.requestFileURL(), good);
             std::filesystem::permissions(store.requestFileURL(), std::filesystem::perms::others_write, std::filesystem::perm_options::add);
         }},
    };
    // The coordinator is not started. Calling the processing directly keeps observers and the
    // publication thread out of the log counts.
    auto coordinator = makeCoordinator();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's file. For the link this removes the link and not its target,
        // so the next case writes a plain file instead of writing through it.
        std::filesystem::remove(store.requestFileURL());
        // The store has written nothing yet in this test, so its directory may not exist for the
        // first case.
        std::filesystem::create_directories(store.directoryURL());
        c.prepare();
        // The log keeps growing over the cases, so each one is measured as an increase of exactly
        // one.
        const auto before = countLog("Could not process Focus preset request: ");
        coordinator->processLatestFocusRequest();
        EXPECT_EQ(countLog("Could not process Focus preset request: "), before + 1);
        EXPECT_TRUE(applied.empty());
        EXPECT_FALSE(processedID());
    }
}

TEST_F(FocusModeCoordinatorTest, RequestsOutsideTheAgeLimitAreRecordedButNotApplied)
{
    // The rows stand one second either side of two limits. A request 9 min 59 s old applies and
    // one of 10 min 1 s does not; one dated 59 s ahead applies and one 61 s ahead does not.
    const struct {
        std::chrono::seconds age; // negative: dated ahead of now
        bool applies;
    } cases[] = {{9min + 59s, true}, {10min + 1s, false}, {-59s, true}, {-(1min + 1s), false}};
    auto coordinator = makeCoordinator();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        applied.clear();
        // Each call generates a new request id, so the id stored by the previous case does not
        // hide this one.
        auto request = writeRequest(kWork, c.age);
        coordinator->processLatestFocusRequest();
        EXPECT_EQ(applied.size(), c.applies ? 1u : 0u);
        EXPECT_EQ(processedID(), request.id.string()) << "stored either way, so it is not retried";
        EXPECT_EQ(countLog("Focus preset request expired; request id=" + request.id.string() + " presetID=" + kWork.string()),
                  c.applies ? 0u : 1u);
        // A second pass is silent.
        coordinator->processLatestFocusRequest();
        EXPECT_EQ(applied.size(), c.applies ? 1u : 0u);
    }
}

} // namespace
} // namespace tarnwick::testing
