// The status item and its menu over a real store file: the rows, their order, the shortcut
// glyphs, rebuilding, the scope indicator, the icon fall-backs and the apply from a row.
#include "app/shell/MenuBarManager.h"
#include "core/model/DockFolderStack.h"
#include "platform/hotkeys/KeyCodes.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/app/shell/ShellDoubles.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;
namespace flags = platform::modifier_flags;

namespace {

// Stands in for the shortcut settings when MenuBarManager builds its preset rows. Tests fill byId
// directly, which announces nothing; where a shown menu is to follow, they post
// "shortcutsDidChange" or save the preset.
class FakeShortcuts final : public ShortcutLookup {
public:
    std::optional<PresetShortcut> shortcutForPreset(const platform::Uuid& id) override
    {
        // Counted before the search, so a preset without a shortcut counts as well.
        ++lookups;
        auto it = byId.find(id);
        if (it == byId.end())
            return std::nullopt;
        return it->second;
    }
    std::map<platform::Uuid, PresetShortcut> byId;
    // One for each preset row read.
    int lookups = 0;
};

// What one call of the applier received, copied so that it can be checked after the call.
struct Applied {
    std::vector<std::string> apps;
    std::vector<DockItemDescriptor> items;
    std::string name;
};

// Builds a MenuBarManager over a store of its own, with doubles for the status bar, the windows,
// the shortcuts and the applier. The bar and the windows write to one journal, so a test can check
// the order of effects across both. Menu work waits on main.queue, which is why most steps end
// with a drain before they look at bar->menu.
class MenuBarManagerTest : public ::testing::Test {
protected:
    MenuBarManagerTest()
    {
        ShellServices services;
        services.shortcuts = shortcuts;
        MenuBarManager::Dependencies deps;
        deps.settings = &settings;
        deps.mainQueue = &main.queue;
        // Runs background work at once on the calling thread, so only the main queue is left to
        // drain.
        deps.background = [](std::function<void()> work) { work(); };
        // The last argument is ignored; the other three are what the tests compare.
        deps.applier = [this](const auto& apps, const auto& items, const std::string& name, const auto&) {
            applied.push_back({apps, items, name});
        };
        // Looks at the set when asked, so a test can change images after the manager has been
        // built.
        deps.hasImage = [this](const std::string& name) { return images.contains(name); };
        manager = std::make_unique<MenuBarManager>(services, deps);
        manager->setStatusBar(bar);
        manager->setWindows(std::make_shared<RecordingWindows>(journal));
    }

    platform::ManagedObjectContext& context() { return store.container().viewContext(); }

    // Keeps one entry for each menu row, separators included, so an index here is also an index
    // into bar->menu.
    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const auto& item : bar->menu)
            out.push_back(item.isSeparator() ? "---" : item.title);
        return out;
    }

    // The context is set and its saves are observed before the item shows, so the first menu
    // already has presets to list. The drain then runs the queued work that fills the menu.
    void showItem()
    {
        manager->setViewContext(&context());
        manager->observeContextSaves();
        manager->showStatusItem();
        main.queue.drain();
    }

    // The members are built in this order and destroyed in reverse. The manager comes last because
    // it holds pointers to settings and to main.queue and must go before them.
    ShellHome home;
    PersistenceController store{false};
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    VirtualMain main;
    Journal journal;
    std::shared_ptr<RecordingStatusBar> bar = std::make_shared<RecordingStatusBar>(journal);
    std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
    // "logo-scope" is missing on purpose, so the scope indicator has to fall back on the normal
    // logo.
    std::set<std::string> images{"logo-no-bg", "dark-logo"};
    std::vector<Applied> applied;
    std::unique_ptr<MenuBarManager> manager;
};

const std::vector<std::string> kClosingRows{"---", "Relocate Locked Dock", "Check for Updates", "Settings", "Quit"};

// Puts the fixed rows around the preset titles. Four rows come first, so the first preset is row
// 4: withFrame({"Work"}) gives ten rows, with "Work" at 4, "Settings" at 8 and "Quit" at 9. The
// tests' fixed indexes rest on this.
std::vector<std::string> withFrame(std::vector<std::string> presets)
{
    std::vector<std::string> rows{"Show App", "---", "Tarnwick Presets", "---"};
    rows.insert(rows.end(), presets.begin(), presets.end());
    rows.insert(rows.end(), kClosingRows.begin(), kClosingRows.end());
    return rows;
}

TEST_F(MenuBarManagerTest, EmptyStoreGivesTheFrameRowsOnly)
{
    showItem();
    EXPECT_EQ(titles(), withFrame({}));
    // Row 2 is the heading "Tarnwick Presets", which must not be selectable.
    EXPECT_FALSE(bar->menu[2].enabled);
    EXPECT_EQ(bar->menu.back().keyEquivalent, "q");
    EXPECT_EQ(bar->menu.back().action, StatusMenuAction::quitApp);
    // The autosave name follows half a second later.
    EXPECT_EQ(journal.count("autosave TarnwickStatusItem"), 0u);
    main.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(journal.count("autosave TarnwickStatusItem"), 1u);
}

TEST_F(MenuBarManagerTest, PresetsByOrderThenNewestFirstAndWithoutIdLeftOut)
{
    // The numbers are the order and the creation time. Order 0 comes first; the two presets of
    // order 1 are settled by time, 200 before 100. "Ghost" would be next but has no id and is left
    // out, and the preset without a name still gets a row under a substitute title.
    addPreset(context(), "Older one", 1, 100);
    addPreset(context(), "First", 0, 50);
    addPreset(context(), "Newer one", 1, 200);
    addPreset(context(), "Ghost", 2, 300, std::nullopt);
    addPreset(context(), std::nullopt, 3, 400);
    // Must exist before the menu is built, since that is when the warning is printed.
    ConsoleCapture console;
    showItem();
    EXPECT_EQ(titles(), withFrame({"First", "Newer one", "Older one", "Unnamed Preset"}));
    EXPECT_TRUE(console.contains("Warning: Preset named 'Ghost' has a nil ID. Skipping menu item."));
    EXPECT_EQ(bar->menu[4].representedPreset->name(), "First");
}

TEST_F(MenuBarManagerTest, ShortcutGlyphsFollowTheMenuOrder)
{
    struct Case {
        std::uint64_t flags;
        std::string key;
        std::string shown;
    };
    // The glyphs come in a fixed order, command, option, shift, control, however the flags are
    // combined: control with shift and "1" shows shift first.
    const std::vector<Case> cases{
        {flags::kCommand | flags::kOption, "K", "\u2318\u2325K"},
        {flags::kControl | flags::kShift, "1", "\u21E7\u23031"},
        {flags::kCommand | flags::kOption | flags::kShift | flags::kControl, "F", "\u2318\u2325\u21E7\u2303F"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index is also the preset's order, so preset i lands on row 4 + i.
        auto preset = addPreset(context(), "P" + std::to_string(i), static_cast<std::int16_t>(i), 0);
        shortcuts->byId[*preset->id()] = {cases[i].key, cases[i].flags, "P" + std::to_string(i)};
    }
    // Order 9 puts it behind the three cases, on row 7, where a preset without a shortcut must
    // have no attributed title.
    addPreset(context(), "Plain", 9, 0);
    showItem();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& item = bar->menu[4 + i];
        SCOPED_TRACE(item.title);
        EXPECT_EQ(item.title, "P" + std::to_string(i));
        // Stops the test before the indexing below if the title is not made of two runs.
        ASSERT_EQ(item.attributedTitle.size(), 2u);
        // Two spaces separate the name from the glyphs and belong to the first run. The outer
        // parentheses keep the macro from splitting the braces at their commas.
        EXPECT_EQ(item.attributedTitle[0], (TitleRun{item.title + "  ", 14, TitleRun::Colour::label}));
        EXPECT_EQ(item.attributedTitle[1], (TitleRun{cases[i].shown, 12, TitleRun::Colour::secondaryLabel}));
    }
    EXPECT_TRUE(bar->menu[4 + cases.size()].attributedTitle.empty());
}

TEST_F(MenuBarManagerTest, ContextSavesAndShortcutChangesRebuildTheMenu)
{
    showItem();
    // Empties the journal, so the count below covers only what follows the first menu.
    journal.take();
    addPreset(context(), "Added", 0, 0);
    main.queue.drain();
    EXPECT_EQ(titles(), withFrame({"Added"}));
    EXPECT_EQ(journal.count("menu"), 1u);

    journal.take();
    // The store holds one preset, so the front one is "Added".
    auto preset = context().fetch<DockPreset>(DockPreset::fetchRequest())->front();
    shortcuts->byId[*preset->id()] = {"K", flags::kCommand, "Added"};
    // Changing the fake tells the manager nothing; this notice is what makes it build the menu
    // again.
    platform::NotificationCenter::defaultCenter().post("shortcutsDidChange");
    main.queue.drain();
    EXPECT_EQ(journal.count("menu"), 1u);
    EXPECT_EQ(bar->menu[4].attributedTitle.at(1).text, "\u2318K");
}

// A save changes only the rows of the presets it touched; whatever it touched, the menu then
// lists what a menu read afresh from the store lists, in the same order, with the same presets.
TEST_F(MenuBarManagerTest, AfterEachSaveTheMenuIsTheOneReadAfresh)
{
    auto& view = context();
    auto a = addPreset(view, "A", 0, 500);
    auto c = addPreset(view, "C", 2, 500);
    auto d = addPreset(view, "D", 2, 900);
    showItem();
    // The yardstick: a second manager on the same context and shortcuts that never shows an item.
    // Its buildMenu() is called after each step and compared with the menu that the first manager
    // has kept up to date through the saves.
    MenuBarManager::Dependencies deps;
    deps.settings = &settings;
    deps.mainQueue = &main.queue;
    ShellServices services;
    services.shortcuts = shortcuts;
    MenuBarManager fresh(services, deps);
    fresh.setViewContext(&view);

    // An ASSERT inside a lambda returns from the lambda alone, so a failed save is recorded but
    // the step goes on to its comparison.
    auto save = [&] {
        ASSERT_TRUE(view.save());
        main.queue.drain();
    };
    // Only inserts and leaves the saving to the loop, so one step can bring several changes into a
    // single save.
    auto insert = [&](std::optional<std::string> name, std::int16_t order, std::optional<double> createdAt,
                      std::optional<platform::Uuid> id = platform::Uuid::generate()) {
        auto preset = view.insertNewObject<DockPreset>();
        preset->setName(name);
        preset->setOrder(order);
        preset->setCreatedAt(createdAt ? std::optional(platform::dateFromReferenceSeconds(*createdAt)) : std::nullopt);
        preset->setId(id);
        return preset;
    };
    // Set by one step and used by a later one, so the steps depend on their order.
    std::shared_ptr<DockPreset> nameless, tie;
    struct Step {
        std::string what;
        std::function<void()> edit;
    };
    // The steps build on one another: each starts from the store the last one left.
    const std::vector<Step> steps{
        {"one inserted between two", [&] { insert("B", 1, 100); }},
        {"several inserted at once, one on the keys of another", [&] {
             // Has the same order and creation time as "C", so the two sort keys cannot separate
             // them. The comparison with the fresh menu demands that the tie falls the same way in
             // both.
             tie = insert("C twin", 2, 500);
             insert("E", 3, 100);
             insert("Undated", 2, std::nullopt);
         }},
        {"renamed", [&] { a->setName(std::string("A renamed")); }},
        {"moved by its order", [&] { d->setOrder(9); }},
        {"every order reversed in one save", [&] {
             // Maps order n to 20 - n, so that all the rows change places at once: "A renamed"
             // goes from 0 to 20 and "D" from 9 to 11.
             auto all = view.fetch<DockPreset>(DockPreset::fetchRequest());
             for (auto& p : *all)
                 p->setOrder(static_cast<std::int16_t>(20 - p->order()));
         }},
        {"deleted", [&] { view.deleteObject(*c); }},
        {"without id: left out", [&] { nameless = insert("No id yet", 0, 50, std::nullopt); }},
        {"given an id: shown", [&] { nameless->setId(platform::Uuid::generate()); }},
        {"a shortcut's preset renamed", [&] {
             // No shortcut notice is posted, so the glyphs can reach the row only through the
             // rename and its save.
             shortcuts->byId[*tie->id()] = {"K", flags::kCommand, "C twin"};
             tie->setName(std::string("Twin"));
         }},
        {"a folder stack only", [&] {
             // Changes the preset's stacks but nothing a row shows, so the menu has to come out
             // the same.
             auto stack = view.insertNewObject<DockFolderStack>();
             stack->setPath("/Users/me/Downloads");
             a->addToFolderStacks(stack);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.edit();
        save();
        const StatusMenu expected = fresh.buildMenu();
        // Must be an ASSERT: equal titles mean equal lengths, which keeps the loop below inside
        // both menus.
        ASSERT_EQ(titles(), [&] {
            std::vector<std::string> out;
            for (const auto& item : expected)
                out.push_back(item.isSeparator() ? "---" : item.title);
            return out;
        }());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(bar->menu[i].representedPreset, expected[i].representedPreset) << "row " << i;
            EXPECT_EQ(bar->menu[i].attributedTitle, expected[i].attributedTitle) << "row " << i;
        }
    }
    // Pins the end result, so two menus that are wrong in the same way would still fail. By order
    // it runs "No id yet" 0, "D" 11, "E" 17, "Twin" and "Undated" 18, "B" 19, "A renamed" 20. At
    // 18 the preset without a date comes after the dated one; "C" was deleted.
    EXPECT_EQ(titles(), withFrame({"No id yet", "D", "E", "Twin", "Undated", "B", "A renamed"}));
}

// Leaves out showItem, which would set the context. The menu must still come up with its frame
// rows, along with a warning.
TEST_F(MenuBarManagerTest, WithoutContextThePresetPartIsEmpty)
{
    ConsoleCapture console;
    manager->showStatusItem();
    main.queue.drain();
    EXPECT_EQ(titles(), withFrame({}));
    EXPECT_TRUE(console.contains("Warning: View context not available for menu bar preset list."));
}

TEST_F(MenuBarManagerTest, HideThenShowLeavesOneItemWithAFreshMenu)
{
    addPreset(context(), "Work", 0, 0);
    showItem();
    journal.take();
    // No drain between hiding and showing: both are asked for in the same turn of the queue, and
    // the old item must still be gone before the new one is made.
    manager->hideStatusItem();
    manager->showStatusItem();
    main.queue.drain();
    EXPECT_EQ(bar->alive, 1);
    // Compares the full journal, so a second menu or a second item would fail here.
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"status item removed", "status item created", "image logo-no-bg",
                                                         "menu"}));
    EXPECT_EQ(titles(), withFrame({"Work"}));
}

TEST_F(MenuBarManagerTest, ScopeNotices)
{
    // Posts the notice and drains, as the manager's answer may be queued. With nullopt the user
    // info has no "inScope" entry.
    auto scope = [&](std::optional<bool> inScope) {
        platform::UserInfo info;
        if (inScope)
            info.set("inScope", *inScope);
        platform::NotificationCenter::defaultCenter().post(MenuBarManager::kScopeModeChangedNotification, info);
        main.queue.drain();
    };
    showItem();
    journal.take();

    // Without user info nothing changes.
    scope(std::nullopt);
    // A missing value must not be read as false or true: neither the image nor the pulse may
    // change.
    EXPECT_TRUE(journal.take().empty());

    // With the setting off a true notice shows nothing.
    settings.setShowScopeModeIndicator(false);
    scope(true);
    EXPECT_FALSE(manager->isScopeIndicatorVisible());
    EXPECT_EQ(journal.count("pulse"), 0u);

    // With the setting on the scope image pulses (no "logo-scope" resource: the tinted logo).
    settings.setShowScopeModeIndicator(true);
    journal.take();
    scope(true);
    EXPECT_TRUE(manager->isScopeIndicatorVisible());
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"image logo-no-bg tinted", "pulse"}));

    // A new logo while pulsing waits until scope mode ends.
    settings.setMenuBarLogo("dark-logo");
    manager->refreshMenuBarAppearance();
    main.queue.drain();
    // The item keeps the image it had, while the new logo is already held as the original icon,
    // ready for the moment the pulse ends.
    EXPECT_EQ(manager->statusItem()->image().resource, "logo-no-bg");
    EXPECT_EQ(manager->originalIcon()->resource, "dark-logo");

    // Turning the setting off while pulsing stops the pulse and restores the normal icon.
    settings.setShowScopeModeIndicator(false);
    journal.take();
    // The same call that left the pulse alone above now ends it, because the setting is off. The
    // icon that comes back is the new "dark-logo", not the one shown before scope mode.
    manager->refreshMenuBarAppearance();
    main.queue.drain();
    EXPECT_FALSE(manager->isScopeIndicatorVisible());
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"pulse removed", "image dark-logo"}));
}

TEST_F(MenuBarManagerTest, ImagesFallBack)
{
    // Emptied before the item shows, so the normal logo is not found either and the symbol takes
    // its place.
    images = {};
    showItem();
    EXPECT_EQ(manager->statusItem()->image(), (StatusImage{"dock.rectangle", "Tarnwick", false}));
    // While an item shows, its own image is tinted to make the indicator.
    EXPECT_EQ(manager->scopeIndicatorImage(), (StatusImage{"dock.rectangle", "Tarnwick", true}));
    images = {"logo-scope"};
    // A resource made for scope mode wins over tinting and is used as it is.
    EXPECT_EQ(manager->scopeIndicatorImage(), (StatusImage{"logo-scope", "", false}));
    // With the item gone there is no image to tint, so once "logo-scope" is missing too the last
    // resort is the "target" symbol.
    manager->hideStatusItem();
    main.queue.drain();
    images = {};
    EXPECT_EQ(manager->scopeIndicatorImage(), (StatusImage{"target", "Tarnwick Scope Mode", false}));
}

TEST_F(MenuBarManagerTest, RowsApplyTheirPresetAndCallTheirActions)
{
    // The contents are a JSON list of strings. The spacer entry is not a URL, yet it must reach
    // the applier unchanged and in its place.
    auto work = addPreset(context(), "Work", 0, 0, platform::Uuid::generate(),
                          std::string(R"(["file:///Applications/Safari.app/","tarnwick-spacer-1"])"));
    auto stack = context().insertNewObject<DockFolderStack>();
    stack->setPath("/Users/me/Downloads");
    stack->setOrder(0);
    work->addToFolderStacks(stack);
    // The stack was attached after addPreset, so it needs a save of its own.
    ASSERT_TRUE(context().save());
    // Order 1 puts it on row 5. Its contents are not valid JSON, which must not keep it out of the
    // menu.
    addPreset(context(), "Broken", 1, 0, platform::Uuid::generate(), std::string("{not json"));
    showItem();

    manager->perform(bar->menu[4]);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].name, "Work");
    EXPECT_EQ(applied[0].apps, (std::vector<std::string>{"file:///Applications/Safari.app/", "tarnwick-spacer-1"}));
    ASSERT_EQ(applied[0].items.size(), 1u);
    EXPECT_EQ(applied[0].items[0].path, "/Users/me/Downloads");
    // The test never sets this, so it is the value a stack has by default.
    EXPECT_EQ(applied[0].items[0].showAs, "grid");

    ConsoleCapture console;
    manager->perform(bar->menu[5]);
    // Still one: a preset that cannot be decoded reports the failure and never gets to the
    // applier.
    EXPECT_EQ(applied.size(), 1u);
    EXPECT_TRUE(console.contains("Failed to decode app URLs from preset."));

    journal.take();
    manager->perform(bar->menu[0]);
    // Second from the end is "Settings", counted from the back so that the number of presets does
    // not matter.
    manager->perform(bar->menu[bar->menu.size() - 2]);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"showApp", "showSettingsWindow -"}));
}

// At start-up the menu is the first to read the store: its rows hold only what they show, and a
// chosen row still applies the preset's whole contents.
TEST_F(MenuBarManagerTest, AMenuReadInPartAppliesThePresetsWholeContents)
{
    {
        // Writes through a controller of its own, gone at the end of the block. Had the fixture's
        // context inserted the presets, it would hold them in full and the check for a fault would
        // prove nothing.
        PersistenceController writer{false};
        auto& other = writer.container().viewContext();
        auto work = addPreset(other, "Work", 0, 0, platform::Uuid::generate(),
                              std::string(R"(["file:///Applications/Safari.app/"])"));
        auto stack = other.insertNewObject<DockFolderStack>();
        stack->setPath("/Users/me/Downloads");
        stack->setOrder(0);
        work->addToFolderStacks(stack);
        ASSERT_TRUE(other.save());
    }
    showItem();
    ASSERT_EQ(titles(), withFrame({"Work"}));
    // Still a fault after its title was shown, so the menu did not load the contents.
    EXPECT_TRUE(bar->menu[4].representedPreset->isFault()) << "the menu read the whole row";

    manager->perform(bar->menu[4]);
    ASSERT_EQ(applied.size(), 1u);
    // Choosing the row has to fetch what the menu left unread, both the apps and the folder stack.
    EXPECT_EQ(applied[0].apps, std::vector<std::string>{"file:///Applications/Safari.app/"});
    ASSERT_EQ(applied[0].items.size(), 1u);
    EXPECT_EQ(applied[0].items[0].path, "/Users/me/Downloads");
}

// Start-up work that is not to delay the status item runs once the item shows with its menu.
TEST_F(MenuBarManagerTest, WorkAfterTheStatusItemWaitsForItsMenu)
{
    // Registered before there is any item; draining alone must not run it.
    manager->afterStatusItemShown([this] { journal.add("after"); });
    main.queue.drain();
    EXPECT_EQ(journal.count("after"), 0u) << "no status item yet";

    showItem();
    auto lines = journal.take();
    // Guards the call of back(), which is undefined on an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "after");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "menu"), 1);
    EXPECT_LT(std::find(lines.begin(), lines.end(), "menu"), std::find(lines.begin(), lines.end(), "after"));

    // Shown already: the next turn of the queue.
    manager->afterStatusItemShown([this] { journal.add("later"); });
    // Even with the item on screen the work is queued and not run inside the call, so a caller
    // cannot count on it being done on return.
    EXPECT_EQ(journal.count("later"), 0u);
    main.queue.drain();
    EXPECT_EQ(journal.count("later"), 1u);

    // Hidden: it waits for the next showing.
    manager->hideStatusItem();
    main.queue.drain();
    // Registered after the hide has been drained, so it belongs to the next showing. Work that was
    // already waiting when the item is hidden is treated otherwise, as the last test shows.
    manager->afterStatusItemShown([this] { journal.add("again"); });
    main.queue.drain();
    EXPECT_EQ(journal.count("again"), 0u);
    manager->showStatusItem();
    main.queue.drain();
    EXPECT_EQ(journal.count("again"), 1u);
}

// The rows read ahead of the status item, and the menu made of them then, are the menu it gets,
// without a second read, unless something changed them in between: then the menu is read afresh.
TEST_F(MenuBarManagerTest, RowsReadAheadOfTheItemAreItsMenuWhileNothingChangedThem)
{
    // The change is made after the rows are read ahead and before the item shows. The shortcut is
    // the glyph text expected on row 5, empty for none.
    struct Case {
        std::string name;
        std::function<void()> change;
        std::vector<std::string> presets;
        std::string shortcutOfB;
    };
    // Declared ahead of the cases because their lambdas capture it by reference. It is set again
    // in each pass, before the change runs.
    std::shared_ptr<DockPreset> b;
    const std::vector<Case> cases{
        {"nothing", [] {}, {"A", "B"}, ""},
        {"a preset added", [&] { addPreset(context(), "C", 2, 0); }, {"A", "B", "C"}, ""},
        {"a preset renamed",
         [&] {
             b->setName("B2");
             ASSERT_TRUE(context().save());
         },
         {"A", "B2"}, ""},
        {"a shortcut given",
         [&] {
             shortcuts->byId[*b->id()] = {"K", flags::kCommand, "B"};
             platform::NotificationCenter::defaultCenter().post("shortcutsDidChange");
         },
         {"A", "B"}, "\u2318K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the item, the stored presets and the shortcuts of the
        // pass before are cleared first.
        manager->hideStatusItem();
        main.queue.drain();
        auto stored = context().fetch<DockPreset>(DockPreset::fetchRequest());
        ASSERT_TRUE(stored);
        for (const auto& preset : *stored)
            context().deleteObject(*preset);
        ASSERT_TRUE(context().save());
        shortcuts->byId.clear();
        addPreset(context(), "A", 0, 0);
        b = addPreset(context(), "B", 1, 0);
        manager->setViewContext(&context());
        manager->observeContextSaves();
        // Runs what the setup has queued before the counter goes back to zero, so that only the
        // reading ahead is counted.
        main.queue.drain();

        shortcuts->lookups = 0;
        manager->readPresetRowsAhead();
        main.queue.drain();
        // One lookup for each of the two presets.
        EXPECT_EQ(shortcuts->lookups, 2) << "the rows are read ahead";
        std::vector<std::string> prepared;
        for (const auto& row : bar->prepared)
            prepared.push_back(row.isSeparator() ? "---" : row.title);
        // The bar gets the finished menu, frame rows included, while no item is there to show it.
        EXPECT_EQ(prepared, withFrame({"A", "B"})) << "and their menu made";
        c.change();
        main.queue.drain();
        manager->showStatusItem();
        main.queue.drain();
        EXPECT_EQ(titles(), withFrame(c.presets));
        // Makes row 5 exist. It is B's row in all the cases: "A" is on row 4, and the added "C"
        // has order 2 and lands on row 6.
        ASSERT_GE(bar->menu.size(), 6u);
        EXPECT_EQ(bar->menu[5].attributedTitle.size() == 2 ? bar->menu[5].attributedTitle[1].text : "", c.shortcutOfB);
        // Still two lookups after showing, so the item took the menu made earlier. In the other
        // cases the count is left open, since they may read again.
        if (c.name == "nothing")
            EXPECT_EQ(shortcuts->lookups, 2) << "read once";
    }
}

// Work waiting for the status item runs when the item is hidden before it showed: nothing
// waiting for it is left behind for good.
TEST_F(MenuBarManagerTest, WorkWaitingForAnItemHiddenBeforeItShowedRuns)
{
    manager->afterStatusItemShown([this] { journal.add("after"); });
    main.queue.drain();
    EXPECT_EQ(journal.count("after"), 0u);
    // Hides an item that was never shown. The hide still has to release the waiting work, which
    // would otherwise hang on a showing that may not come.
    manager->hideStatusItem();
    main.queue.drain();
    EXPECT_EQ(journal.count("after"), 1u);
    // The work must not be released by creating an item after all.
    EXPECT_EQ(bar->alive, 0);
}

} // namespace
