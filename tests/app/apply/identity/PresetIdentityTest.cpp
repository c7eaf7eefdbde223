// Two presets of one name, and one of them applied through every way a preset is applied: the
// status menu, the Dock-icon menu, deep links by id and by name, a preset hotkey, a Focus request,
// an App Intent, a user activity by name, Mivorel over loopback Wyrlo, the startup preset and the
// command-line tool. Each must record the preset it wrote; the Last Context, the app actions and
// the Pelloray docks must follow that one; and the update shortcut and the auto-save must then
// store the Dock into it and never into its namesake. The entry points run with their own
// defaults over the process's store, on the real store file and the emulated Mac's Dock.
#include "app/presets/DockPresetManager.h"
#include "app/shell/DeepLinkHandler.h"
#include "app/shell/DockMenu.h"
#include "app/shell/MenuBarManager.h"
#include "app/shell/StartupPresetCoordinator.h"
#include "app/system/focus/FocusModeCoordinator.h"
#include "app/system/intents/IntentActivity.h"
#include "app/system/intents/PresetIntents.h"
#include "app/system/intents/PresetQuery.h"
#include "core/pelloray/PellorayRecords.h"
#include "tests/app/apply/ApplyTestSupport.h"
#include "tests/app/provider/ProviderTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using wyrlo::testing::await;

class PresetIdentity : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (provider) {
            bool stopped = false;
            provider->stop([&] { stopped = true; });
            platform::MainQueue::shared().runUntil([&] { return stopped; }, 30s);
        }
        if (HasFailure())
            for (const auto& line : console.lines())
                std::cerr << "console: " << line << "\n";
    }

    std::vector<std::string> urls(std::initializer_list<const char*> names) const
    {
        std::vector<std::string> out;
        for (const char* name : names)
            out.push_back(mac.appURL(name));
        return out;
    }
    // What the store file holds for the preset, as a fresh start reads it.
    static std::vector<std::string> stored(const std::shared_ptr<DockPreset>& preset)
    {
        StoreStack fresh;
        DockPresetManager reader(fresh.context(), false);
        auto found = reader.fetchPresetByID(*preset->id());
        return found ? reader.decodeApps(*found) : std::vector<std::string>{};
    }
    // A saved preset last in the list; the store's create refuses a name in use, an import does not.
    std::shared_ptr<DockPreset> addPreset(const std::string& name, const std::vector<std::string>& apps)
    {
        auto preset = store.context().insertNewObject<DockPreset>();
        preset->setId(platform::Uuid::generate());
        preset->setName(name);
        preset->setOrder(DockPresetManager::nextPresetOrder(store.context()).value_or(1));
        preset->setCreatedAt(std::chrono::system_clock::now());
        preset->setApps(std::string("[]"));
        EXPECT_TRUE(store.context().save());
        store.updatePresetContents(*preset, apps, {});
        return preset;
    }
    static std::optional<platform::Uuid> recordedID()
    {
        return PresetApplyState(platform::UserDefaults::standard()).lastAppliedID();
    }
    std::size_t count(const std::string& what) const
    {
        const auto names = world.events.names();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), what));
    }
    // The newest event of that name, with what it carried.
    std::optional<EventLog::Event> newest(const std::string& what) const
    {
        const auto events = world.events.events();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->what == what)
                return *it;
        return std::nullopt;
    }
    // Runs the main queue until the post-apply work of one more apply of `name` has ended.
    bool waitForSwitchTo(const std::string& name, std::size_t before)
    {
        return platform::MainQueue::shared().runUntil([&] { return count("context " + name) > before; }, 60s);
    }
    void userAdds(const char* app)
    {
        ASSERT_TRUE(mac.run("dockutil", {"--add", mac.appPath(app).string(), "--no-restart"}).succeeded());
    }

    // Every preset back to what the user made, Music applied by id and the cooldown run out.
    void startFromMusic()
    {
        world.settings().setAutoSaveCurrentDockToLastPreset(false);
        store.updatePresetContents(*mailNotes, mailNotesApps, {});
        store.updatePresetContents(*slackSpotify, slackSpotifyApps, {});
        store.updatePresetContents(*music, musicApps, {});
        const auto before = count("context Music");
        clock->advance(5s);
        ASSERT_TRUE(DockManager::applyPresetByID(*music->id(), true));
        ASSERT_TRUE(waitForSwitchTo("Music", before));
        ASSERT_EQ(recordedID(), music->id());
        clock->advance(5s);
    }

    void pressUpdateShortcut()
    {
        platform::MainQueue::shared().setClock(clock);
        ASSERT_TRUE(registrar->press(kUpdateKey, platform::modifier_flags::kCommand));
        platform::MainQueue::shared().drain();
        clock->advance(ShortcutManager::kUpdateDelay);
        platform::MainQueue::shared().drain();
        platform::MainQueue::shared().setClock(nullptr);
    }

    std::shared_ptr<WyrloIntegrationService> startWyrlo()
    {
        Service::Dependencies d;
        d.store = wyrlo::IntegrationStore::create(
            std::make_shared<wyrlo::InMemoryIntegrationPersistence>(std::vector<PairingRecord>{grant}));
        d.answerEndpointRequest = [](const std::string&, const platform::Uuid&, std::uint16_t) {};
        d.makeConnectionHost = [this](const std::string&, Service::Approval approval) {
            host->approval = std::move(approval);
            return std::static_pointer_cast<Service::ConnectionHost>(host);
        };
        d.findMivorel = [] {
            return wyrlo::IntegrationDiscovery::Installation{wyrlo::IntegrationDiscovery::Availability::notInstalled,
                                                             std::nullopt};
        };
        d.sendOffer = [](Service::OfferMessage) -> asio::awaitable<void> { co_return; };
        d.consent = &consent;
        d.notificationCenter = &wyrloCenter;
        d.clock = clock;
        d.bundleID = "com.ovrin.Tarnwick";
        d.makerTeamID = kTeam;
        auto service = Service::create(std::move(d));
        bool started = false;
        service->start([&] { started = true; });
        EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return started; }, 30s));
        return service;
    }

    static constexpr std::uint32_t kPresetKey = 18;
    static constexpr std::uint32_t kUpdateKey = 15;

    EmulatedMac mac;
    ConsoleCapture console;
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    // The process's store, as every entry point reaches it by default.
    DockPresetManager& store = (platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick"),
                                DockPresetManager::shared());
    ApplyWorld world{std::make_shared<PatientDock>(), clock, &store};
    std::shared_ptr<platform::FakeHotkeyRegistrar> registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
    std::unique_ptr<ShortcutManager> shortcuts;
    std::vector<std::string> alerts;
    PairingRecord grant = grantFor("Mivorel", mivorel());
    RecordingConsent consent;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    platform::NotificationCenter wyrloCenter;
    std::shared_ptr<WyrloIntegrationService> provider;

    std::vector<std::string> mailNotesApps = urls({"Mail", "Notes"});
    std::vector<std::string> slackSpotifyApps = urls({"Slack", "Spotify"});
    std::vector<std::string> musicApps = urls({"Music"});
    std::shared_ptr<DockPreset> mailNotes;
    std::shared_ptr<DockPreset> slackSpotify;
    std::shared_ptr<DockPreset> music;
};

TEST_F(PresetIdentity, EveryEntryPointRecordsThePresetItWroteAndTheUpdatesGoThere)
{
    // In list order: the first "Work" holds Mail and Notes, the second Slack and Spotify.
    mailNotes = addPreset("Work", mailNotesApps);
    slackSpotify = addPreset("Work", slackSpotifyApps);
    music = addPreset("Music", musicApps);
    ASSERT_NE(mailNotes->id(), slackSpotify->id());
    // Each "Work" shows its own companion docks: one for the first, two for the second.
    world.settings().setIntegrateWithPelloray(true);
    mailNotes->setPellorayConfig(PellorayConfiguration({"desk"}, {}).encoded());
    slackSpotify->setPellorayConfig(PellorayConfiguration({"chat", "media"}, {}).encoded());
    ASSERT_TRUE(store.context().save());

    ShortcutManagerEnvironment keys;
    keys.presets = &store;
    keys.settings = &world.settings();
    shortcuts = std::make_unique<ShortcutManager>(registrar, keys);
    ASSERT_TRUE(shortcuts->setPresetShortcut(*slackSpotify->id(), kPresetKey, platform::modifier_flags::kCommand));
    shortcuts->setActionShortcut(ShortcutAction::updateLastAppliedPreset, kUpdateKey, platform::modifier_flags::kCommand);

    MenuBarManager::Dependencies menuDeps;
    menuDeps.settings = &world.settings();
    MenuBarManager menuBar(ShellServices{}, menuDeps);
    menuBar.setViewContext(&store.context());
    DockMenuController dockMenu(menuBar, [&] { return &store.context(); }, std::make_shared<ShortcutLookup>());

    DeepLinkHandler::Dependencies linkDeps;
    linkDeps.menuBar = &menuBar;
    linkDeps.viewContext = [&] { return &store.context(); };
    linkDeps.presentAlert = [&](const DeepLinkAlert& alert, std::function<void()> closed) {
        alerts.push_back(alert.informativeText);
        closed();
    };
    DeepLinkHandler links(std::move(linkDeps));

    platform::NotificationCenter focusCenter;
    FocusModeCoordinator::Dependencies focusDeps;
    focusDeps.distributedCenter = std::make_shared<platform::LocalDistributedNotificationCenter>(&platform::MainQueue::shared());
    focusDeps.notificationCenter = &focusCenter;
    focusDeps.workspaceCenter = &focusCenter;
    focusDeps.clock = clock;
    auto focus = std::make_shared<FocusModeCoordinator>(std::move(focusDeps));

    const auto second = [&] { return *slackSpotify->id(); };
    const auto rowOf = [&](const StatusMenu& menu) {
        for (std::size_t i = 0; i < menu.size(); ++i)
            if (menu[i].representedPreset && menu[i].representedPreset->id() == second())
                return i;
        ADD_FAILURE() << "no row for the second Work";
        return menu.size();
    };
    // Writes, applies and records by itself: no switch notification in this process.
    bool byTool = false;

    struct Case {
        const char* entry;
        std::function<void()> apply;
        // Only a name was given: the first preset of that name is the one applied.
        bool nameOnly = false;
    };
    const std::vector<Case> cases{
        {"status menu",
         [&] {
             const StatusMenu menu = menuBar.buildMenu();
             menuBar.perform(menu.at(rowOf(menu)));
         }},
        {"Dock-icon menu",
         [&] {
             const auto serial = nlohmann::json::parse(dockMenu.menuJSON())["menu"].get<std::uint64_t>();
             dockMenu.choose(serial, rowOf(applicationDockMenu(&store.context(), *std::make_shared<ShortcutLookup>())));
         }},
        {"deep link by id", [&] { links.openURLs({"tarnwick://switch?id=" + second().string()}); }},
        {"deep link by name", [&] { links.openURLs({"tarnwick://switch?name=Work"}); }, true},
        {"preset hotkey", [&] { ASSERT_TRUE(registrar->press(kPresetKey, platform::modifier_flags::kCommand)); }},
        {"Focus request",
         [&] {
             auto shared = FocusModeSharedStore::make();
             ASSERT_TRUE(shared);
             ASSERT_TRUE(shared->writeJSON(FocusApplyRequest{platform::Uuid::generate(), second(), clock->wallNow()},
                                           shared->requestFileURL()));
             focus->processLatestFocusRequest();
         }},
        {"App Intent", [&] { RunPresetIntent::perform(PresetEntity::from(*slackSpotify), nullptr, [](auto) {}); }},
        {"user activity by name",
         [&] {
             handleIntentUserActivity(
                 UserActivity{activity_types::kRunPreset, {{activity_types::kPresetNameKey, "Work"}}});
         },
         true},
        {"Mivorel over Wyrlo",
         [&] {
             if (!provider)
                 provider = startWyrlo();
             auto transport = wyrlo::WyrloClient::create(provider->endpoints().at(grant.credential.id()), grant.credential);
             wyrlo::TarnwickPresetsClient client(transport);
             await(client.connect());
             EXPECT_EQ(await(client.applyPreset(wyrlo::ApplyPresetRequest(second()))).outcome,
                       wyrlo::ApplyPresetOutcome::accepted);
             await(transport->close());
         }},
        {"startup preset",
         [&] {
             // The startup preset is applied only before anything else in this start.
             world.restartEngine();
             StartupPresetCoordinator::Collaborators startup;
             startup.selection = [&] { return second().string(); };
             startup.integrationReady = [] { return true; };
             StartupPresetCoordinator coordinator(startup);
             auto run = coordinator.startRun();
             ASSERT_TRUE(run);
             ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return run->finished; }, 60s));
             EXPECT_FALSE(coordinator.message()) << *coordinator.message();
         }},
        {"command-line tool by store key",
         [&] {
             const auto tool = buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI";
             const auto key = std::to_string(slackSpotify->objectID().primaryKey());
             auto applied = mac.run(tool.string(), {"apply", "-i", key});
             ASSERT_EQ(applied.exitStatus, 0) << applied.out << applied.err;
             byTool = true;
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        startFromMusic();
        if (HasFatalFailure())
            return;
        const auto& applied = c.nameOnly ? mailNotes : slackSpotify;
        const auto& namesake = c.nameOnly ? slackSpotify : mailNotes;
        const auto appliedApps = c.nameOnly ? mailNotesApps : slackSpotifyApps;
        const auto namesakeApps = c.nameOnly ? slackSpotifyApps : mailNotesApps;
        const auto switches = count("context Work");
        const std::string docks = "pelloray preset:Work show=" + std::string(c.nameOnly ? "1" : "2") + " hide=0";
        const auto docksShown = count(docks);
        alerts.clear();
        byTool = false;

        c.apply();
        if (!byTool)
            ASSERT_TRUE(waitForSwitchTo("Work", switches)) << ::testing::PrintToString(alerts);
        EXPECT_TRUE(alerts.empty()) << ::testing::PrintToString(alerts);
        EXPECT_TRUE(PresetApplyState::appsMatch(DockManager::getDockApps(), appliedApps));
        EXPECT_EQ(recordedID(), applied->id()) << "the record names the preset on the Dock";
        if (!byTool) {
            const auto context = newest("context Work");
            const auto* entered = context->info.get<platform::Uuid>(LastContextNotificationKeys::newPresetID);
            EXPECT_TRUE(entered && *entered == *applied->id()) << "Last Context";
            const auto actions = newest("actions start Work");
            ASSERT_TRUE(actions);
            const auto* ranFor = actions->info.get<platform::Uuid>("presetID");
            EXPECT_TRUE(ranFor && *ranFor == *applied->id()) << "the app actions";
            EXPECT_EQ(count(docks), docksShown + 1) << "the apply's Pelloray docks";
        }
        // A new Pelloray session shows the docks of the preset on the Dock.
        DockManager::reapplyPellorayForLastAppliedPreset();
        EXPECT_EQ(count(docks), docksShown + (byTool ? 1 : 2)) << "the docks of a new Pelloray session";

        // The user adds Terminal and presses the update shortcut.
        userAdds("Terminal");
        const auto withTerminal = DockManager::getDockApps();
        ASSERT_EQ(withTerminal.size(), appliedApps.size() + 1);
        pressUpdateShortcut();
        EXPECT_EQ(stored(applied), withTerminal) << "the update shortcut";
        EXPECT_EQ(stored(namesake), namesakeApps) << "the update shortcut wrote into the namesake";

        // Then Safari, and switches to Music with auto-save on.
        userAdds("Safari");
        const auto withSafari = DockManager::getDockApps();
        world.settings().setAutoSaveCurrentDockToLastPreset(true);
        const auto toMusic = count("context Music");
        clock->advance(5s);
        ASSERT_TRUE(DockManager::applyPresetByID(*music->id(), false));
        ASSERT_TRUE(waitForSwitchTo("Music", toMusic));
        EXPECT_EQ(stored(applied), withSafari) << "the auto-save";
        EXPECT_EQ(stored(namesake), namesakeApps) << "the auto-save wrote into the namesake";
        EXPECT_EQ(stored(music), musicApps);
    }
}

} // namespace
} // namespace tarnwick::testing
