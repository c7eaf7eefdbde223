// The Wyrlo Integrations page of the real application with a seeded grant for Mivorel and the
// stand-in Mivorel running, driven through the accessibility tree: "Apps with access" lists the
// grant, removing it empties the list and the provider's keyring item, and Mivorel's card then
// connects Mivorel again. The application runs from a signed copy of its bundle (hard links), as
// its grant store and Mivorel both check its signature.
#include "platform/codesign/CodeSigning.h"
#include "platform/workspace/Workspace.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/codesign/SignedBundles.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kProviderItem = "com.ovrin.Tarnwick.wyrlo.provider";
const std::string kMivorelItem = "com.ovrin.Mivorel.wyrlo.consumer";

std::vector<std::string> readLines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// `from` again at `to`: folders made, files hard-linked, links copied; no signature taken along.
void linkTree(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const auto target = to / fs::relative(it->path(), from);
        if (it->path().filename() == "_CodeSignature") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            fs::copy_symlink(it->path(), target);
        else if (it->is_directory())
            fs::create_directories(target);
        else
            fs::create_hard_link(it->path(), target);
    }
}

class WyrloIntegrationsPageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/with-services)";
        if (!std::filesystem::exists("/usr/bin/python3") ||
            !mac.run("/usr/bin/python3", {"-c", "import pyatspi"}).succeeded())
            GTEST_SKIP() << "python3-pyatspi is not installed";
        if (!fs::exists(mivorel / "Contents/Resources/wyrlo-peer.args"))
            GTEST_SKIP() << "the emulated Mac has no stand-in Mivorel";
        clearItems();
        linkTree(buildDir() / "Tarnwick.app", tarnwick);
        signWith(tarnwick, Signer::development);
        // The stand-in Mivorel talks to this copy.
        auto args = readLines(mivorel / "Contents/Resources/wyrlo-peer.args");
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--provider")
                args[i + 1] = tarnwick.string();
        std::string text;
        for (const auto& a : args)
            text += a + "\n";
        writeText(mivorel / "Contents/Resources/wyrlo-peer.args", text);
        signWith(mivorel, Signer::development);
    }
    void TearDown() override
    {
        if (HasFailure() && !display.name().empty()) {
            auto folder = buildDir() / "test-screenshots";
            std::filesystem::create_directories(folder);
            auto file =
                folder / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
            mac.run("env", {"DISPLAY=" + display.name(), (libexecDir() / "screencapture").string(), file.string()});
            std::cerr << "Screen at failure: " << file.string() << "\n";
            std::cerr << "Mivorel: " << ::testing::PrintToString(readLines(mac.dir() / "run/mivorel.log")) << "\n";
        }
        app.reset();
        mac.killApps();
        clearItems();
    }
    static void clearItems()
    {
        for (const auto& item : {kProviderItem, kMivorelItem})
            (void)std::system(("secret-tool clear service '" + item + "' account paired-integration >/dev/null 2>&1").c_str());
    }
    std::string providerItem()
    {
        return mac.run("secret-tool", {"lookup", "service", kProviderItem, "account", "paired-integration"}).out;
    }
    void start()
    {
        app = std::make_unique<Background>(std::vector<std::string>{(tarnwick / "Contents/MacOS/Tarnwick").string()},
                                           std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                                                              {"QT_QPA_PLATFORM", "xcb"},
                                                                              {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                                                              {"QT_ACCESSIBILITY", "1"}});
    }
    platform::ProcessResult drive(std::vector<std::string> steps)
    {
        std::vector<std::string> args{"DISPLAY=" + display.name(), "TARNWICK_PID=" + std::to_string(app->pid()),
                                      "/usr/bin/python3", TARNWICK_SETTINGS_DRIVER};
        args.insert(args.end(), steps.begin(), steps.end());
        return mac.run("env", args);
    }

    EmulatedMac mac;
    PrivateDisplay display;
    fs::path tarnwick = mac.systemRoot() / "Applications/Tarnwick.app";
    fs::path mivorel = mac.systemRoot() / "Applications/Mivorel.app";
    std::unique_ptr<Background> app;
};

TEST_F(WyrloIntegrationsPageEndToEnd, AppsWithAccessRemovesTheSeededGrantAndTheCardConnectsAgain)
{
    auto seeded = mac.run(libexecDir().string() + "/seed-grant",
                          {"mivorel", "com.ovrin.Mivorel",
                           "tarnwick.presets.read,tarnwick.presets.apply,tarnwick.presets.observe"});
    ASSERT_TRUE(seeded.succeeded()) << seeded.err;
    ASSERT_FALSE(providerItem().empty());
    auto launched = platform::Workspace::shared().openApplication(platform::Url::fileURL(mivorel, true));
    ASSERT_TRUE(launched) << launched.error().message();
    start();

    const std::string scopes = "Apply (switch to) a preset · Receive live updates when presets change · Read your "
                               "preset list and active preset";
    auto listed = drive({"press:Settings", "click:Wyrlo Integrations", "wait:Apps with access", "waitnear:Mivorel|Remove…",
                         "wait:Allowed", "wait:" + scopes});
    ASSERT_TRUE(listed.succeeded()) << listed.err << listed.out;
    const std::string before = providerItem();

    auto removed = drive({"pressnear:Mivorel|Remove…", "pressin:Remove “Mivorel”?|Remove",
                          "wait:No apps have access yet. Choose Tarnwick in another app’s integrations to connect."});
    ASSERT_TRUE(removed.succeeded()) << removed.err << removed.out;
    EXPECT_TRUE(waitUntil([&] { return providerItem() != before; }, 10s));
    // What is left of the item holds no grant: a fresh start of the list shows none.
    const std::string after = providerItem();
    EXPECT_LT(after.size(), before.size()) << after;

    auto connected = drive({"press:Mivorel, Available", "pressin:Mivorel|Connect", "wait:Mivorel, Access saved",
                            "waitnear:Mivorel|Remove…"});
    EXPECT_TRUE(connected.succeeded()) << connected.err << connected.out;
}

} // namespace
