#pragma once
// What the main window and the editor ask of the rest of the application. Every member has the
// application's own behaviour by default (applicationServices()); tests replace single ones.
#include "app/dock/ApplyRequest.h"
#include "app/dock/CurrentDockSnapshot.h"
#include "app/dock/DockReadError.h"
#include "app/hotkeys/ShortcutManager.h"
#include "app/ports/AppWindows.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/Url.h"
#include "platform/notify/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tarnwick {

class DockPreset;
class DockPresetManager;

struct MainWindowServices {
    // The preset store over the main context; none: the shared one, taken when first needed.
    DockPresetManager* presets = nullptr;
    DockPresetManager& presetStore() const;
    // Seconds since the last completed apply, on the engine's steady clock.
    std::function<double()> secondsSinceLastApply;
    // The name recorded by the last apply ("Tarnwick.lastAppliedPresetName"), if any.
    std::function<std::optional<std::string>()> lastAppliedName;
    // The id recorded with it ("Tarnwick.lastAppliedPresetId"): what marks a row, so a copy with the
    // same name is not marked too. The name counts only when no id was recorded.
    std::function<std::optional<platform::Uuid>()> lastAppliedID;
    std::function<std::optional<PresetShortcutInfo>(const platform::Uuid&)> shortcutForPreset;
    std::function<std::string(std::uint32_t key)> keyDisplayName;
    // Hands one apply to the engine away from the main thread; `done` runs on the main queue
    // once the engine has taken (or run, or refused) it.
    std::function<void(ApplyRequest, std::function<void()> done)> apply;
    std::function<Expected<CurrentDockSnapshot, DockReadError>()> readCurrentDock;
    // Opens (or brings forward) the settings window, at `category` when one is given.
    std::function<void(const std::optional<SettingsCategory>&)> showSettingsWindow;
    // The settings page a tab name designates; none for a name it does not know.
    std::function<std::optional<SettingsCategory>(const std::string&)> settingsCategoryFromTabName;
    // Opens a web address in the default browser.
    std::function<void(const platform::Url&)> openURL;
    // The ids of the docks Pelloray reports now (none while it is not connected).
    std::function<std::vector<std::string>()> pellorayDockIds;
    // Calls `changed` when those docks change (announced before the change, on any thread) for as
    // long as the token lives. None: the docks are not followed.
    std::function<platform::ObserverToken(std::function<void()> changed)> observePellorayDocks;
    // Whether the companion dock application is installed.
    std::function<bool()> isPellorayInstalled;
    // Prints a console line (standard output).
    std::function<void(const std::string&)> console;
    // Opens the custom spacer wizard over `parent` for a new spacer (no `editingURL`) or the one
    // being edited; `done` gets the bundle it created or rebuilt. None: the wizard is unavailable.
    std::function<void(QWidget* parent, const std::vector<std::string>& appURLs,
                       const std::optional<std::string>& editingURL, std::function<void(const platform::Url&)> done)>
        presentCustomSpaceWizard;
    // The editor's Pelloray section for `preset`, parented by the editor; `showFailure` shows the
    // editor's failure toast with a text. None: a placeholder text.
    using PelloraySectionFactory =
        std::function<QWidget*(std::shared_ptr<DockPreset> preset, std::function<void(const std::string&)> showFailure)>;
    PelloraySectionFactory makePelloraySection;

    // applicationServices() hands this factory out; the Pelloray views register it at start-up.
    static void setPelloraySectionFactory(PelloraySectionFactory factory);
    static MainWindowServices applicationServices();
};

} // namespace tarnwick
