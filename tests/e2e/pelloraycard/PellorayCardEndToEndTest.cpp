// The Pelloray cards of the real application read through the accessibility tree: Pelloray 5 (the
// stand-in, signed, with Wyrlo) is ready to connect, Pelloray 4 (the emulated Mac's copy from
// before Wyrlo) needs an update; Connect in Pelloray 5's details asks the stand-in, which approves,
// and the grant lands in the keyring item; "Manage" → "Forget Connection…" → "Forget" takes it
// back out and turns the Wyrlo connection off.
#include "platform/codesign/CodeSigning.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Json.h"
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

const std::string kConsumerItem = "com.ovrin.Tarnwick.wyrlo.consumer";
const std::string kPellorayItem = "com.ovrinstudio.Pelloray.wyrlo.provider";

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

class PellorayCardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/with-services)";
        if (!fs::exists("/usr/bin/python3") || !mac.run("/usr/bin/python3", {"-c", "import pyatspi"}).succeeded())
            GTEST_SKIP() << "python3-pyatspi is not installed";
        clearItems();
        linkTree(buildDir() / "Tarnwick.app", tarnwick);
        signWith(tarnwick, Signer::development);
        writeText(mac.dir() / "docks.json",
                  R"([{"id": "0a0a0a0a-0000-4000-8000-000000000001", "name": "Left", "isVisible": true},
                      {"id": "0a0a0a0a-0000-4000-8000-000000000002", "name": "Right", "isVisible": true},
                      {"id": "0a0a0a0a-0000-4000-8000-000000000003", "name": "Top", "isVisible": true}])");
    }
    // The whole screen into build/<folder>/<name>.png.
    fs::path capture(const std::string& folder, const std::string& name)
    {
        auto file = buildDir() / folder / (name + ".png");
        fs::create_directories(file.parent_path());
        mac.run("env", {"DISPLAY=" + display.name(), (libexecDir() / "screencapture").string(), file.string()});
        return file;
    }
    void TearDown() override
    {
        if (HasFailure() && !display.name().empty()) {
            auto file = capture("test-screenshots", ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::cerr << "Screen at failure: " << file.string() << "\n";
            std::cerr << "Pelloray: " << ::testing::PrintToString(readLines(mac.dir() / "pelloray.log")) << "\n";
        }
        app.reset();
        if (pelloray) {
            pelloray->terminate();
            if (!pelloray->waitUntilTerminated(5s))
                pelloray->forceTerminate();
            pelloray->waitUntilTerminated(5s);
        }
        mac.killApps();
        clearItems();
    }
    static void clearItems()
    {
        for (const auto& item : {kConsumerItem, kPellorayItem})
            (void)std::system(("secret-tool clear service '" + item + "' account paired-integration >/dev/null 2>&1").c_str());
    }
    std::string consumerItem()
    {
        return mac.run("secret-tool", {"lookup", "service", kConsumerItem, "account", "paired-integration"}).out;
    }
    // The grants in Tarnwick's keyring item (none without the item); -1 for an unreadable item.
    int consumerGrants()
    {
        const auto text = consumerItem();
        if (text.empty())
            return 0;
        auto archive = platform::json::parse(text);
        if (!archive || !archive->is_object() || !archive->contains("records") || !(*archive)["records"].is_array())
            return -1;
        return static_cast<int>((*archive)["records"].size());
    }
    void startPelloray()
    {
        ScopedEnv docks("PELLORAY_DOCKS", (mac.dir() / "docks.json").string());
        ScopedEnv log("PELLORAY_LOG", (mac.dir() / "pelloray.log").string());
        auto launched = platform::Workspace::shared().openApplication(
            platform::Url::fileURL(mac.systemRoot() / "Applications/Pelloray 5.app", true));
        ASSERT_TRUE(launched) << launched.error().message();
        pelloray = *launched;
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
    bool wyrloEnabled()
    {
        platform::UserDefaults standard("com.ovrin.Tarnwick");
        standard.synchronize();
        return standard.boolForKey("pellorayWyrloEnabled");
    }

    EmulatedMac mac;
    PrivateDisplay display;
    fs::path tarnwick = mac.systemRoot() / "Applications/Tarnwick.app";
    std::unique_ptr<Background> app;
    std::optional<platform::RunningApplication> pelloray;
};

TEST_F(PellorayCardEndToEnd, ConnectAndForgetPelloray5)
{
    startPelloray();
    start();
    const std::string ready = "Pelloray 5, Ready to connect. View integration details";
    const std::string update = "Pelloray 4, Update available. View integration details";
    // Both copies have their card, Pelloray 5's first; the copy from before Wyrlo is offered its update.
    auto shown = drive({"press:Settings", "click:Wyrlo Integrations", "wait:" + ready, "wait:" + update, "press:" + update,
                        "waitnear:Close integration details|Update Pelloray",
                        "pressin:Pelloray 4|Close integration details", "gone:Update Pelloray"});
    ASSERT_TRUE(shown.succeeded()) << shown.err << shown.out;
    capture("screenshots", "pelloray-cards");

    auto connected = drive({"press:" + ready, "pressin:Pelloray 5|Connect", "wait:3 docks available in your presets",
                            "wait:Connected"});
    ASSERT_TRUE(connected.succeeded()) << connected.err << connected.out;
    EXPECT_TRUE(waitUntil([&] { return consumerGrants() == 1; }, 10s)) << consumerItem();
    EXPECT_TRUE(waitUntil([&] { return wyrloEnabled(); }, 10s));

    auto forgotten = drive({"clickcontrol:Manage", "choose:Forget Connection…", "pressin:Forget this connection?|Forget",
                            "wait:" + ready});
    ASSERT_TRUE(forgotten.succeeded()) << forgotten.err << forgotten.out;
    EXPECT_TRUE(waitUntil([&] { return consumerGrants() == 0; }, 10s)) << consumerItem();
    EXPECT_TRUE(waitUntil([&] { return !wyrloEnabled(); }, 10s));
}

} // namespace
