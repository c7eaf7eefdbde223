// Settings changed as a screen reader and a keyboard user change them, read back from what the
// application stored: a preset exclusion toggled through the accessibility tree, and a theme
// chosen with Down and Return on its drop-down while the window's Done button owns Return.
#include "tests/e2e/integrationspage/SettingsEndToEnd.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class SettingsKeyboardEndToEnd : public SettingsEndToEnd {
protected:
    void SetUp() override
    {
        if (auto missing = missingServices(false); !missing.empty())
            GTEST_SKIP() << missing;
        if (!mac.run("xdotool", {"version"}).succeeded())
            GTEST_SKIP() << "xdotool is not installed";
        writeFile(mac.dir() / "presets.json", R"([{"name": "Work", "apps": ["Safari", "Slack"]},
                                                  {"name": "Music", "apps": ["Music", "Spotify"]}])");
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        std::istringstream lines(seeded.out);
        for (std::string id, name; lines >> id && std::getline(lines >> std::ws, name);)
            presetIds[name] = id;
        startTarnwick(buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick");
    }
    void TearDown() override
    {
        keepScreenAtFailure();
        app.reset();
    }
    std::string stored(const std::string& key)
    {
        return mac.run("defaults", {"read", "com.ovrin.Tarnwick", key}).out;
    }
    // The application's windows on screen (Settings, and a drop-down's list while it is open).
    std::set<std::string> appWindows()
    {
        std::istringstream ids(mac.run("env", {"DISPLAY=" + display.name(), "xdotool", "search", "--onlyvisible", "--pid",
                                               std::to_string(app->pid())})
                                   .out);
        return {std::istream_iterator<std::string>(ids), std::istream_iterator<std::string>()};
    }
    // Opens the drop-down labelled `label`, waits for its list's window, types `keys` to it and waits
    // until the list has gone: the keys have been handled then, with whatever else they close.
    ::testing::AssertionResult typeIntoList(const std::string& label, const std::vector<std::string>& keys)
    {
        const auto before = appWindows();
        auto opened = drive({"clickpicker:" + label});
        if (!opened.succeeded())
            return ::testing::AssertionFailure() << opened.err;
        if (!waitUntil([&] { return appWindows().size() > before.size(); }))
            return ::testing::AssertionFailure() << "the list of " << label << " did not open";
        std::vector<std::string> args{"DISPLAY=" + display.name(), "xdotool", "key", "--delay", "300"};
        args.insert(args.end(), keys.begin(), keys.end());
        if (!mac.run("env", args).succeeded())
            return ::testing::AssertionFailure() << "xdotool failed";
        if (!waitUntil([&] {
                const auto now = appWindows();
                return std::includes(before.begin(), before.end(), now.begin(), now.end());
            }))
            return ::testing::AssertionFailure() << "the list of " << label << " stayed open";
        return ::testing::AssertionSuccess();
    }
    bool settingsOpen()
    {
        return !mac.run("env", {"DISPLAY=" + display.name(), "xdotool", "search", "--onlyvisible", "--name",
                                "^Tarnwick Settings$"})
                    .out.empty();
    }

    std::map<std::string, std::string> presetIds;
};

TEST_F(SettingsKeyboardEndToEnd, AnExclusionToggledThroughAccessibilityIsStoredAndShown)
{
    auto opened = drive({"press:Settings", "click:Presets & Switching", "unchecked:Work"});
    ASSERT_TRUE(opened.succeeded()) << opened.err << opened.out;
    const std::string work = lowered(presetIds.at("Work"));

    auto on = drive({"toggle:Work", "checked:Work"});
    ASSERT_TRUE(on.succeeded()) << on.err;
    EXPECT_TRUE(waitUntil([&] { return lowered(stored("excludedPresetIds")).find(work) != std::string::npos; }))
        << stored("excludedPresetIds");

    auto off = drive({"toggle:Work", "unchecked:Work"});
    ASSERT_TRUE(off.succeeded()) << off.err;
    EXPECT_TRUE(waitUntil([&] { return lowered(stored("excludedPresetIds")).find(work) == std::string::npos; }))
        << stored("excludedPresetIds");
    // Music was never touched.
    EXPECT_EQ(lowered(stored("excludedPresetIds")).find(lowered(presetIds.at("Music"))), std::string::npos);
}

TEST_F(SettingsKeyboardEndToEnd, ReturnOnADropDownConfirmsItAndLeavesSettingsOpen)
{
    auto opened = drive({"press:Settings", "click:General", "wait:Theme"});
    ASSERT_TRUE(opened.succeeded()) << opened.err << opened.out;
    const std::string before = stored("Tarnwick.SelectedThemeID");

    // The pickers are found by the label a screen reader announces, not by their value.
    // The Appearance card is below the fold: the wheel brings it up.
    ASSERT_TRUE(mac.run("env", {"DISPLAY=" + display.name(), "xdotool", "mousemove", "760", "400", "click", "--repeat",
                                "10", "--delay", "50", "5"})
                    .succeeded());
    // A close of the window would follow the key at once, with the list's.
    ASSERT_TRUE(typeIntoList("Theme", {"Down", "Return"}));
    EXPECT_TRUE(waitUntil([&] { return stored("Tarnwick.SelectedThemeID") != before; }))
        << "the theme did not change: " << before;
    EXPECT_TRUE(settingsOpen()) << "Return closed the Settings window";

    // The Startup card is above the fold again: the wheel brings it back.
    ASSERT_TRUE(mac.run("env", {"DISPLAY=" + display.name(), "xdotool", "mousemove", "760", "400", "click", "--repeat",
                                "10", "--delay", "50", "4"})
                    .succeeded());
    EXPECT_TRUE(typeIntoList("Startup preset", {"Escape"}));
    EXPECT_TRUE(settingsOpen()) << "Escape on an open list closed the Settings window";

    // Away from any picker or editor, Return is still the window's Done.
    auto done = drive({"click:Diagnostics", "wait:Logs", "keys:Return"});
    ASSERT_TRUE(done.succeeded()) << done.err;
    EXPECT_TRUE(waitUntil([&] { return !settingsOpen(); })) << "Return no longer closes Settings";
}

} // namespace
