// The main window as assistive technology sees it: the real application in an emulated Mac with
// its own Xvfb, driven over AT-SPI by a pyatspi script. It creates a preset through "Add Preset"
// and the sheet, and applies a preset from its row, which changes the Dock and holds every Apply
// button back for the cooldown; it switches the editor's sections, reads and removes a folder row,
// and deletes a preset from its row through the question. From the keyboard, Return applies the
// selected row. On an 800 by 600 screen the editor's Pelloray banner, the settings sidebar and
// the import wizard keep their controls inside their boxes.
#include <unistd.h>

#include "platform/paths/Paths.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

class MainWindowAccessibilityTest : public ::testing::Test {
protected:
    explicit MainWindowAccessibilityTest(const std::string& screen = "1280x800",
                                         std::string seeded = R"([{"name": "Work", "apps": ["Safari", "spacer", "Slack"],
                                                                  "folders": ["~/Downloads"]}])")
        : display(screen), presets(std::move(seeded))
    {
    }

    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        if (!std::filesystem::exists("/usr/bin/python3")
            || !mac.run("/usr/bin/python3", {"-c", "import pyatspi"}).succeeded())
            GTEST_SKIP() << "python3-pyatspi is not installed";
        std::filesystem::create_directories(mac.home() / "Downloads");
        std::ofstream(mac.dir() / "presets.json") << presets;
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        if (withMenuBar) {
            // The stand-in menu bar across the top of the screen, as on a desktop: windows fit below it.
            const auto state = mac.home() / "Library/Caches/com.apple.systemuiserver/stand-in-state.json";
            menuBar = std::make_unique<Background>(std::vector<std::string>{(libexecDir() / "SystemUIServer").string()},
                                                   std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                                                                      {"QT_QPA_PLATFORM", "xcb"}});
            ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(state); })) << "the menu bar did not start";
        }
        app = std::make_unique<Background>(
            std::vector<std::string>{(buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string()},
            std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                               {"QT_QPA_PLATFORM", "xcb"},
                                               {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                               {"QT_ACCESSIBILITY", "1"}});
    }
    void TearDown() override
    {
        if (!HasFailure() || display.name().empty())
            return;
        auto folder = buildDir() / "test-screenshots";
        std::filesystem::create_directories(folder);
        auto file = folder / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
        mac.run("env", {"DISPLAY=" + display.name(), (libexecDir() / "screencapture").string(), file.string()});
        std::cerr << "Screen at failure: " << file.string() << "\n";
    }
    platform::ProcessResult drive(const std::string& command, const std::string& name)
    {
        return mac.run("env", {"DISPLAY=" + display.name(), "TARNWICK_PID=" + std::to_string(app->pid()),
                               "/usr/bin/python3", (sourceDir() / TARNWICK_ATSPI_DRIVER).string(), command, name},
                       std::nullopt, EmulatedMac::kDriverTimeLimit);
    }
    std::string storedApps(const std::string& name)
    {
        auto r = mac.run("sqlite3", {platform::paths::storeFile().string(),
                                     "SELECT ZAPPS FROM ZDOCKPRESET WHERE ZNAME = '" + name + "'"});
        return r.out;
    }

    std::string sql(const std::string& query)
    {
        return mac.run("sqlite3", {platform::paths::storeFile().string(), query}).out;
    }

    EmulatedMac mac;
    PrivateDisplay display;
    // A session bus, keyring and accessibility bus of this test's own: the driver sees only this
    // test's application, and tests run side by side.
    PrivateDesktopSession session{display.name()};
    std::string presets; // seed-presets' JSON
    bool withMenuBar = false;
    std::unique_ptr<Background> menuBar;
    std::unique_ptr<Background> app;
};

TEST_F(MainWindowAccessibilityTest, CreatesAPresetAndAppliesFromARow)
{
    auto created = drive("create", "Focus");
    ASSERT_TRUE(created.succeeded()) << created.err << created.out;
    ASSERT_TRUE(waitUntil([&] { return storedApps("Focus") == "[]\n"; }, 60s)) << storedApps("Focus");

    auto before = std::chrono::steady_clock::now();
    auto applied = drive("apply", "Work");
    ASSERT_TRUE(applied.succeeded()) << applied.err << applied.out;
    EXPECT_NE(applied.out.find("disabled-after-apply 2 of 2"), std::string::npos) << applied.out;
    EXPECT_NE(applied.out.find("disabled-later 0 of 2"), std::string::npos) << applied.out;
    auto state = mac.waitForDockStartedAfter(before, 30s);
    ASSERT_TRUE(state) << "the Dock was not restarted";
    std::vector<std::string> labels;
    for (const auto& tile : state->tiles)
        labels.push_back(tile.label.value_or(tile.kind));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Slack"), labels.end());
}

// The editor's section buttons press like a click, the rows inside its lists show their texts
// and buttons, and the preset row's delete button asks before it deletes.
TEST_F(MainWindowAccessibilityTest, SectionsRowButtonsAndSubtitlesAreReachable)
{
    ASSERT_EQ(sql("SELECT COUNT(*) FROM ZDOCKFOLDERSTACK"), "1\n");
    auto sections = drive("sections", "Work");
    ASSERT_TRUE(sections.succeeded()) << sections.err << sections.out;
    EXPECT_NE(sections.out.find("dock-items-checked True"), std::string::npos) << sections.out;
    EXPECT_NE(sections.out.find("text Stack \u2022 Grid \u2022 Name"), std::string::npos) << sections.out;
    for (const char* app : {"apps-row Safari", "apps-row Slack"})
        EXPECT_NE(sections.out.find(app), std::string::npos) << app << "\n" << sections.out;
    EXPECT_TRUE(waitUntil([&] { return sql("SELECT COUNT(*) FROM ZDOCKFOLDERSTACK") == "0\n"; }, 60s))
        << "the folder row's remove button left the item";

    auto deleted = drive("delete", "Work");
    ASSERT_TRUE(deleted.succeeded()) << deleted.err << deleted.out;
    EXPECT_TRUE(waitUntil([&] { return sql("SELECT COUNT(*) FROM ZDOCKPRESET WHERE ZNAME = 'Work'") == "0\n"; }, 60s));
}

// The keyboard alone applies a preset: a click selects the row (the list takes the focus), and
// Return applies it as the row's Apply does, which changes the Dock.
TEST_F(MainWindowAccessibilityTest, ReturnAppliesTheSelectedRow)
{
    auto clicked = drive("click", "Work");
    ASSERT_TRUE(clicked.succeeded()) << clicked.err << clicked.out;
    auto shown = drive("wait", "Apps (3)");
    ASSERT_TRUE(shown.succeeded()) << shown.err << shown.out;
    const auto before = std::chrono::steady_clock::now();
    auto keyed = mac.run("env", {"DISPLAY=" + display.name(), "xdotool", "key", "Return"});
    ASSERT_TRUE(keyed.succeeded()) << keyed.err;
    auto state = mac.waitForDockStartedAfter(before, 30s);
    ASSERT_TRUE(state) << "Return did not apply the selected preset";
    std::vector<std::string> labels;
    for (const auto& tile : state->tiles)
        labels.push_back(tile.label.value_or(tile.kind));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Slack"), labels.end());
}

// The row that is already selected, clicked while the editor's list has the keyboard, takes the
// keyboard to the preset list, on that row: Return then applies it.
TEST_F(MainWindowAccessibilityTest, ReturnAppliesTheSelectedRowClickedAgainFromTheEditor)
{
    auto clicked = drive("click", "Work");
    ASSERT_TRUE(clicked.succeeded()) << clicked.err << clicked.out;
    auto shown = drive("wait", "Apps (3)");
    ASSERT_TRUE(shown.succeeded()) << shown.err << shown.out;
    auto inEditor = drive("click", "Slack");
    ASSERT_TRUE(inEditor.succeeded()) << inEditor.err << inEditor.out;
    auto editorFocus = drive("focused", "-");
    ASSERT_EQ(editorFocus.out.find("Work|list item"), std::string::npos) << editorFocus.out;
    // The row itself: a click on "Work" now could land on the editor's title, named the same.
    auto again = drive("click-row", "Work");
    ASSERT_TRUE(again.succeeded()) << again.err << again.out;
    auto focused = drive("focused", "-");
    EXPECT_NE(focused.out.find("Work|list item"), std::string::npos) << focused.out;
    const auto before = std::chrono::steady_clock::now();
    auto keyed = mac.run("env", {"DISPLAY=" + display.name(), "xdotool", "key", "Return"});
    ASSERT_TRUE(keyed.succeeded()) << keyed.err;
    EXPECT_TRUE(mac.waitForDockStartedAfter(before, 30s)) << "Return did not apply the selected preset";
}

// A real 800 by 600 screen (the stand-in menu bar takes its top): the Pelloray banner of the editor wraps
// its text with its buttons below it, all inside the banner and at their full height; the
// settings window's sidebar rows lie inside the sidebar, which lies on the screen, and so does the
// import wizard of Backup & Restore with its buttons. Enough presets
// that the list scrolls, as in a library in use: rows below its end are not showing.
class SmallScreenTest : public MainWindowAccessibilityTest {
protected:
    SmallScreenTest() : MainWindowAccessibilityTest("800x600", manyPresets()) { withMenuBar = true; }

    static std::string manyPresets()
    {
        nlohmann::json all = nlohmann::json::array();
        all.push_back({{"name", "Work"}, {"apps", {"Safari", "spacer", "Slack"}}, {"folders", {"~/Downloads"}}});
        for (int i = 1; i <= 11; ++i)
            all.push_back({{"name", "Preset " + std::to_string(i)}, {"apps", {"Safari"}}});
        return all.dump();
    }
};

bool inside(const nlohmann::json& inner, const nlohmann::json& outer)
{
    const int x = inner[0], y = inner[1], w = inner[2], h = inner[3];
    const int ox = outer[0], oy = outer[1], ow = outer[2], oh = outer[3];
    return w > 0 && h > 0 && x >= ox && y >= oy && x + w <= ox + ow && y + h <= oy + oh;
}

TEST_F(SmallScreenTest, TheBannerSidebarAndImportWizardKeepTheirControlsInside)
{
    auto laid = drive("layout", "Work");
    ASSERT_TRUE(laid.succeeded()) << laid.err << laid.out;
    const auto found = nlohmann::json::parse(laid.out);
    const nlohmann::json screen = {0, 0, 800, 600};
    const auto& banner = found.at("banner");
    EXPECT_TRUE(inside(banner, screen)) << banner;
    const std::string text = "Enable Pelloray integration to control additional docks from this preset";
    ASSERT_TRUE(found.contains(text)) << found;
    const auto& label = found.at(text);
    EXPECT_TRUE(inside(label, banner)) << label << " in " << banner;
    for (const char* name : {"Watch Guide", "Enable"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(found.contains(name)) << found;
        const auto& button = found.at(name);
        EXPECT_TRUE(inside(button, banner)) << button << " in " << banner;
        EXPECT_GE(int(button[1]), int(label[1]) + int(label[3])) << "below the text";
        EXPECT_GE(int(button[3]), 20) << "squeezed";
    }
    EXPECT_GE(int(label[3]), 2 * 12) << "the text keeps to one line: the rest is hidden";
    // The list scrolls: its first rows are showing, those below its end are not.
    const auto& rows = found.at("showing");
    ASSERT_EQ(rows.size(), 12u) << rows;
    EXPECT_EQ(rows.at("Work"), true) << rows;
    EXPECT_EQ(rows.at("Preset 11"), false) << rows;
    const auto& sidebar = found.at("sidebar");
    EXPECT_TRUE(inside(sidebar, screen)) << sidebar;
    ASSERT_EQ(found.at("rows").size(), 10u) << found.at("rows");
    for (const auto& [name, row] : found.at("rows").items())
        EXPECT_TRUE(inside(row, sidebar)) << name << ": " << row << " in " << sidebar;
    // The import wizard of Backup & Restore keeps to the screen with its buttons.
    const auto& wizard = found.at("import");
    EXPECT_TRUE(inside(wizard.at("window"), screen)) << wizard;
    for (const char* name : {"Next", "Cancel", "Choose File"}) {
        ASSERT_TRUE(wizard.contains(name)) << name << ": " << wizard;
        EXPECT_TRUE(inside(wizard.at(name), wizard.at("window"))) << name << ": " << wizard;
        EXPECT_TRUE(inside(wizard.at(name), screen)) << name << ": " << wizard;
    }
}

} // namespace
