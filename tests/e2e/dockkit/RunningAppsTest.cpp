// The Dock's running applications: entries in ~/Library/Caches/com.apple.dock/running count only
// while their process runs the bundle they name; malformed, stale and impostor entries are
// ignored, and applications with a persistent tile get no second one.
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

std::filesystem::path runningFolder(const EmulatedMac& mac)
{
    return mac.home() / "Library/Caches/com.apple.dock/running";
}

void announce(const EmulatedMac& mac, pid_t pid, const std::string& bundle, const std::string& identifier,
              const std::string& name, std::string fileName = {})
{
    nlohmann::json entry{{"pid", pid}, {"bundleURL", bundle}, {"bundleIdentifier", identifier}, {"name", name},
                         {"endpoint", "/nonexistent.sock"}};
    writeFile(runningFolder(mac) / (fileName.empty() ? std::to_string(pid) + ".json" : fileName), entry.dump());
}

std::vector<std::string> runningLabels(const EmulatedMac& mac)
{
    std::vector<std::string> labels;
    if (auto state = mac.dockState())
        for (const auto& app : state->runningApplications)
            labels.push_back(app.label + ":" + std::to_string(app.pid));
    return labels;
}

bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 200 && !condition(); ++i)
        std::this_thread::sleep_for(50ms);
    return condition();
}

TEST(DockRunningAppsTest, OnlyLiveProcessesOfTheNamedBundleShow)
{
    EmulatedMac mac;
    auto spotify = mac.launchApp("Spotify");
    auto slack = mac.launchApp("Slack");
    auto safari = mac.launchApp("Safari");
    const std::string spotifyURL = "file://" + mac.appPath("Spotify").string() + "/";
    const std::string slackURL = "file://" + mac.appPath("Slack").string() + "/";
    const std::string safariURL = "file://" + mac.appPath("Safari").string() + "/";

    std::filesystem::create_directories(runningFolder(mac));
    writeFile(runningFolder(mac) / "1.json", "{not json");
    writeFile(runningFolder(mac) / "2.json", R"({"pid": "2", "bundleURL": 3})");
    // A process that has ended, one that runs another bundle, and a file named for another pid.
    announce(mac, 999999, spotifyURL, "com.spotify.client", "Gone");
    announce(mac, slack.processIdentifier(), spotifyURL, "com.spotify.client", "Impostor");
    announce(mac, spotify.processIdentifier(), spotifyURL, "com.spotify.client", "Renamed", "12345.json");
    // Safari has a persistent tile already.
    announce(mac, safari.processIdentifier(), safariURL, "com.apple.Safari", "Safari");
    announce(mac, spotify.processIdentifier(), spotifyURL, "com.spotify.client", "Spotify");

    const std::vector<std::string> expected{"Spotify:" + std::to_string(spotify.processIdentifier())};
    EXPECT_TRUE(waitFor([&] { return runningLabels(mac) == expected; })) << ::testing::PrintToString(runningLabels(mac));

    // Announced and withdrawn while the Dock runs.
    announce(mac, slack.processIdentifier(), slackURL, "com.tinyspeck.slackmacgap", "Slack");
    EXPECT_TRUE(waitFor([&] { return runningLabels(mac).size() == 2; })) << ::testing::PrintToString(runningLabels(mac));
    std::filesystem::remove(runningFolder(mac) / (std::to_string(slack.processIdentifier()) + ".json"));
    EXPECT_TRUE(waitFor([&] { return runningLabels(mac) == expected; }));

    // A fresh Dock reads the folder at start.
    ASSERT_TRUE(mac.restartDock());
    EXPECT_TRUE(waitFor([&] { return runningLabels(mac) == expected; }));
}

} // namespace
