// The main window as assistive technology sees it: the real application in an emulated Mac with
// its own Xvfb, driven over AT-SPI by a pyatspi script. It creates a preset through "Add Preset"
// and the sheet, and applies a preset from its row, which changes the Dock and holds every Apply
// button back for the cooldown; it switches the editor's sections, reads and removes a folder row,
// and deletes a preset from its row through the question.
#include <unistd.h>

#include "platform/paths/Paths.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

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
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        if (!std::filesystem::exists("/usr/bin/python3")
            || !mac.run("/usr/bin/python3", {"-c", "import pyatspi"}).succeeded())
            GTEST_SKIP() << "python3-pyatspi is not installed";
        std::filesystem::create_directories(mac.home() / "Downloads");
        std::ofstream(mac.dir() / "presets.json")
            << R"([{"name": "Work", "apps": ["Safari", "spacer", "Slack"], "folders": ["~/Downloads"]}])";
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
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
                               "/usr/bin/python3", TARNWICK_ATSPI_DRIVER, command, name},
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
    std::unique_ptr<Background> app;
};

TEST_F(MainWindowAccessibilityTest, CreatesAPresetAndAppliesFromARow)
{
    auto created = drive("create", "Focus");
    ASSERT_TRUE(created.succeeded()) << created.err << created.out;
    ASSERT_TRUE(waitUntil([&] { return storedApps("Focus") == "[]\n"; }, 10s)) << storedApps("Focus");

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
    EXPECT_TRUE(waitUntil([&] { return sql("SELECT COUNT(*) FROM ZDOCKFOLDERSTACK") == "0\n"; }, 10s))
        << "the folder row's remove button left the item";

    auto deleted = drive("delete", "Work");
    ASSERT_TRUE(deleted.succeeded()) << deleted.err << deleted.out;
    EXPECT_TRUE(waitUntil([&] { return sql("SELECT COUNT(*) FROM ZDOCKPRESET WHERE ZNAME = 'Work'") == "0\n"; }, 10s));
}

} // namespace
