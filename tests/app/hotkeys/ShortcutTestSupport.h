#pragma once
// One world of the shortcut manager: a private HOME with a real store file, the settings over
// its defaults, the registrar double, and recorders for the applies, the console and the
// notifications. The live Dock is scripted unless a test reads a real one.
#include "app/hotkeys/ShortcutManager.h"
#include "app/appsettings/AppSettings.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "tests/app/presets/PresetTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A private HOME, or an emulated Mac with its running Dock.
class WorldHome {
public:
    explicit WorldHome(bool emulatedMac)
    {
        if (emulatedMac) {
            mac = std::make_unique<EmulatedMac>();
            platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        } else {
            home = std::make_unique<TestHome>();
        }
    }
    ~WorldHome()
    {
        if (mac)
            platform::UserDefaults::setStandardDomain(std::nullopt);
    }
    std::unique_ptr<EmulatedMac> mac;
    std::unique_ptr<TestHome> home;
};

class ShortcutWorld : public ::testing::Test {
protected:
    using Uuid = platform::Uuid;

    explicit ShortcutWorld(bool emulatedMac = false)
        : place(emulatedMac), settings(std::make_unique<AppSettings>(platform::UserDefaults::standard()))
    {
    }

    platform::UserDefaults defaults() const { return platform::UserDefaults::standard(); }

    // A stored preset, created `ageSeconds` before now.
    Uuid makePreset(const std::string& name, const std::vector<std::string>& apps, int ageSeconds = 0)
    {
        auto preset = presets->context().insertNewObject<DockPreset>();
        const Uuid id = Uuid::generate();
        preset->setId(id);
        preset->setName(name);
        preset->setApps(platform::json::Value(apps).dump());
        preset->setCreatedAt(std::chrono::system_clock::now() + std::chrono::seconds(ageSeconds));
        EXPECT_TRUE(presets->context().save());
        return id;
    }

    ShortcutManagerEnvironment environment()
    {
        ShortcutManagerEnvironment env;
        env.restoreStoredShortcuts = true;
        env.presets = presets.get();
        env.settings = settings.get();
        env.apply = [this](ApplyRequest request) { applied.push_back(std::move(request)); };
        env.readDock = [this]() -> Expected<CurrentDockSnapshot, DockReadError> {
            if (dockError)
                return makeUnexpected(*dockError);
            return liveDock;
        };
        return env;
    }

    WorldHome place;
    StoreStack stack;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<DockPresetManager> presets = std::make_unique<DockPresetManager>(stack.context(), false);
    std::shared_ptr<platform::FakeHotkeyRegistrar> registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
    std::vector<ApplyRequest> applied;
    CurrentDockSnapshot liveDock;
    std::optional<DockReadError> dockError;
    NotificationRecorder notifications;
    ConsoleCapture console;
};

} // namespace tarnwick::testing
