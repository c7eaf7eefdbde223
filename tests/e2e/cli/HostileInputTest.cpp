// Damaged Dock domains and hostile preset names, as a user meets them: the Dock keeps running,
// the tools say what they cannot read, and the terminal obeys nothing it is shown.
#include "cli/core/CommandLine.h"
#include "platform/plist/Plist.h"
#include "tests/cli/support/CliFixtures.h"
#include "tests/cli/support/PresetStore.h"
#include "tests/support/DamagedDockDomains.h"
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

// Preset names show their control characters escaped; printable text, emoji included, as it is.
TEST(HostileInput, ListShowsControlCharactersEscaped)
{
    EmulatedMac mac{{.startDock = false}};
    auto keys = testing::writeStore({{.name = std::string("\x1B]0;owned\x07\x1B[2J"), .order = 0},
                                     {.name = std::string("Work 🚀 Café\nnext\xC2\x9B"), .order = 1}});
    auto listed = mac.run(hostileInputCLI().string(), {"list"});
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_EQ(listed.out.find('\x1B'), std::string::npos);
    EXPECT_THAT(lines(listed.out),
                ElementsAre("Fetching presets...", "🎯 Available Presets:",
                            "- \\x1B]0;owned\\x07\\x1B[2J (ID: " + std::to_string(keys[0]) + ")",
                            "- Work 🚀 Café\\nnext\\u009B (ID: " + std::to_string(keys[1]) + ")"));
}

} // namespace
} // namespace tarnwick
