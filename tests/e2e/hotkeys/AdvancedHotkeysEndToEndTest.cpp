// The real application in an emulated Mac, on an Xvfb of the test's own: the leader key, a key
// sequence and a double tap of left Shift, stored before launch, switch the stand-in Dock when
// typed with xdotool right after launch; a tap of right Shift counts for right Shift only.
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "tests/e2e/hotkeys/HotkeysEndToEnd.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using platform::Uuid;

// The application's console, as it printed it so far.
class AppConsole {
public:
    explicit AppConsole(std::string file) : file_(std::move(file)) {}
    std::size_t count(const std::string& prefix) const
    {
        std::istringstream lines(readFile(file_));
        std::size_t n = 0;
        for (std::string line; std::getline(lines, line);)
            n += line.starts_with(prefix) ? 1 : 0;
        return n;
    }
    // Waits until `prefix` has begun `n` lines.
    bool waitFor(const std::string& prefix, std::size_t n = 1) const
    {
        return waitUntil([&] { return count(prefix) >= n; });
    }
    std::string text() const { return readFile(file_); }

private:
    std::string file_;
};

TEST(AdvancedHotkeysEndToEnd, LeaderSequenceAndShiftDoubleTapSwitchTheDockFromLaunch)
{
    PrivateXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    EmulatedMac mac;
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    struct Restore {
        ~Restore() { platform::UserDefaults::setStandardDomain(std::nullopt); }
    } restore;

    const Uuid work = Uuid::generate(), mail = Uuid::generate(), future = Uuid::generate(), right = Uuid::generate();
    {
        PersistenceController store(false);
        ASSERT_TRUE(store.isStoreReady());
        auto& context = store.container().viewContext();
        auto add = [&](const Uuid& id, const std::string& name, std::vector<std::string> apps) {
            auto preset = context.insertNewObject<DockPreset>();
            preset->setId(id);
            preset->setName(name);
            preset->setApps(platform::json::Value(apps).dump());
            preset->setCreatedAt(std::chrono::system_clock::now());
        };
        add(work, "Work", {mac.appURL("Slack"), mac.appURL("Terminal")});
        add(mail, "Mail", {mac.appURL("Mail")});
        ASSERT_TRUE(context.save());
    }
    // Work on Command-Space then "1"; Mail on a double tap of left Shift; a preset on three taps
    // of right Shift (never reached, only counted); and an entry of a trigger type this version
    // does not know.
    const std::string stored =
        "[\"" + work.string() + R"(",{"actionKey":{"carbonKeyCode":18,"modifierRawValue":0},"presetID":")"
        + work.string() + R"(","triggerType":"sequence"},")" + mail.string()
        + R"(",{"multiPressCount":2,"multiPressKey":{"carbonKeyCode":56,"modifierRawValue":0},"presetID":")"
        + mail.string() + R"(","triggerType":"multiPress"},")" + right.string()
        + R"(",{"multiPressCount":3,"multiPressKey":{"carbonKeyCode":60,"modifierRawValue":0},"presetID":")"
        + right.string() + R"(","triggerType":"multiPress"},")" + future.string() + R"(",{"presetID":")"
        + future.string() + R"(","triggerType":"holdDown"}])";
    auto storeData = [](const std::string& key, const std::string& text) {
        platform::UserDefaults::standard().set(key, platform::PlistData(text.begin(), text.end()));
    };
    storeData("advancedHotkeyConfigurations_v1", stored);
    storeData("tarnwickLeaderKey_v1", R"({"carbonKeyCode":49,"modifierRawValue":1048576})");
    // A multi-press window a busy machine cannot miss: two taps typed at once land in it however
    // late the application reads them. Taps meant to be apart wait past it after the application
    // has logged the one before, so they are apart by its own clock too.
    const auto multiPressWindow = 2s;
    platform::UserDefaults::standard().set("multiPressWindowMs", 2.0);

    Display* probe = XOpenDisplay(xvfb.display().c_str());
    ASSERT_TRUE(probe);
    const std::string log = (mac.runDir() / "tarnwick.log").string();
    AppConsole console(log);
    std::unique_ptr<ChildServer> app;
    {
        ScopedEnv display("DISPLAY", xvfb.display());
        ScopedEnv platformName("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<ChildServer>(
            std::vector<std::string>{(buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string(), "--background-launch"},
            false, log);
    }
    ASSERT_GT(app->pid(), 0);
    ASSERT_TRUE(console.waitFor("🔧 Set up modifier-only monitoring for 2 configs")) << console.text();
    ASSERT_TRUE(waitUntil([&] { return keyIsGrabbed(probe, "space", Mod4Mask); })) << console.text();
    EXPECT_EQ(console.count("Error loading advanced hotkey configurations: "), 1u);
    EXPECT_EQ(console.count("📥 Loaded 3 advanced hotkey configurations"), 1u);

    auto xdotool = [&](std::vector<std::string> keys) {
        std::vector<std::string> args{"DISPLAY=" + xvfb.display(), "xdotool", "key"};
        args.insert(args.end(), keys.begin(), keys.end());
        return mac.run("env", args).succeeded();
    };
    // Long enough for a multi-press count to be forgotten.
    auto pastTheWindow = [&] { std::this_thread::sleep_for(multiPressWindow + 200ms); };

    // "1" outside scope mode is not grabbed: another program could have it.
    EXPECT_FALSE(keyIsGrabbed(probe, "1", 0));
    ASSERT_TRUE(xdotool({"1"}));

    // Leader, then "1" within the timeout.
    ASSERT_TRUE(xdotool({"super+space"}));
    ASSERT_TRUE(console.waitFor("🎯 Entered Tarnwick Scope Mode (timeout: 3.0s)")) << console.text();
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(xdotool({"1"}));
    auto state = mac.waitForDockStartedAfter(before);
    ASSERT_TRUE(state) << console.text();
    EXPECT_EQ(appLabels(*state), (std::vector<std::string>{"Slack", "Terminal"}));
    ASSERT_TRUE(waitUntil([&] { return PresetApplyState(platform::UserDefaults::standard()).lastAppliedID() == work; }));
    ASSERT_TRUE(console.waitFor("❌ Exited Tarnwick Scope Mode"));
    EXPECT_EQ(console.count("✅ Scope action triggered for preset: " + work.string()), 1u);
    EXPECT_FALSE(keyIsGrabbed(probe, "1", 0)) << "released with the exit";
    const auto workApplied = std::chrono::steady_clock::now();

    // Leader, then the timeout, then "1": nothing.
    ASSERT_TRUE(xdotool({"super+space"}));
    ASSERT_TRUE(console.waitFor("🎯 Entered Tarnwick Scope Mode", 2));
    ASSERT_TRUE(console.waitFor("❌ Exited Tarnwick Scope Mode", 2));
    ASSERT_TRUE(xdotool({"1"}));

    // Two taps of left Shift within the window, once the apply engine's cooldown is over.
    std::this_thread::sleep_until(workApplied + 4500ms);
    before = std::chrono::steady_clock::now();
    ASSERT_TRUE(xdotool({"shift", "shift"}));
    state = mac.waitForDockStartedAfter(before);
    ASSERT_TRUE(state) << console.text();
    EXPECT_EQ(appLabels(*state), std::vector<std::string>{"Mail"});
    ASSERT_TRUE(waitUntil([&] { return PresetApplyState(platform::UserDefaults::standard()).lastAppliedID() == mail; }));
    EXPECT_EQ(console.count("✅ Scope action triggered"), 1u) << "the \"1\"s outside scope did nothing";
    const std::string firstTap = "🔢 Multi-press count: 1/2 for preset: " + mail.string();
    const std::string fired = "🔥 Multi-press (2×) triggered for preset: " + mail.string();
    ASSERT_EQ(console.count(fired), 1u);

    // One tap: counted, not fired. The next tap after the window starts again.
    std::size_t firstTaps = console.count(firstTap);
    pastTheWindow();
    ASSERT_TRUE(xdotool({"shift"}));
    ASSERT_TRUE(console.waitFor(firstTap, ++firstTaps));
    pastTheWindow();
    ASSERT_TRUE(xdotool({"shift"}));
    ASSERT_TRUE(console.waitFor(firstTap, ++firstTaps));

    // Left then right Shift: the right one is another key. A later lone tap shows every event
    // before it was handled.
    pastTheWindow();
    // By key position through XTest: xdotool types Shift_R on the left key.
    for (const char* keysym : {"Shift_L", "Shift_R"}) {
        const KeyCode code = XKeysymToKeycode(probe, XStringToKeysym(keysym));
        XTestFakeKeyEvent(probe, code, True, CurrentTime);
        XTestFakeKeyEvent(probe, code, False, CurrentTime);
    }
    XSync(probe, False);
    ASSERT_TRUE(console.waitFor(firstTap, ++firstTaps));
    pastTheWindow();
    ASSERT_TRUE(xdotool({"shift"}));
    ASSERT_TRUE(console.waitFor(firstTap, ++firstTaps));

    // Left Shift, then xdotool's right Shift at once, which it types with left Shift held around
    // it (left down, right down, left up, right up): the second tap is right Shift's, let go
    // last, and left Shift has one tap, not two.
    const std::string rightTap = "🔢 Multi-press count: 1/3 for preset: " + right.string();
    std::size_t rightTaps = console.count(rightTap);
    pastTheWindow();
    ASSERT_TRUE(xdotool({"shift"}));
    ASSERT_TRUE(xdotool({"Shift_R"}));
    ASSERT_TRUE(console.waitFor(rightTap, ++rightTaps)) << console.text();
    EXPECT_EQ(console.count(firstTap), ++firstTaps) << console.text();
    EXPECT_EQ(console.count(fired), 1u) << console.text();

    // With Caps Lock locked no tap counts at all.
    const std::size_t counted = console.count("🔢");
    pastTheWindow();
    ASSERT_TRUE(xdotool({"Caps_Lock"}));
    ASSERT_TRUE(xdotool({"shift", "shift"}));
    ASSERT_TRUE(xdotool({"Caps_Lock"}));
    pastTheWindow();
    ASSERT_TRUE(xdotool({"shift"}));
    ASSERT_TRUE(console.waitFor(firstTap, ++firstTaps));
    EXPECT_EQ(console.count("🔢"), counted + 1) << console.text();
    EXPECT_EQ(console.count(fired), 1u) << console.text();

    // Typing "OK": Shift held for each capital is no tap.
    pastTheWindow();
    ASSERT_TRUE(xdotool({"shift+o", "shift+k"}));
    pastTheWindow();
    ASSERT_TRUE(xdotool({"shift"}));
    ASSERT_TRUE(console.waitFor(firstTap, ++firstTaps));
    EXPECT_EQ(console.count("🔢"), counted + 2) << console.text();
    EXPECT_EQ(console.count(fired), 1u) << console.text();

    app->stop();
    XCloseDisplay(probe);

    // Nothing was set or removed: the stored map, unknown entry included, is as it was.
    auto data = platform::UserDefaults::standard().dataForKey("advancedHotkeyConfigurations_v1");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), stored);
}

} // namespace
} // namespace tarnwick::testing
