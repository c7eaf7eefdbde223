// Damaged Dock domains and hostile preset names, as a user meets them: the Dock keeps running,
// the tools say what they cannot read, and the terminal obeys nothing it is shown.
#include "cli/core/CommandLine.h"
#include "platform/plist/Plist.h"
#include "tests/cli/support/CliFixtures.h"
#include "tests/cli/support/PresetStore.h"
#include "tests/support/DamagedDockDomains.h"
#include "tests/support/NameSpellings.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::EmulatedMac;
using testing::lines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

fs::path hostileInputCLI() { return testing::buildDir() / "Tarnwick.app" / "Contents" / "MacOS" / "TarnwickCLI"; }

TEST(HostileInput, ADamagedDockDomainIsReportedAndTheDockKeepsRunning)
{
    EmulatedMac mac;
    for (const auto& [what, bytes] : testing::hostile::damagedDockDomains(mac.appURL("Safari"))) {
        SCOPED_TRACE(what);
        for (const auto& e : fs::directory_iterator(mac.dockPreferencesFile().parent_path()))
            if (e.path().filename().string().starts_with("com.apple.dock.plist.corrupt-"))
                fs::remove(e.path());
        testing::writeFile(mac.dockPreferencesFile(), bytes);

        // The Dock reads it, shows an empty Dock and stays up.
        auto state = mac.restartDock();
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->tiles.empty());
        EXPECT_EQ(::kill(state->pid, 0), 0);
        EXPECT_EQ(mac.dockState()->pid, state->pid) << "the Dock restarted";

        auto read = mac.run("defaults", {"read", "com.apple.dock"});
        EXPECT_EQ(read.exitStatus, 1);
        EXPECT_THAT(read.err, HasSubstr("com.apple.dock.plist is damaged"));

        // get-apps says it could not read the Dock and fails, as `list` does for a store it cannot
        // read: a Dock it cannot read is never reported as one without applications.
        auto apps = mac.run(hostileInputCLI().string(), {"get-apps"});
        EXPECT_EQ(apps.exitStatus, kExitStoreUnreadable);
        const auto shown = lines(apps.out);
        ASSERT_EQ(shown.size(), 3u) << apps.out;
        EXPECT_EQ(shown[0], "Getting current Dock apps...");
        EXPECT_THAT(shown[1], StartsWith("AppleScript error: {NSAppleScriptErrorMessage = \"Preferences file "));
        EXPECT_THAT(shown[1], HasSubstr("is damaged"));
        EXPECT_EQ(shown[2], "❌ The Dock's preferences could not be read.");

        // The next write keeps the damaged file aside.
        ASSERT_TRUE(mac.run("defaults", {"write", "com.apple.dock", "orientation", "-string", "left"}).succeeded());
        int kept = 0;
        for (const auto& e : fs::directory_iterator(mac.dockPreferencesFile().parent_path()))
            if (e.path().filename().string().starts_with("com.apple.dock.plist.corrupt-"))
                kept += testing::readFile(e.path()) == bytes;
        EXPECT_EQ(kept, 1);
    }
}

// Preset names show their control characters written out; printable text, emoji included, as it is.
TEST(HostileInput, ListShowsControlCharactersWrittenOut)
{
    EmulatedMac mac{{.startDock = false}};
    auto keys = testing::writeStore({{.name = std::string("\x1B]0;owned\x07\x1B[2J"), .order = 0},
                                     {.name = std::string("Work 🚀 Café\nnext\xC2\x9B"), .order = 1}});
    auto listed = mac.run(hostileInputCLI().string(), {"list"});
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_EQ(listed.out.find('\x1B'), std::string::npos);
    EXPECT_THAT(lines(listed.out),
                ElementsAre("Fetching presets...", "🎯 Available Presets:",
                            "- \\u001B]0;owned\\u0007\\u001B[2J (ID: " + std::to_string(keys[0]) + ")",
                            "- Work 🚀 Café\\u000Anext\\u009B (ID: " + std::to_string(keys[1]) + ")"));
}

// The names table through the tool: `list` prints each name as every place spells it, and
// `apply --name` takes that spelling back (here each preset is empty, so a name found ends in
// "Preset is empty", one not found in "not found or is ambiguous"), and the name as stored too.
TEST(HostileInput, TheToolPrintsNamesAsSpelledEverywhereAndTakesThemBack)
{
    EmulatedMac mac{{.startDock = false}};
    const auto& table = testing::nameSpellings();
    std::vector<testing::StoredPreset> presets;
    for (std::size_t i = 0; i < table.size(); ++i)
        presets.push_back({.name = table[i].stored, .apps = "[]", .order = static_cast<std::int16_t>(i)});
    const auto keys = testing::writeStore(presets);
    const auto listed = lines(mac.run(hostileInputCLI().string(), {"list"}).out);
    ASSERT_EQ(listed.size(), 2 + table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].spelled);
        EXPECT_EQ(listed[2 + i], "- " + table[i].spelled + " (ID: " + std::to_string(keys[i]) + ")");
        auto applied = mac.run(hostileInputCLI().string(), {"apply", "-n", table[i].spelled});
        EXPECT_THAT(lines(applied.out),
                    ElementsAre("Applying preset: " + table[i].spelled, "❌ Preset is empty. Nothing to apply."));
        // The name as stored is taken too; the line before says what was typed, written out.
        applied = mac.run(hostileInputCLI().string(), {"apply", "-n", table[i].stored});
        EXPECT_THAT(lines(applied.out), ElementsAre(::testing::StartsWith("Applying preset: "),
                                                    "❌ Preset is empty. Nothing to apply."));
    }
}

// A spelling names one preset or none: where it is one preset's spelling and another's name as
// stored, the tool refuses rather than choose.
TEST(HostileInput, ASpellingThatNamesTwoPresetsIsRefused)
{
    EmulatedMac mac{{.startDock = false}};
    testing::writeStore({{.name = std::string("a\u202Eb"), .apps = "[]", .order = 0},
                         {.name = std::string("a\\u202Eb"), .apps = "[]", .order = 1}});
    EXPECT_THAT(lines(mac.run(hostileInputCLI().string(), {"list"}).out),
                ElementsAre("Fetching presets...", "🎯 Available Presets:", ::testing::StartsWith("- a\\u202Eb (ID: "),
                            ::testing::StartsWith("- a\\\\u202Eb (ID: ")));
    auto twice = mac.run(hostileInputCLI().string(), {"apply", "-n", "a\\u202Eb"});
    EXPECT_EQ(twice.exitStatus, kExitUsage);
    EXPECT_THAT(twice.out, HasSubstr("not found or is ambiguous"));
    auto once = mac.run(hostileInputCLI().string(), {"apply", "-n", "a\\\\u202Eb"});
    EXPECT_THAT(once.out, HasSubstr("Preset is empty"));
}

} // namespace
} // namespace tarnwick
