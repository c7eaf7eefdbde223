// The Dock tile's menu over a real store file: its rows and console lines, the order of presets,
// the shortcut glyphs, and the choice coming back from the Dock.
#include "app/shell/DockMenu.h"
#include "app/shell/MenuBarManager.h"
#include "platform/hotkeys/KeyCodes.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/app/shell/ShellDoubles.h"
#include "tests/support/NameSpellings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tarnwick;
using namespace tarnwick::testing;
namespace flags = platform::modifier_flags;

namespace {

// A preset that is not in the map has no shortcut. The controller shares this object, so entries
// added after the fixture is built still count.
class FakeShortcuts final : public ShortcutLookup {
public:
    std::optional<PresetShortcut> shortcutForPreset(const platform::Uuid& id) override
    {
        auto it = byId.find(id);
        return it == byId.end() ? std::nullopt : std::optional(it->second);
    }
    std::map<platform::Uuid, PresetShortcut> byId;
};

class DockMenuTest : public ::testing::Test {
protected:
    DockMenuTest()
    {
        MenuBarManager::Dependencies deps;
        deps.settings = &settings;
        deps.mainQueue = &main.queue;
        // Runs background work on the spot, so an apply is finished when the choice returns and no
        // thread has to be awaited.
        deps.background = [](std::function<void()> work) { work(); };
        deps.applier = [this](const auto& apps, const auto&, const std::string& name, const auto&) {
            journal.add("apply " + name + " apps=" + std::to_string(apps.size()));
        };
        menuBar = std::make_unique<MenuBarManager>(ShellServices{}, deps);
        menuBar->setWindows(std::make_shared<RecordingWindows>(journal));
        // The controller keeps to the menu bar it is given here, so `menuBar` is declared before
        // it and outlives it.
        controller = std::make_unique<DockMenuController>(*menuBar, [this] { return &context(); }, shortcuts);
    }

    platform::ManagedObjectContext& context() { return store.container().viewContext(); }

    // Turns a menu into plain strings, with separators as `---`, so that rows and their order can
    // be compared in one step. It reads the plain title, not the styled runs.
    static std::vector<std::string> titles(const StatusMenu& menu)
    {
        std::vector<std::string> out;
        for (const auto& item : menu)
            out.push_back(item.isSeparator() ? "---" : item.title);
        return out;
    }

    // Built before the store and the settings and destroyed after them, because members follow the
    // order of declaration.
    ShellHome home;
    PersistenceController store{false};
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    VirtualMain main;
    Journal journal;
    std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
    std::unique_ptr<MenuBarManager> menuBar;
    std::unique_ptr<DockMenuController> controller;
    ConsoleCapture console;
};

// The first four rows are fixed, so presets, or the row that replaces them, begin at index 4. The
// first and last console lines belong to `applicationDockMenu`; the three between them come from
// `buildDockMenu`, which the next tests call directly.
TEST_F(DockMenuTest, EmptyStoreGivesFiveItems)
{
    StatusMenu menu = applicationDockMenu(&context(), *shortcuts);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Show App", "---", "Tarnwick Presets", "---", "No presets available"}));
    // The header and the row for an empty list are there to be read and cannot be chosen.
    EXPECT_FALSE(menu[2].enabled);
    EXPECT_FALSE(menu[4].enabled);
    EXPECT_EQ(menu[0].action, StatusMenuAction::showApp);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"applicationDockMenu called - creating dock menu",
                                                         "Creating dock menu...", "Found 0 presets for dock menu",
                                                         "Dock menu creation completed with 5 total items",
                                                         "Dock menu created with 5 items"}));
}

// A missing context shows the same last row as an empty store. Only the console tells them apart:
// the warning is the last line, with no count and no completion line after it.
TEST_F(DockMenuTest, WithoutAStoreContextTheMenuSaysSo)
{
    StatusMenu menu = buildDockMenu(nullptr, *shortcuts);
    EXPECT_EQ(titles(menu).back(), "No presets available");
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Creating dock menu...",
                                                         "Warning: View context not available for dock menu preset list."}));
}

TEST_F(DockMenuTest, PresetsInOrderWithTheirShortcuts)
{
    // Older and Newer share position 1, and the next number decides: 200 comes before 100. Older
    // is also added first, so the order of insertion could not give the expected result.
    auto older = addPreset(context(), "Older", 1, 100);
    auto first = addPreset(context(), "First", 0, 50);
    auto newer = addPreset(context(), "Newer", 1, 200);
    // Has no id, so it gets a warning and no row, though it still counts among the presets found.
    addPreset(context(), "Ghost", 2, 300, std::nullopt);
    auto unnamed = addPreset(context(), std::nullopt, 3, 400);
    shortcuts->byId[*first->id()] = {"1", flags::kCommand | flags::kShift, "First"};
    shortcuts->byId[*newer->id()] = {"K", flags::kControl | flags::kOption | flags::kCommand, "Newer"};

    StatusMenu menu = buildDockMenu(&context(), *shortcuts);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Show App", "---", "Tarnwick Presets", "---", "First", "Newer",
                                                      "Older", "Unnamed Preset"}));
    // The name and its shortcut are separate runs, with two spaces at the end of the first to keep
    // them apart.
    ASSERT_EQ(menu[4].attributedTitle.size(), 2u);
    EXPECT_EQ(menu[4].attributedTitle[0], (TitleRun{"First  ", 14, TitleRun::Colour::label}));
    EXPECT_EQ(menu[4].attributedTitle[1], (TitleRun{"\u2318\u21E71", 12, TitleRun::Colour::secondaryLabel}));
    // The flags form a set without an order, so the glyph order is the menu's own: Command,
    // Option, Control, then the key.
    EXPECT_EQ(menu[5].attributedTitle[1].text, "\u2318\u2325\u2303K");
    // Without a shortcut there are no styled runs and the plain title stands alone.
    EXPECT_TRUE(menu[6].attributedTitle.empty());
    EXPECT_EQ(menu[6].representedPreset, older);
    EXPECT_TRUE(console.contains("Warning: Preset named 'Ghost' has a nil ID. Skipping for dock menu."));
    EXPECT_TRUE(console.contains("Adding preset to dock menu: Unnamed Preset"));
    EXPECT_TRUE(console.contains("Found 5 presets for dock menu"));
    // Four fixed rows and four presets: five were found, but Ghost has no row.
    EXPECT_TRUE(console.contains("Dock menu creation completed with 8 total items"));
    (void)unnamed;
}

TEST_F(DockMenuTest, TheDockGetsTheMenuAsJSONAndItsChoiceApplies)
{
    auto work = addPreset(context(), "Work", 0, 50, platform::Uuid::generate(), R"(["file:///Applications/Safari.app/"])");
    addPreset(context(), std::nullopt, 1, 60);
    // Valid JSON, but its element is a number and not a string, so this list fails only when it is
    // decoded.
    addPreset(context(), "Broken", 2, 70, platform::Uuid::generate(), std::string("[1]"));
    shortcuts->byId[*work->id()] = {"1", flags::kCommand | flags::kShift, "Work"};

    auto json = nlohmann::json::parse(controller->menuJSON());
    // Names this particular menu; each choice must bring it back to be accepted.
    const auto serial = json["menu"].get<std::uint64_t>();
    // Four fixed rows and three presets. The nameless and the broken one are listed too, and fail
    // only when chosen.
    ASSERT_EQ(json["items"].size(), 7u);
    EXPECT_EQ(json["items"][4]["title"], "Work");
    EXPECT_EQ(json["items"][4]["shortcut"], "\u2318\u21E71");
    EXPECT_EQ(json["items"][1]["separator"], true);
    EXPECT_EQ(json["items"][2]["enabled"], false);

    controller->choose(serial, 4);
    controller->choose(serial, 0);
    // Rows 5 and 6 are the nameless and the broken preset. Each leaves a console line and no
    // journal line.
    controller->choose(serial, 5);
    controller->choose(serial, 6);
    controller->choose(serial, 2);  // the header does nothing
    controller->choose(serial, 99); // out of range
    main.queue.drain();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"apply Work apps=1", "showApp"}));
    EXPECT_TRUE(console.contains("Error: Preset to apply has no name."));
    EXPECT_TRUE(console.contains("Failed to decode app URLs from preset."));

    // A choice from a menu that has been replaced is ignored.
    controller->menuJSON();
    // The serial is still that of the first menu. Row 4 is Work in the new menu as well, so
    // nothing but the old number can cause the refusal.
    controller->choose(serial, 4);
    EXPECT_TRUE(journal.take().empty());
}

// The Dock draws the titles it is given as they are: each name of the names table goes spelled as
// every place spells it, reordering marks and control characters written out (a right-to-left
// override would draw "Report exe.pdf"), backslashes, markup and "&" as stored; choosing the row
// still applies that preset.
TEST_F(DockMenuTest, TheDockGetsNamesSpelledAsEverywhere)
{
    const auto& table = nameSpellings();
    std::int16_t order = 0;
    // The rising position keeps the rows in table order, so row 4 + i belongs to entry i.
    for (const auto& name : table)
        addPreset(context(), name.stored, order++, 50, platform::Uuid::generate(), R"(["file:///Applications/Safari.app/"])");

    auto json = nlohmann::json::parse(controller->menuJSON());
    const auto serial = json["menu"].get<std::uint64_t>();
    ASSERT_EQ(json["items"].size(), 4 + table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(json["items"][4 + i]["title"], table[i].spelled);
    controller->choose(serial, 4);
    main.queue.drain();
    // The apply carries the name as stored. The spelling is only for display and must not find its
    // way into the preset that is applied.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"apply " + table[0].stored + " apps=1"}));
}

} // namespace
