// Finding presets by name, identifier and App Intent parameter, their lists and display names,
// and the throttled refresh of the main context.
#include "tests/app/presets/PresetTestSupport.h"

#include "platform/dispatch/VirtualClock.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using platform::Uuid;
using Opt = std::optional<std::string>;

// The fixture's members are built in declaration order: HOME must be redirected before the store
// opens its file under it, and the manager borrows the context of the store stack. Destruction
// runs in reverse, so the manager goes before the store and HOME is restored after both. Keep this
// order when adding members.
class PresetLookup : public ::testing::Test {
protected:
    // Runs after the members are built, so the virtual clock is in force for the test body but not
    // while the store and the manager were constructed.
    void SetUp() override { platform::Clock::setShared(clock); }
    void TearDown() override { platform::Clock::setShared(nullptr); }

    // A saved preset created `age` seconds before the clock's start.
    std::shared_ptr<DockPreset> addPreset(Opt name, std::int16_t order, std::optional<int> createdSecond)
    {
        auto preset = stack.context().insertNewObject<DockPreset>();
        preset->setId(Uuid::generate());
        preset->setName(name);
        preset->setOrder(order);
        // Without a second the creation date is not set here; the name lookup test depends on such
        // an undated preset.
        if (createdSecond)
            preset->setCreatedAt(platform::dateFromReferenceSeconds(700000000.0 + *createdSecond));
        // Each preset is saved on its own, so lookups meet stored rows. The check is an EXPECT
        // because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(stack.context().save());
        return preset;
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    TestHome home;
    StoreStack stack;
    // With false the manager does none of the start-up repairs that the start-up tests request
    // with true, so a test sees just the presets it added.
    DockPresetManager manager{stack.context(), false};
    ConsoleCapture console;
};

TEST_F(PresetLookup, NamesMatchExactlyAndTheOldestWins)
{
    // The newer preset is inserted first and has the lower order, so neither insertion order nor
    // list order could make the older one win; only the creation date does.
    auto newer = addPreset("Work", 0, 20);
    auto older = addPreset("Work", 1, 10);
    EXPECT_EQ(manager.fetchPresetByName("Work"), older);
    EXPECT_FALSE(manager.presetExists("work"));
    EXPECT_EQ(manager.fetchPresetByID(*newer->id()), newer);
    EXPECT_EQ(manager.fetchPresetByID(Uuid::generate()), nullptr);

    auto undated = addPreset("Work", 2, std::nullopt);
    EXPECT_EQ(manager.fetchPresetByName("Work"), undated) << "a missing creation date sorts first";

    // The lower-case preset is older (second 1 against 2), so a lookup that ignored case would
    // return it both times.
    addPreset("default", 3, 1);
    EXPECT_EQ(manager.fetchDefaultPreset(), nullptr);
    auto real = addPreset("Default", 4, 2);
    EXPECT_EQ(manager.fetchDefaultPreset(), real);
}

TEST_F(PresetLookup, ListIsByOrderThenNewestFirst)
{
    // Ties break the opposite way from the name lookup: order 0 comes first, and within it second
    // 3 precedes second 2. "One" is the oldest but comes last for its order 1.
    auto one = addPreset("One", 1, 1);
    auto zeroOld = addPreset("ZeroOld", 0, 2);
    auto zeroNew = addPreset("ZeroNew", 0, 3);
    EXPECT_EQ(manager.fetchAllPresets(), (std::vector<std::shared_ptr<DockPreset>>{zeroNew, zeroOld, one}));
}

// The first presets of the list come from a query that reads no more rows than it returns: a
// later start of the application, reading them, loads only those.
TEST_F(PresetLookup, TheFirstPresetsOfTheListAreTheOnlyOnesRead)
{
    // Orders run from 5 down to 0 as the presets are added, so the list is the reverse of the
    // insertion order and a limit applied before sorting would return the wrong presets.
    for (int i = 0; i < 6; ++i)
        addPreset("Preset " + std::to_string(i), static_cast<std::int16_t>(5 - i), i);
    const auto all = manager.fetchAllPresets();
    // The limits cover none, one, a part, exactly all six and more than there are; for 200 the
    // expected count is min(200, 6) = 6.
    for (const std::size_t limit : {std::size_t(0), std::size_t(1), std::size_t(4), std::size_t(6), std::size_t(200)}) {
        SCOPED_TRACE(limit);
        // A second stack over the same HOME starts with an empty context. The fixture's own
        // context already holds all six presets and could not show how many a query loads.
        StoreStack later;
        DockPresetManager reader{later.context(), false};
        const auto first = reader.fetchFirstPresets(limit);
        const auto expected = std::min(limit, all.size());
        // Must be an ASSERT: the loop below indexes the result up to the expected count.
        ASSERT_EQ(first.size(), expected);
        // Compared by identifier, since the reader's objects belong to another context and are
        // different instances.
        for (std::size_t i = 0; i < expected; ++i)
            EXPECT_EQ(first[i]->id(), all[i]->id()) << i;
        EXPECT_EQ(later.context().registeredObjects().size(), expected);
    }
}

TEST_F(PresetLookup, IntentIdentifiersResolveAndAreLogged)
{
    auto work = addPreset("Work", 0, 1);
    auto home = addPreset("Home", 1, 2);
    const std::string homeURI = home->objectID().uriRepresentation();
    home->setName(std::string("House")); // an object URI still finds a renamed preset
    ASSERT_TRUE(stack.context().save());
    // An object of another entity: its URI is well formed but names no preset, so resolving it has
    // to go on to the fallback name.
    auto item = stack.context().insertNewObject<DockFolderStack>();
    ASSERT_TRUE(stack.context().save());
    const std::string itemURI = item->objectID().uriRepresentation();
    const std::string workID = work->id()->string();

    struct Case {
        std::string identifier;
        Opt fallback;
        std::shared_ptr<DockPreset> expected;
        std::string logLine;
    };
    // An identifier that finds nothing gives way to the fallback name, which is matched exactly: "
    // Work" with its leading space finds nothing. A plain name as identifier is not looked up
    // either, so "Work" with that fallback fails although a preset "Work" exists. "Work:Home"
    // counts as an object URI and is resolved through its fallback.
    const std::vector<Case> cases{
        {work->id()->lowercaseString(), std::nullopt, work,
         "debug: Resolved AppIntent preset identifier kind=uuid fallbackName=nil to preset='Work' id=" + workID},
        {Uuid::generate().string(), "Work", work,
         "debug: Resolved AppIntent preset identifier kind=uuid fallbackName=Work to preset='Work' id=" + workID},
        {homeURI, std::nullopt, home,
         "debug: Resolved AppIntent preset identifier kind=objectIDURI fallbackName=nil to preset='House' id="
             + home->id()->string()},
        {itemURI, "Work", work,
         "debug: Resolved AppIntent preset identifier kind=objectIDURI fallbackName=Work to preset='Work' id=" + workID},
        {"Work:Home", "Work", work,
         "debug: Resolved AppIntent preset identifier kind=objectIDURI fallbackName=Work to preset='Work' id=" + workID},
        {"Work", " Work", nullptr,
         "error: Unable to resolve AppIntent preset identifier kind=legacy-or-invalid fallbackName= Work"},
        {"", std::nullopt, nullptr, "error: Unable to resolve AppIntent preset identifier kind=empty fallbackName=nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(manager.resolveIntentPreset(c.identifier, c.fallback), c.expected);
        // The log holds the entries of the whole process, including earlier cases, so only the
        // last line is compared. The outcome must therefore be the last thing a resolution logs.
        auto lines = presetLogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.logLine);
    }
}

// Both functions are static, so this test needs neither the fixture nor a store.
TEST(PresetText, IdentifierKindsAndDisplayNames)
{
    const std::vector<std::pair<std::string, std::string>> kinds{
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "uuid"},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "uuid"},
        {"x-coredata://ABC/DockPreset/p1", "objectIDURI"},
        {"Work:Home", "objectIDURI"},
        {"Work", "legacy-or-invalid"},
        {"my preset", "legacy-or-invalid"},
        {"", "empty"},
    };
    for (const auto& [identifier, kind] : kinds)
        EXPECT_EQ(DockPresetManager::identifierKind(identifier), kind) << identifier;

    // The "100%2525%20Done" entry takes two rounds of percent decoding: the first gives "100%25
    // Done", the second "100% Done". Text that is no URL comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> names{
        {"tarnwick-spacer-0", "Spacer"},
        {"tarnwick-small-spacer-2", "Small Spacer"},
        {"file:///Applications/Safari.app/", "Safari"},
        {"file:///Applications/My%20Tool.app/", "My Tool"},
        {"file:///Applications/100%2525%20Done.app/", "100% Done"},
        {"file:///Applications/Utilities/Terminal.app", "Terminal"},
        {"not a url", "not a url"},
    };
    for (const auto& [entry, name] : names)
        EXPECT_EQ(DockPresetManager::appDisplayName(entry), name) << entry;
}

TEST_F(PresetLookup, ApplicationListsDecodeOrReportWhyNot)
{
    struct Case {
        Opt apps;
        std::vector<std::string> expected;
    };
    // A list with one element that is not a string is refused as a whole, so ["ok", 3] gives
    // nothing rather than "ok".
    const std::vector<Case> cases{
        {R"(["file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1"])",
         {"file:///Applications/Safari.app/", "tarnwick-spacer-1"}},
        {"[]", {}},
        {std::nullopt, {}},
        {R"({"apps":[]})", {}},
        {R"(["ok", 3])", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apps.value_or("<nil>"));
        auto preset = addPreset("Apps", 0, 1);
        preset->setApps(c.apps);
        ASSERT_TRUE(stack.context().save());
        // Drops the output of earlier cases, whose failure message would otherwise count for this
        // one.
        console.clear();
        EXPECT_EQ(manager.appsOfPresetNamed("Apps"), c.expected);
        // An empty result is a reported failure for every case but "[]", which decodes to a valid
        // empty list. A missing list is reported too.
        const bool failed = c.apps != Opt("[]") && c.expected.empty();
        EXPECT_EQ(console.contains("Failed to decode app URLs from preset."), failed);
        // The next case reuses the name and the creation date, so a leftover preset would make the
        // lookup by name ambiguous.
        stack.context().deleteObject(*preset);
        ASSERT_TRUE(stack.context().save());
    }
    EXPECT_EQ(manager.appsOfPresetNamed("Nobody"), std::vector<std::string>{});
}

TEST_F(PresetLookup, FolderStacksByPresetAndType)
{
    auto preset = addPreset("Work", 0, 1);
    // "url" and "file" share order 0 and are inserted in the reverse of the expected sequence, so
    // the tie has to be settled by something other than insertion.
    for (auto [type, order] : std::vector<std::pair<Opt, int>>{{"url", 0}, {"file", 0}, {std::nullopt, 1}, {"folder", 2}}) {
        auto item = stack.context().insertNewObject<DockFolderStack>();
        item->setItemType(type);
        item->setOrder(static_cast<std::int16_t>(order));
        item->setPreset(preset);
    }
    ASSERT_TRUE(stack.context().save());
    auto types = [](const std::vector<std::shared_ptr<DockFolderStack>>& stacks) {
        std::vector<std::string> out;
        for (auto& s : stacks)
            out.push_back(s->itemType().value_or("<nil>"));
        return out;
    };
    EXPECT_EQ(types(manager.folderStacksOfPresetNamed("Work")), (std::vector<std::string>{"file", "url", "<nil>", "folder"}));
    // Asking for "folder" also returns the stack without a type, as stores from before item types
    // hold such stacks.
    EXPECT_EQ(types(manager.folderStacksOfType(*preset, std::string("folder"))), (std::vector<std::string>{"<nil>", "folder"}));
    // No type means no filter: all four stacks come back.
    EXPECT_EQ(types(manager.folderStacksOfType(*preset, std::nullopt)).size(), 4u);
    EXPECT_TRUE(manager.folderStacksForPresetNamed("Nobody").empty());
}

TEST_F(PresetLookup, ContextRefreshIsThrottledAndKeepsUnsavedEdits)
{
    auto saved = addPreset("Saved", 0, 1);
    auto edited = addPreset("Edited", 1, 2);
    // Left unsaved on purpose: the refresh has to pass over this object, which is why the messages
    // below count one fewer refreshed than registered.
    edited->setName(std::string("Edited, not saved"));
    const auto registered = stack.context().registeredObjects().size();

    manager.refreshContextIfNeeded();
    const double first = manager.lastRefreshTime();
    EXPECT_TRUE(saved->isFault());
    EXPECT_FALSE(edited->isFault());
    EXPECT_EQ(edited->name(), Opt("Edited, not saved"));
    auto lines = console.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start of the line is compared, because a measured duration follows it.
    EXPECT_TRUE(lines[0].starts_with("DockPresetManager: Core Data context refreshed " + std::to_string(registered - 1) + "/"
                                     + std::to_string(registered) + " objects ("));
    EXPECT_TRUE(presetLogLines().back().starts_with("info: Core Data context refreshed " + std::to_string(registered - 1)
                                                    + "/" + std::to_string(registered) + " registered objects in "));

    console.clear();
    clock->advance(std::chrono::seconds(1));
    // Loading the object again is what gives the next check its meaning: had the throttled call
    // refreshed, it would be a fault once more.
    EXPECT_EQ(saved->name(), Opt("Saved")); // fires the fault
    manager.refreshContextIfNeeded();
    EXPECT_FALSE(saved->isFault()) << "throttled";
    // A throttled call leaves the time alone, so the wait is counted from the last real refresh
    // and repeated calls cannot put it off.
    EXPECT_EQ(manager.lastRefreshTime(), first);
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"DockPresetManager: Context refresh throttled (last refresh 1000.0ms ago)"});
    // The log hides the elapsed time that the console line shows.
    EXPECT_EQ(presetLogLines().back(), "debug: Core Data context refresh throttled; last refresh was <private>ms ago");

    // One second plus four makes five since the first refresh, enough for the next one to run.
    // Virtual time moves only by these steps, so the times can be compared exactly.
    clock->advance(std::chrono::seconds(4));
    manager.refreshContextIfNeeded();
    EXPECT_TRUE(saved->isFault());
    EXPECT_EQ(manager.lastRefreshTime(), first + 5.0);
}

} // namespace
} // namespace tarnwick::testing
