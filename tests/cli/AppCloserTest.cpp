// Closing the applications that are not in an applied preset: which running applications may be
// asked to quit, which are always kept, and what the user reads.
#include "cli/core/TarnwickCoreBridge.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Url.h"
#include "tests/cli/support/CliFixtures.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace tarnwick {
namespace {

using platform::PlistArray;
using platform::PlistValue;
using platform::RunningApplication;
using testing::EmulatedMac;
using ::testing::ElementsAre;

class AppCloser : public ::testing::Test {
protected:
    AppCloser()
    {
        const auto apps = mac.systemRoot() / "Applications";
        testing::makeAppBundle(apps, "Web App", "com.apple.Safari.WebApp.5F3A");
        testing::makeAppBundle(apps, "Tarnwick", "com.ovrin.Tarnwick");
        testing::makeAppBundle(apps, "Dock Helper", "com.ovrin.TarnwickDockHelper");
    }

    std::vector<RunningApplication> launch(const std::vector<std::string>& names)
    {
        std::vector<RunningApplication> running;
        for (const auto& name : names)
            running.push_back(mac.launchApp(name));
        return running;
    }

    void setSettings(bool closeOtherApps, const std::vector<std::string>& excluded)
    {
        auto defaults = platform::UserDefaults::standard();
        defaults.set("closeOtherApps", PlistValue(closeOtherApps));
        PlistArray list;
        for (const auto& path : excluded)
            list.emplace_back(path);
        defaults.set("excludedApps", PlistValue(list));
    }

    std::vector<std::string> close(const std::vector<std::string>& presetApps, const std::vector<RunningApplication>& running)
    {
        std::ostringstream out;
        TarnwickCoreBridge(out).closeAppsNotInPreset(presetApps, running);
        return testing::lines(out.str());
    }

    // The applications that received SIGTERM, once each of `expected` has.
    std::vector<std::string> terminated(const std::vector<RunningApplication>& running, std::size_t expected)
    {
        for (const auto& app : running)
            app.waitUntilTerminated(std::chrono::milliseconds(expected ? 200 : 0));
        std::vector<std::string> names;
        for (const auto& app : running)
            if (app.isTerminated())
                names.push_back(app.localizedName());
        return names;
    }

    EmulatedMac mac{EmulatedMac::Options{.startDock = false}};
};

TEST_F(AppCloser, ClosesOnlyApplicationsThatMayBeClosed)
{
    const auto spotify = mac.appPath("Spotify").string();
    const auto chrome = mac.appPath("Google Chrome");
    // Excluded paths count after standardisation: a closing "/" and "." components.
    setSettings(true, {spotify + "/", (chrome.parent_path() / "." / chrome.filename()).string()});

    auto running = launch({"Safari", "Notes", "Mail", "Terminal", "Rectangle", "Slack", "Spotify", "Google Chrome",
                           "Web App", "Tarnwick", "Dock Helper"});
    const std::vector<std::string> preset = {mac.appURL("Notes"), "tarnwick-spacer-1", mac.appURL("Google Chrome"),
                                             "tarnwick-small-spacer-2", "not a URL"};

    // Every "Keeping" line comes before the first "Closing" line.
    EXPECT_THAT(close(preset, running), ElementsAre("", "Closing applications not in preset...",
                                                    "  - Keeping 'Spotify' (in exclusion list)",
                                                    // Excluded and in the preset: the exclusion speaks first.
                                                    "  - Keeping 'Google Chrome' (in exclusion list)",
                                                    "  - Closing 'Safari'",  // an everyday Apple application
                                                    "  - Closing 'Slack'",
                                                    "  - Closing 'Web App'", // Safari web applications are the user's
                                                    "Closed 3 application(s)."));
    // Never asked: Notes (in the preset), Mail ("com.apple.mail" is not "com.apple.Mail"),
    // Terminal (Apple's, not an everyday one), Rectangle (an accessory), the product's own.
    EXPECT_THAT(terminated(running, 3), ElementsAre("Safari", "Slack", "Web App"));
}

TEST_F(AppCloser, NothingToCloseAndSettingOff)
{
    auto running = launch({"Slack", "Notes"});
    const std::vector<std::string> preset = {mac.appURL("Slack"), mac.appURL("Notes")};

    setSettings(true, {});
    EXPECT_THAT(close(preset, running),
                ElementsAre("", "Closing applications not in preset...", "No applications needed to be closed."));

    setSettings(false, {});
    EXPECT_THAT(close({}, running), ElementsAre());
    EXPECT_THAT(terminated(running, 0), ElementsAre());
}

// Compared against a list that names no application every running one would be "not in the
// preset": nothing is closed instead. Folders and files kept in the list are no applications.
TEST_F(AppCloser, APresetThatNamesNoApplicationClosesNothing)
{
    auto running = launch({"Slack", "Spotify", "Safari"});
    setSettings(true, {});
    const struct {
        const char* name;
        std::vector<std::string> preset;
    } cases[] = {
        {"empty", {}},
        {"only spacers", {"tarnwick-spacer-1", "tarnwick-small-spacer-2"}},
        {"nothing that reads as a URL", {"not a URL", ""}},
        {"only a folder and a file", {"file://" + (mac.home() / "Downloads").string() + "/",
                                      "file://" + (mac.home() / "notes.txt").string(), "tarnwick-spacer-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(close(c.preset, running),
                    ElementsAre("", "Skipping app closure - the preset lists no applications"));
    }
    EXPECT_THAT(terminated(running, 0), ElementsAre());
}

// Preset entries name applications by URL, sometimes encoded twice over.
TEST_F(AppCloser, PresetEntriesMatchRunningBundlesWhateverTheirEncoding)
{
    auto running = launch({"Visual Studio Code", "Google Chrome"});
    setSettings(true, {});
    const auto code = mac.appPath("Visual Studio Code").string();
    std::string twice = "file://" + code + "/";
    for (std::size_t at = twice.find(' '); at != std::string::npos; at = twice.find(' ', at))
        twice.replace(at, 1, "%2520");
    const std::vector<std::string> preset = {twice, "file://" + platform::Url::fileURL(mac.appPath("Google Chrome"), true).percentEncodedPath()};

    EXPECT_THAT(close(preset, running),
                ElementsAre("", "Closing applications not in preset...", "No applications needed to be closed."));
}

} // namespace
} // namespace tarnwick
