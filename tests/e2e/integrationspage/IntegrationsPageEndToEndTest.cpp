// The Integrations settings page, the Advanced page's command-line tool section and the Wyrlo
// Integrations page of the real application, in an emulated Mac with its own Xvfb, driven through
// the accessibility tree: deep links copied to the X clipboard (read back with xclip) and opened,
// the older Pelloray bridge with the stand-in Pelloray 5 running, and a Bash alias added and
// removed.
#include "core/pelloray/Pelloray5Records.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Workspace.h"
#include "tests/e2e/integrationspage/SettingsEndToEnd.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

// Strips whitespace from the end only, so "1\n" becomes "1" while leading blanks stay. An empty or
// all-blank text comes back empty.
std::string trimmed(std::string text)
{
    // The cast matters: std::isspace is undefined for a negative char, which a byte above 127 can
    // be where char is signed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

class IntegrationsPageEndToEnd : public SettingsEndToEnd {
protected:
    void SetUp() override
    {
        // No session bus is asked of the environment, because the base class starts a private one.
        // After a skip the test body does not run but TearDown does, with no application started.
        if (auto missing = missingServices(false); !missing.empty())
            GTEST_SKIP() << missing;
        if (!mac.run("xdotool", {"version"}).succeeded() || !mac.run("xclip", {"-version"}).succeeded())
            GTEST_SKIP() << "xdotool or xclip is not installed";
        writeFile(mac.dir() / "presets.json", R"([{"name": "Work", "apps": ["Safari", "Slack"]},
                                                  {"name": "Music", "apps": ["Music", "Spotify"]}])");
        // Seeding comes before start(), so the presets are already stored when Tarnwick launches.
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        std::istringstream lines(seeded.out);
        // Each output line is an id, blanks, then the name. The id ends at the first blank and
        // getline takes the rest, so a name with spaces stays whole: "abc My Work" gives
        // presetIds["My Work"] = "abc".
        for (std::string id, name; lines >> id && std::getline(lines >> std::ws, name);)
            presetIds[name] = id;
    }
    void TearDown() override
    {
        // Must come first: once the application has ended, its window is no longer on the screen
        // to be captured.
        keepScreenAtFailure();
        app.reset();
        endApplication(pelloray);
    }

    std::filesystem::path appExecutable() const { return buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }
    void start() { startTarnwick(appExecutable()); }
    // Runs the other driver, TARNWICK_ATSPI_DRIVER, with one command and one name. It reads
    // app->pid(), so start() must have run before.
    platform::ProcessResult mainWindow(const std::string& command, const std::string& name)
    {
        return mac.run("env", {"DISPLAY=" + display.name(), "TARNWICK_PID=" + std::to_string(app->pid()),
                               "/usr/bin/python3", (sourceDir() / TARNWICK_ATSPI_DRIVER).string(), command, name},
                       std::nullopt, EmulatedMac::kDriverTimeLimit);
    }
    std::string clipboard()
    {
        return mac.run("env", {"DISPLAY=" + display.name(), "xclip", "-o", "-selection", "clipboard"}).out;
    }
    // A tile without a label is listed by its kind, and an unreadable Dock state gives an empty
    // list.
    std::vector<std::string> dockLabels() const
    {
        std::vector<std::string> labels;
        if (auto state = mac.dockState())
            for (const auto& tile : state->tiles)
                labels.push_back(tile.label.value_or(tile.kind));
        return labels;
    }
    bool dockShows(const std::string& label) const
    {
        auto labels = dockLabels();
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
    // Any output other than "1", including none for a key that was never written, counts as false.
    // A false result therefore does not tell "off" from "absent".
    bool defaultsBool(const std::string& key)
    {
        return trimmed(mac.run("defaults", {"read", "com.ovrin.Tarnwick", key}).out) == "1";
    }
    // Gives nullopt both when the file is not there and when it does not decode, so a caller that
    // polls simply tries again.
    std::optional<Pelloray5Snapshot> pelloraySnapshot() const
    {
        const auto file =
            mac.home() / "Library/Group Containers/group.com.ovrin.zarnholt/Pelloray5/Tarnwick/v1/snapshot.json";
        if (!std::filesystem::exists(file))
            return std::nullopt;
        auto snapshot = decodePelloray5<Pelloray5Snapshot>(readFile(file));
        if (!snapshot)
            return std::nullopt;
        return *snapshot;
    }
    void startPelloray5()
    {
        auto started = platform::Workspace::shared().openApplication(
            platform::Url::fileURL(mac.systemRoot() / "Applications" / "Pelloray 5.app", true));
        ASSERT_TRUE(started) << started.error().message();
        // Kept before the wait below, so TearDown ends the application even if no snapshot ever
        // appears.
        pelloray = *started;
        // The first readable snapshot is the sign that Pelloray 5 is up; the tests start Tarnwick
        // after this.
        ASSERT_TRUE(waitUntil([&] { return pelloraySnapshot().has_value(); }, 20s));
    }

    std::optional<platform::RunningApplication> pelloray;
    // Preset name to id as seed-presets printed it, filled in SetUp. A repeated name would keep
    // the last id.
    std::map<std::string, std::string> presetIds;
};

TEST_F(IntegrationsPageEndToEnd, CopiedLinksReachTheClipboardAndSwitchTheDock)
{
    start();
    auto opened = drive({"press:Settings", "click:Integrations", "wait:Deep Links"});
    ASSERT_TRUE(opened.succeeded()) << opened.err << opened.out;

    // The pressed button is watched for its mark: the mark shows for two seconds, less than a walk
    // of the page may take on a loaded machine.
    auto copied = drive({"scrollto:Open App|Copy link for Open App",
                         "pressnear:Open App|Copy link for Open App|Copied link for Open App"});
    ASSERT_TRUE(copied.succeeded()) << copied.err;
    EXPECT_EQ(clipboard(), "tarnwick://open");
    // The mark goes after its two seconds.
    auto back = drive({"waitnear:Open App|Copy link for Open App"});
    EXPECT_TRUE(back.succeeded()) << back.err;

    auto music = drive({"scrollto:Music|Copy link for Music", "pressnear:Music|Copy link for Music"});
    ASSERT_TRUE(music.succeeded()) << music.err;
    std::string musicID = presetIds.at("Music");
    // The link carries the id in upper case, so the seeded id is converted before comparing.
    std::transform(musicID.begin(), musicID.end(), musicID.begin(), [](unsigned char c) { return std::toupper(c); });
    ASSERT_TRUE(waitUntil([&] { return clipboard() == "tarnwick://switch?id=" + musicID; }, 60s)) << clipboard();

    // The copied link, opened with Tarnwick, switches the Dock.
    const auto before = std::chrono::steady_clock::now();
    // The link goes as an argument to a second run of the executable. mac.run returns its exit
    // status, so this second process has to end by itself while the first keeps running.
    auto second = mac.run(appExecutable().string(), {clipboard()});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    ASSERT_TRUE(mac.waitForDockStartedAfter(before, 90s));
    EXPECT_TRUE(waitUntil([&] { return dockShows("Spotify"); }, 60s));
    // dockShows is also false when no Dock state can be read, so this comes after the wait for
    // Spotify.
    EXPECT_FALSE(dockShows("Safari"));

    // A preset made meanwhile gets its row and raises the count.
    auto counted = drive({"wait:2 presets"});
    EXPECT_TRUE(counted.succeeded()) << counted.err;
    auto created = mainWindow("create", "Focus & Flow");
    ASSERT_TRUE(created.succeeded()) << created.err << created.out;
    // The two seeded presets and the new one make three.
    auto row = drive({"wait:3 presets", "scrollto:Focus & Flow|Copy link for Focus & Flow"});
    EXPECT_TRUE(row.succeeded()) << row.err;
}

TEST_F(IntegrationsPageEndToEnd, TheOlderBridgeControlsTheRunningPelloray5)
{
    startPelloray5();
    start();
    auto opened = drive({"press:Settings", "click:Integrations", "wait:Pelloray"});
    ASSERT_TRUE(opened.succeeded()) << opened.err << opened.out;
    // Pressed as a screen reader would: the switch's action is a click, so the page turns it on.
    auto enabled = drive({"press:Enable Integration", "wait:Status: Connected", "wait:3 dock(s) available"});
    ASSERT_TRUE(enabled.succeeded()) << enabled.err << enabled.out;
    EXPECT_TRUE(waitUntil([&] { return defaultsBool("integrateWithPelloray"); }, 10s));

    // The stand-in starts with Work shown, Media hidden and Archive hidden and disabled (which no
    // request changes).
    auto visibility = [&] {
        // Without a snapshot the map stays empty and equals none of the expected states, so the
        // waits below go on.
        std::map<std::string, bool> shown;
        if (auto snapshot = pelloraySnapshot())
            for (const auto& dock : snapshot->docks)
                shown[dock.name] = dock.isVisible;
        return shown;
    };
    using Visibility = std::map<std::string, bool>;
    // The starting state is checked first, as Show All is proved by Media turning true and Hide
    // All by Media and Work turning false.
    ASSERT_EQ(visibility(), (Visibility{{"Archive", false}, {"Media", false}, {"Work", true}}));
    auto shown = drive({"press:Show All Docks"});
    ASSERT_TRUE(shown.succeeded()) << shown.err;
    ASSERT_TRUE(waitUntil([&] { return visibility() == Visibility{{"Archive", false}, {"Media", true}, {"Work", true}}; },
                          20s))
        << ::testing::PrintToString(visibility());
    auto hidden = drive({"press:Hide All Docks"});
    ASSERT_TRUE(hidden.succeeded()) << hidden.err;
    EXPECT_TRUE(waitUntil([&] { return visibility() == Visibility{{"Archive", false}, {"Media", false}, {"Work", false}}; },
                          20s))
        << ::testing::PrintToString(visibility());
}

TEST_F(IntegrationsPageEndToEnd, UseThisBridgeInsteadTurnsWyrloOff)
{
    // Written before start(), so Tarnwick launches with Wyrlo already chosen.
    ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "pellorayWyrloEnabled", "-bool", "true"}).succeeded());
    // Wyrlo stays chosen only while Tarnwick holds saved access; Pelloray need not know the grant.
    auto seeded = mac.run(libexecDir().string() + "/seed-grant",
                          {"pelloray", "com.ovrinstudio.Pelloray", "pelloray.docks.read", "--consumer-only"});
    ASSERT_TRUE(seeded.succeeded()) << seeded.err;
    startPelloray5();
    start();
    // The steps run in order: the page must first show Wyrlo in control, or its later absence
    // would prove nothing.
    auto used = drive({"press:Settings", "click:Integrations", "wait:Controlled through Wyrlo",
                       "press:Use This Bridge Instead", "wait:Enable Integration", "gone:Controlled through Wyrlo"});
    ASSERT_TRUE(used.succeeded()) << used.err << used.out;
    // Both keys are tested in one condition, so the wait ends when the bridge is on and Wyrlo is
    // off at the same time.
    EXPECT_TRUE(waitUntil([&] { return defaultsBool("integrateWithPelloray") && !defaultsBool("pellorayWyrloEnabled"); },
                          10s));
}

TEST_F(IntegrationsPageEndToEnd, BashAliasIsAddedAndRemoved)
{
    const auto bashrc = mac.home() / ".bashrc";
    const std::string original = "export EDITOR=vi\n";
    // The file has content before the alias is added, so the test can tell whether the user's own
    // lines survive.
    writeFile(bashrc, original);
    start();
    auto added = drive({"press:Settings", "click:Advanced", "scrollto:Bash|Add alias for Bash", "pressnear:Bash|Add alias for Bash",
                        "wait:Alias added to Bash. Run 'source ~/.bashrc' or restart your terminal."});
    ASSERT_TRUE(added.succeeded()) << added.err << added.out;
    const std::string written = readFile(bashrc);
    // The alias is matched in two pieces because the path between them depends on the build
    // folder.
    EXPECT_NE(written.find("# Tarnwick CLI alias\nalias tarnwick=\""), std::string::npos) << written;
    EXPECT_NE(written.find("/Tarnwick.app/Contents/MacOS/TarnwickCLI\"\n"), std::string::npos) << written;
    // rfind with position 0 can match only at the start, so this checks that the original text is
    // still the beginning of the file.
    EXPECT_EQ(written.rfind(original, 0), 0u) << written;

    // The success message is dismissed first, then the row's button must turn back from Remove to
    // Add.
    auto removed = drive({"pressin:Success|OK", "pressnear:Bash|Remove alias for Bash", "waitnear:Bash|Add alias for Bash"});
    ASSERT_TRUE(removed.succeeded()) << removed.err << removed.out;
    // The whole file must equal the original, so a leftover comment line or blank line would fail
    // here.
    EXPECT_TRUE(waitUntil([&] { return readFile(bashrc) == original; }, 10s)) << readFile(bashrc);
}

} // namespace
