// The application itself with the Mivorel the emulated Mac installs: given a saved grant, the
// stand-in reconnects by itself, resolves Tarnwick's port through URL messages and follows the
// presets of the real store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kRealApplicationItems{"com.ovrin.Tarnwick.wyrlo.provider", "com.ovrin.Mivorel.wyrlo.consumer"};

void clearItems()
{
    for (const auto& item : kRealApplicationItems)
        (void)std::system(("secret-tool clear service '" + item + "' account paired-integration >/dev/null 2>&1").c_str());
}

std::vector<std::string> lines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool hasLine(const fs::path& file, const std::string& prefix)
{
    for (const auto& line : lines(file))
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(RealApplication, TheInstalledMivorelWithASavedGrantFollowsTarnwicksPresets)
{
    // A session bus and keyring of this test's own, for the grant it seeds.
    PrivateDesktopSession session{""};
    clearItems();
    EmulatedMac mac;
    writeFile(mac.dir() / "presets.json",
              R"([{"name": "Work", "apps": ["Safari", "Slack"]}, {"name": "Music", "apps": ["Music", "Spotify"]}])");
    ASSERT_TRUE(mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()}).succeeded());
    auto seeded = mac.run((libexecDir() / "seed-grant").string(),
                          {"mivorel", "com.ovrin.Mivorel", "tarnwick.presets.read,tarnwick.presets.observe"});
    ASSERT_TRUE(seeded.succeeded()) << seeded.err;
    const std::string grant = seeded.out.substr(0, 36);

    Background app({(buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string()});
    const auto mivorel = mac.systemRoot() / "Applications/Mivorel.app/Contents/MacOS/Mivorel";
    const auto log = mac.runDir() / "mivorel.log";
    const auto state = mac.home() / "Library/Caches/com.ovrin.Mivorel/stand-in-state.json";
    // Started before Tarnwick serves, the stand-in's connection fails and it ends; it is started
    // again until it follows.
    std::unique_ptr<Background> stand;
    const bool following = waitUntil(
        [&] {
            if (hasLine(log, "observing revision="))
                return true;
            if (!stand || hasLine(log, "error=")) {
                fs::remove(log);
                stand = std::make_unique<Background>(std::vector<std::string>{mivorel.string()});
            }
            return false;
        },
        90s);
    ASSERT_TRUE(following) << ::testing::PrintToString(lines(log));
    EXPECT_TRUE(hasLine(log, "grant=" + grant + " scopes=tarnwick.presets.observe,tarnwick.presets.read"));
    std::ifstream in(state);
    auto seen = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(seen.is_discarded());
    EXPECT_EQ(seen["presets"], nlohmann::json({"Work", "Music"}));
    EXPECT_EQ(seen["grant"], grant);
    stand.reset();
    clearItems();
}

} // namespace
