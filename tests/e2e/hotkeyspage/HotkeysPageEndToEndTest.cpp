// The Hotkeys page in the real application: Settings → "Hotkeys", "Set Hotkey" on "Work", keys
// typed into the window (XTest) are stored as Work's shortcut and then switch to Work from
// anywhere; Escape stores nothing.
#include <unistd.h>

#include "platform/paths/Paths.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

class HotkeysPageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        if (!std::filesystem::exists("/usr/bin/python3") ||
            !mac.run("/usr/bin/python3", {"-c", "import pyatspi"}).succeeded())
            GTEST_SKIP() << "python3-pyatspi is not installed";
        if (!mac.run("xdotool", {"version"}).succeeded())
            GTEST_SKIP() << "xdotool is not installed";
        std::ofstream(mac.dir() / "presets.json") << R"([{"name": "Work", "apps": ["Slack"]}])";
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
                               "/usr/bin/python3", (sourceDir() / TARNWICK_ATSPI_DRIVER).string(), command, name},
                       std::nullopt, EmulatedMac::kDriverTimeLimit);
    }
    platform::ProcessResult keys(const std::string& combination)
    {
        return mac.run("env", {"DISPLAY=" + display.name(), "xdotool", "key", combination});
    }
    std::string storedShortcuts()
    {
        return mac.run("defaults", {"read", "com.ovrin.Tarnwick", "presetShortcuts_v2_byID"}).out;
    }
    // The control that has the keyboard focus, as a screen reader names it ("" for none), read
    // from a walk of the application's tree that reached every child: one that missed a child
    // going away would read as a focus that moved.
    std::string focusedControl()
    {
        return mac.run("env", {"DISPLAY=" + display.name(), "/usr/bin/python3", "-c",
                               "import sys\n"
                               "sys.dont_write_bytecode = True\n"
                               "sys.path.insert(0, sys.argv[1])\n"
                               "import atspi_tree as tree, pyatspi\n"
                               "def look():\n"
                               "    for a in tree.children(pyatspi.Registry.getDesktop(0))[0]:\n"
                               "        if a.get_process_id() == " + std::to_string(app->pid()) + ":\n"
                               "            found, whole = tree.walk(a, lambda x: x.getState().contains(pyatspi.STATE_FOCUSED))\n"
                               "            return whole and ['%s|%s|%d' % (f.name, f.getRoleName(), f.getIndexInParent())\n"
                               "                              for f in found[:1]] + ['']\n"
                               "print(tree.until('a whole walk of the application', look)[0])\n",
                               (sourceDir() / "tests/e2e").string()},
                       std::nullopt, EmulatedMac::kDriverTimeLimit)
            .out;
    }
    // Work's identifier as the store holds it (sixteen bytes), written as a UUID.
    std::string workID()
    {
        auto hex = mac.run("sqlite3", {platform::paths::storeFile().string(),
                                       "SELECT hex(ZID) FROM ZDOCKPRESET WHERE ZNAME = 'Work'"})
                       .out;
        hex.erase(std::remove(hex.begin(), hex.end(), '\n'), hex.end());
        if (hex.size() != 32)
            return hex;
        return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
               hex.substr(20);
    }
    void openHotkeysAndSetWork()
    {
        auto settings = drive("press", "Settings");
        ASSERT_TRUE(settings.succeeded()) << settings.err << settings.out;
        auto category = drive("click", "Hotkeys");
        ASSERT_TRUE(category.succeeded()) << category.err << category.out;
        // The page redraws its rows as it loads: a button found just before a redraw is gone by
        // the time it is pressed, so the press is tried again.
        auto set = drive("press", "Set hotkey for Work");
        for (int attempt = 0; attempt < 3 && !set.succeeded(); ++attempt)
            set = drive("press", "Set hotkey for Work");
        ASSERT_TRUE(set.succeeded()) << set.err << set.out;
        auto card = drive("wait", "Recording Shortcut");
        ASSERT_TRUE(card.succeeded()) << card.err << card.out;
    }

    EmulatedMac mac;
    PrivateDisplay display;
    // A session bus, keyring and accessibility bus of this test's own: the driver sees only this
    // test's application, and tests run side by side.
    PrivateDesktopSession session{display.name()};
    std::unique_ptr<Background> app;
};

TEST_F(HotkeysPageEndToEnd, TypedKeysBecomeWorksShortcutAndSwitchToIt)
{
    openHotkeysAndSetWork();
    ASSERT_TRUE(keys("ctrl+alt+3").succeeded());
    const std::string id = workID();
    ASSERT_TRUE(waitUntil([&] { return storedShortcuts().find(id) != std::string::npos; }, 15s))
        << storedShortcuts() << " id " << id;
    const std::string stored = storedShortcuts();
    EXPECT_NE(stored.find("key = 20;"), std::string::npos) << stored;
    EXPECT_NE(stored.find("modifiers = 786432;"), std::string::npos) << stored;

    // The row shows the caps, read as a screen reader would.
    auto caps = drive("wait", "\u2325 \u2303 3");
    EXPECT_TRUE(caps.succeeded()) << caps.err << caps.out;

    // The keys now switch to Work from anywhere.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(keys("ctrl+alt+3").succeeded());
    auto state = mac.waitForDockStartedAfter(before, 30s);
    ASSERT_TRUE(state) << "the Dock was not restarted";
    std::vector<std::string> labels;
    for (const auto& tile : state->tiles)
        labels.push_back(tile.label.value_or(tile.kind));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Slack"), labels.end());
}

TEST_F(HotkeysPageEndToEnd, EscapeStoresNothing)
{
    openHotkeysAndSetWork();
    ASSERT_TRUE(keys("Escape").succeeded());
    auto closed = drive("gone", "Recording Shortcut");
    ASSERT_TRUE(closed.succeeded()) << closed.err << closed.out;
    // Typed after Escape, a key reaches the page as usual and is no shortcut. The application
    // takes its keys in order: once the Tab typed after it has moved the focus, the combination
    // has been handled (and anything it would have stored, stored).
    const std::string before = focusedControl();
    ASSERT_TRUE(keys("ctrl+alt+3").succeeded());
    ASSERT_TRUE(keys("Tab").succeeded());
    EXPECT_TRUE(waitUntil([&] { return focusedControl() != before; }, 30s)) << "the focus stayed on " << before;
    EXPECT_EQ(storedShortcuts().find(workID()), std::string::npos) << storedShortcuts();
}

} // namespace
