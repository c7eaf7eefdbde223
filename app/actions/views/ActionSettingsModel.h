#pragma once
// The rules of the action settings sheet, without widgets: what the sheet loads for one
// application of one preset, the card toggle, and Save (the action first, then the note), over
// the preset's store context, the notes service and the action registry. Everything runs on
// the main thread, where the preset and its context live. The sheet writes nothing until Save,
// except the clean-up of corrupted action entries when it loads.
#include "core/actions/BrowserProfile.h"
#include "core/model/DockPreset.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

class AppNoteManager;
namespace core {
class ActionManager;
class ActionRegistry;
} // namespace core

class ActionSettingsModel {
public:
    struct State {
        // The selected action kind; at most one element.
        std::set<std::string> enabledActions;
        bool showingErrorAlert = false;
        std::string errorMessage;
        std::string projectPath;
        std::optional<core::BrowserProfile> selectedBrowserProfile;
        std::string browserProfileDirectory;
        std::string browserProfileName;
        std::string appNote;
        bool isGlobalNote = false;
    };

    // The services the sheet calls; none: the shared ones.
    struct Services {
        core::ActionManager* actions = nullptr;
        core::ActionRegistry* registry = nullptr;
        AppNoteManager* notes = nullptr;
    };

    // `context` is the store context the preset belongs to.
    ActionSettingsModel(std::shared_ptr<DockPreset> preset, std::string appURL, std::string appName,
                        platform::ManagedObjectContext& context, Services services);
    ActionSettingsModel(std::shared_ptr<DockPreset> preset, std::string appURL, std::string appName,
                        platform::ManagedObjectContext& context);

    const State& state() const { return state_; }
    const std::string& appURL() const { return appURL_; }
    const std::string& appName() const { return appName_; }
    const std::shared_ptr<DockPreset>& preset() const { return preset_; }

    // Resets the state and reads the stored action and note (each time the sheet is shown).
    void load();

    // The action types offered for the application, in the registry's order, each with a
    // default instance (a type without one gets no card).
    std::vector<std::string> availableActionTypes() const;
    std::optional<std::string> selectedKind() const;
    bool isEnabled(const std::string& actionType) const { return state_.enabledActions.contains(actionType); }
    // Whether the "Configuration" section shows: a kind is selected and its default instance
    // has configuration.
    bool showsConfiguration() const;

    // The card toggle: the selected card deselects, another card replaces the selection.
    void toggleAction(const std::string& actionType);

    void setProjectPath(std::string path);
    void setSelectedBrowserProfile(std::optional<core::BrowserProfile> profile);
    void setBrowserProfileDirectory(std::string directory);
    void setBrowserProfileName(std::string name);
    void setAppNote(std::string note);
    void setIsGlobalNote(bool global);
    // The alert's "OK".
    void dismissError();

    // Stores the action, then the note, refreshes the preset and answers true (the sheet then
    // closes); a failed check or write shows the error alert and answers false.
    bool save();

    // Called after every change of the state.
    std::function<void()> onChange;

private:
    void showError(std::string message);
    void changed();
    core::ActionManager& actions() const;
    core::ActionRegistry& registry() const;
    AppNoteManager& notes() const;
    void storeNote(const std::string& text);

    std::shared_ptr<DockPreset> preset_;
    std::string appURL_;
    std::string appName_;
    platform::ManagedObjectContext& context_;
    Services services_;
    State state_;
};

} // namespace tarnwick
