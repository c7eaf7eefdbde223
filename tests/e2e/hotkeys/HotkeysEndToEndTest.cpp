// The real application in an emulated Mac, on an Xvfb of the test's own: a shortcut stored
// before launch switches the stand-in Dock when its keys are typed with xdotool.
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"
#include "tests/e2e/hotkeys/HotkeysEndToEnd.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <thread>
#include <tuple>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using platform::PlistDictionary;
using platform::Uuid;

// The application's own defaults domain as this process's standard one, while it lives.
struct ApplicationDefaults {
    // Set before any call to standard(), so what the test stores as standard defaults lands in the
    // domain the launched application reads.
    ApplicationDefaults() { platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick"); }
    // Runs on an early ASSERT return too, so a failed test does not leave the domain set for the
    // next one in this process.
    ~ApplicationDefaults() { platform::UserDefaults::setStandardDomain(std::nullopt); }
};

// The application in the background on `display`, its output into `log`.
std::unique_ptr<ChildServer> startApplication(const std::string& display, const std::string& log)
{
    // The returned ChildServer is constructed before these locals are destroyed, so the child
    // starts while both variables are set. The tests themselves do not get DISPLAY from here,
    // which is why their xdotool calls pass it through env.
    ScopedEnv displayEnv("DISPLAY", display);
    // Qt's offscreen platform opens no X window; DISPLAY is still needed, because the hotkeys are
    // passive grabs on that X server.
    ScopedEnv platformName("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<ChildServer>(
        std::vector<std::string>{(buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string(), "--background-launch"},
        false, log);
}

// Covers two stored shortcuts at once: one that must fire and pick the right one of two presets
// with the same name, and one whose keys another client already holds.
TEST(HotkeysEndToEnd, AStoredShortcutSwitchesTheDockFromLaunch)
{
    // Locals are destroyed in reverse order, so on an early return the application goes first,
    // then the emulated Mac, and the X server last.
    PrivateXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    EmulatedMac mac;
    ApplicationDefaults defaults;

    // Two presets named "Work" (the older first) and "Mail".
    Uuid older = Uuid::generate(), newer = Uuid::generate(), mail = Uuid::generate();
    {
        // The inner block closes this store before the application is started on the same data.
        PersistenceController store(false);
        ASSERT_TRUE(store.isStoreReady());
        auto& context = store.container().viewContext();
        auto add = [&](const Uuid& id, const std::string& name, std::vector<std::string> apps, int age) {
            auto preset = context.insertNewObject<DockPreset>();
            preset->setId(id);
            preset->setName(name);
            preset->setApps(platform::json::Value(apps).dump());
            // A larger age means an earlier creation date: 60 puts the first "Work" a minute
            // before the second, whose age is 0.
            preset->setCreatedAt(std::chrono::system_clock::now() - std::chrono::seconds(age));
        };
        add(older, "Work", {mac.appURL("Safari")}, 60);
        // Its apps differ from the older preset's, so the Dock's labels alone tell which "Work"
        // was applied.
        add(newer, "Work", {mac.appURL("Slack"), mac.appURL("Terminal")}, 0);
        add(mail, "Mail", {mac.appURL("Mail")}, 30);
        ASSERT_TRUE(context.save());
    }
    // Keyed by identifier, since the name "Work" would be ambiguous. 18 and 19 are the Mac key
    // codes of "1" and "2"; 786432 is 262144 (Control) + 524288 (Option).
    const PlistDictionary shortcuts{{newer.string(), PlistDictionary{{"key", 18}, {"modifiers", 786432}}},
                                    {mail.string(), PlistDictionary{{"key", 19}, {"modifiers", 786432}}}};
    platform::UserDefaults::standard().set("presetShortcuts_v2_byID", shortcuts);

    // Another program holds Control-Option-2 before the application starts.
    Display* other = XOpenDisplay(xvfb.display().c_str());
    ASSERT_TRUE(other);
    // Shows the combination is free first: the XGrabKey below runs under Xlib's default error
    // handler, which ends the process on a refused grab.
    ASSERT_FALSE(keyIsGrabbed(other, "2", ControlMask | Mod1Mask));
    XGrabKey(other, XKeysymToKeycode(other, XStringToKeysym("2")), ControlMask | Mod1Mask, DefaultRootWindow(other),
             False, GrabModeAsync, GrabModeAsync);
    // XGrabKey merely queues the request. Without this round trip the application could start and
    // take the combination first.
    XSync(other, False);

    // A connection apart from `other`: the server answers BadAccess just for a grab held by a
    // different client, so `other` could not detect its own.
    Display* probe = XOpenDisplay(xvfb.display().c_str());
    ASSERT_TRUE(probe);
    const std::string log = (mac.runDir() / "tarnwick.log").string();
    auto app = startApplication(xvfb.display(), log);
    ASSERT_GT(app->pid(), 0);
    // The grab doubles as the sign that start-up is done; keys typed before it would be lost.
    ASSERT_TRUE(waitUntil([&] { return keyIsGrabbed(probe, "1", ControlMask | Mod1Mask); }))
        << "the application never grabbed Control-Option-1\n" << readFile(log);

    // Caps Lock and Num Lock on: the key still works.
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "DISPLAY=" + xvfb.display(), "xdotool"});
        // Copied out before the erase. {"key", "ctrl+alt+1"} becomes program "env" with the
        // display setting, "xdotool", "key" and "ctrl+alt+1" as its arguments.
        const std::string program = args[0];
        args.erase(args.begin());
        return mac.run(program, args).succeeded();
    };
    // A passive grab matches the exact modifier state, lock bits included, so a grab of
    // Control-Option alone would miss the press below.
    ASSERT_TRUE(xdotool({"key", "Caps_Lock", "Num_Lock"}));
    // Taken before the keys are typed; taken afterwards, a quick Dock start could fall before it
    // and be missed.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+1"}));
    auto state = mac.waitForDockStartedAfter(before);
    ASSERT_TRUE(state) << readFile(log);
    EXPECT_EQ(appLabels(*state), (std::vector<std::string>{"Slack", "Terminal"})) << "the newer \"Work\"";
    ASSERT_TRUE(waitUntil([&] {
        return PresetApplyState(platform::UserDefaults::standard()).lastAppliedID() == newer;
    })) << "the record names the preset that was applied";
    // Each press toggles, so this turns both locks off again.
    ASSERT_TRUE(xdotool({"key", "Caps_Lock", "Num_Lock"}));

    // The refused combination stays stored, and the application starts no second Dock for it.
    XCloseDisplay(other);
    // Compared as a whole: neither the refused entry nor the working one may be dropped or
    // rewritten.
    EXPECT_EQ(platform::UserDefaults::standard().dictionaryForKey("presetShortcuts_v2_byID"), shortcuts);
    EXPECT_FALSE(keyIsGrabbed(probe, "2", ControlMask | Mod1Mask)) << "no one holds it now: the inert one never grabbed";

    app->stop();
    XCloseDisplay(probe);
}

// "Update the last applied preset" pressed the moment the Dock shows the preset a hotkey just
// applied, after the user added an application by hand: the live Dock goes into that preset, never
// into the one applied before it (whose record the apply replaces only once it has ended).
TEST(HotkeysEndToEnd, UpdatingRightAfterAnApplySavesIntoThePresetTheDockShows)
{
    PrivateXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    EmulatedMac mac;
    ApplicationDefaults defaults;

    const Uuid reset = Uuid::generate(), work = Uuid::generate();
    // The two lists share no app, so a save into the wrong preset shows in either one.
    const std::vector<std::string> resetApps{mac.appURL("Mail"), mac.appURL("Notes")};
    const std::vector<std::string> workApps{mac.appURL("Slack"), mac.appURL("Terminal")};
    {
        PersistenceController store(false);
        ASSERT_TRUE(store.isStoreReady());
        auto& context = store.container().viewContext();
        // Both tuples deduce to the same type, with the name as a plain C string, hence the
        // conversion in setName.
        for (const auto& [id, name, apps] : {std::tuple{reset, "Reset", resetApps}, std::tuple{work, "Work", workApps}}) {
            auto preset = context.insertNewObject<DockPreset>();
            preset->setId(id);
            preset->setName(std::string(name));
            preset->setApps(platform::json::Value(apps).dump());
            preset->setCreatedAt(std::chrono::system_clock::now());
        }
        ASSERT_TRUE(context.save());
    }
    // Control-Option-1 applies Work; Control-Option-2 saves the Dock into the last applied preset.
    platform::UserDefaults::standard().set("presetShortcuts_v2_byID",
                                           PlistDictionary{{work.string(), PlistDictionary{{"key", 18}, {"modifiers", 786432}}}});
    platform::UserDefaults::standard().set(
        "actionShortcuts_v1", PlistDictionary{{"updateLastAppliedPreset", PlistDictionary{{"key", 19}, {"modifiers", 786432}}}});
    const auto cli = (buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI").string();
    // Makes Reset the recorded last applied preset, the wrong target that the update must not
    // pick.
    ASSERT_TRUE(mac.run(cli, {"apply", "-n", "Reset"}).succeeded());
    ASSERT_EQ(PresetApplyState(platform::UserDefaults::standard()).lastAppliedID(), reset);

    Display* probe = XOpenDisplay(xvfb.display().c_str());
    ASSERT_TRUE(probe);
    const std::string log = (mac.runDir() / "tarnwick.log").string();
    auto app = startApplication(xvfb.display(), log);
    ASSERT_GT(app->pid(), 0);
    ASSERT_TRUE(waitUntil([&] {
        // Both keys are awaited, because the second is typed straight after the first has taken
        // effect.
        return keyIsGrabbed(probe, "1", ControlMask | Mod1Mask) && keyIsGrabbed(probe, "2", ControlMask | Mod1Mask);
    })) << "the application never grabbed its keys\n" << readFile(log);
    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"DISPLAY=" + xvfb.display(), "xdotool"});
        return mac.run("env", args).succeeded();
    };

    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+1"}));
    auto state = mac.waitForDockStartedAfter(before);
    ASSERT_TRUE(state) << readFile(log);
    ASSERT_EQ(appLabels(*state), (std::vector<std::string>{"Slack", "Terminal"}));
    // Changes the Dock's contents without another restart. Safari goes to the end, which the
    // expected order below relies on.
    ASSERT_TRUE(mac.run("dockutil", {"--add", mac.appPath("Safari").string(), "--no-restart"}).succeeded());
    // Deliberately typed without waiting for lastAppliedID() to become Work: such a wait would let
    // the apply finish and hide the overlap under test.
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+2"}));

    // Looks for the message without a preset name, so an update of the wrong preset ends the wait
    // too and is reported by the next check.
    ASSERT_TRUE(waitUntil([&] { return readFile(log).find("Successfully updated preset") != std::string::npos; }, 30s))
        << readFile(log);
    EXPECT_NE(readFile(log).find("Successfully updated preset 'Work' from current dock state"), std::string::npos)
        << readFile(log);
    // Opens a new store on each call, to read what the application saved and not objects cached
    // earlier. A preset that is not found gives an empty list, which matches neither expectation.
    auto appsOf = [&](const Uuid& id) {
        PersistenceController store(false);
        DockPresetManager presets(store.container().viewContext(), false);
        auto preset = presets.fetchPresetByID(id);
        return preset ? presets.decodeApps(*preset) : std::vector<std::string>{};
    };
    std::vector<std::string> expected = workApps;
    expected.push_back(mac.appURL("Safari"));
    EXPECT_EQ(appsOf(work), expected) << "the live Dock, Safari included";
    EXPECT_EQ(appsOf(reset), resetApps) << "the preset applied before is left alone";

    app->stop();
    XCloseDisplay(probe);
}

} // namespace
} // namespace tarnwick::testing
