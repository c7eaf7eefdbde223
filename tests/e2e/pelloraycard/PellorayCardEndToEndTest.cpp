// The Pelloray cards of the real application read through the accessibility tree: Pelloray 5 (the
// stand-in, signed, with Wyrlo) is ready to connect, Pelloray 4 (the emulated Mac's copy from
// before Wyrlo) needs an update; Connect in Pelloray 5's details asks the stand-in, which approves,
// and the grant lands in the keyring item; "Manage" → "Forget Connection…" → "Forget" takes it
// back out and turns the Wyrlo connection off. Everything is done as a screen reader does it:
// each settings category is chosen by its press or toggle action, "Manage" and its menu item are
// pressed through their actions, and the confirmation shows its title and message in itself (the
// screen at that moment goes to build/screenshots/pelloray-forget-confirmation.png).
#include "platform/codesign/CodeSigning.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "platform/workspace/Workspace.h"
#include "tests/e2e/integrationspage/SettingsEndToEnd.h"
#include "tests/support/codesign/SignedBundles.h"

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kConsumerItem = "com.ovrin.Tarnwick.wyrlo.consumer";
const std::string kPellorayItem = "com.ovrinstudio.Pelloray.wyrlo.provider";

class PellorayCardEndToEnd : public SettingsEndToEnd {
protected:
    void SetUp() override
    {
        if (auto missing = missingServices(true); !missing.empty())
            GTEST_SKIP() << missing;
        clearItems();
        linkTree(buildDir() / "Tarnwick.app", tarnwick);
        signWith(tarnwick, Signer::development);
        writeText(mac.dir() / "docks.json",
                  R"([{"id": "0a0a0a0a-0000-4000-8000-000000000001", "name": "Left", "isVisible": true},
                      {"id": "0a0a0a0a-0000-4000-8000-000000000002", "name": "Right", "isVisible": true},
                      {"id": "0a0a0a0a-0000-4000-8000-000000000003", "name": "Top", "isVisible": true}])");
    }
    void TearDown() override
    {
        if (keepScreenAtFailure())
            std::cerr << "Pelloray: " << ::testing::PrintToString(readLines(mac.dir() / "pelloray.log")) << "\n";
        app.reset();
        endApplication(pelloray);
        mac.killApps();
        clearItems();
    }
    static void clearItems() { clearKeyringItems({kConsumerItem, kPellorayItem}); }
    std::string consumerItem() { return keyringItem(kConsumerItem); }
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
    void start() { startTarnwick(tarnwick / "Contents/MacOS/Tarnwick"); }
    bool wyrloEnabled()
    {
        platform::UserDefaults standard("com.ovrin.Tarnwick");
        standard.synchronize();
        return standard.boolForKey("pellorayWyrloEnabled");
    }

    fs::path tarnwick = mac.systemRoot() / "Applications/Tarnwick.app";
    std::optional<platform::RunningApplication> pelloray;
};

TEST_F(PellorayCardEndToEnd, ConnectAndForgetPelloray5)
{
    startPelloray();
    start();
    const std::string ready = "Pelloray 5, Ready to connect. View integration details";
    const std::string update = "Pelloray 4, Update available. View integration details";
    // Both copies have their card, Pelloray 5's first; the copy from before Wyrlo is offered its update.
    // Every category through the sidebar's accessible actions, each waiting for its own page.
    const std::vector<std::pair<std::string, std::string>> categories{
        {"press:Presets & Switching", "Choose what Tarnwick does before, during, and after you switch presets."},
        {"toggle:Hotkeys", "Assign keyboard shortcuts to presets and Tarnwick actions."},
        {"press:Integrations", "Connect Tarnwick with other apps that extend what your presets can control."},
        {"toggle:Lock Dock", "Keep the macOS dock attached to one display when you use multiple monitors."},
        {"press:Advanced", "Low-level Tarnwick tools and troubleshooting options."},
        {"toggle:Diagnostics", "Export what Tarnwick support needs to understand a problem on your Mac."},
        {"press:Backup & Restore", "Export a backup of your presets or import presets from a backup file."},
        {"toggle:Updates", "Check your installed version and look for newer releases."},
        {"press:General", "Choose how Tarnwick launches, appears, and feels across the app."},
        {"toggle:Wyrlo Integrations", "Your apps, working together. Choose an integration to get started."},
    };
    std::vector<std::string> steps{"press:Settings"};
    for (const auto& [step, page] : categories) {
        steps.push_back(step);
        steps.push_back("wait:" + page);
    }
    auto selected = drive(steps);
    ASSERT_TRUE(selected.succeeded()) << selected.err << selected.out;

    auto shown = drive({"wait:" + ready, "wait:" + update, "press:" + update,
                        "waitnear:Close integration details|Update Pelloray",
                        "pressin:Pelloray 4|Close integration details", "gone:Update Pelloray"});
    ASSERT_TRUE(shown.succeeded()) << shown.err << shown.out;
    capture("screenshots", "pelloray-cards");

    auto connected = drive({"press:" + ready, "pressin:Pelloray 5|Connect", "wait:3 docks available in your presets",
                            "wait:Connected"});
    ASSERT_TRUE(connected.succeeded()) << connected.err << connected.out;
    EXPECT_TRUE(waitUntil([&] { return consumerGrants() == 1; }, 10s)) << consumerItem();
    EXPECT_TRUE(waitUntil([&] { return wyrloEnabled(); }, 10s));

    const std::string question = "Forget this connection?";
    auto asked = drive({"press:Manage", "pressmenu:Forget Connection…", "label:" + question + "|" + question,
                        "label:" + question +
                            "|Tarnwick will stop using this connection. You can also remove Tarnwick's access in Pelloray."});
    ASSERT_TRUE(asked.succeeded()) << asked.err << asked.out;
    capture("screenshots", "pelloray-forget-confirmation");
    auto forgotten = drive({"pressin:" + question + "|Forget", "wait:" + ready});
    ASSERT_TRUE(forgotten.succeeded()) << forgotten.err << forgotten.out;
    EXPECT_TRUE(waitUntil([&] { return consumerGrants() == 0; }, 10s)) << consumerItem();
    EXPECT_TRUE(waitUntil([&] { return !wyrloEnabled(); }, 10s));
}

} // namespace
