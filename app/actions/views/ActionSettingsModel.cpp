/*
 * Holds the editable state behind the settings sheet and turns it into stored data. load() fills
 * the state from the action and note services, the setters and toggleAction() change it in memory,
 * and save() checks it and writes it back. Changes of the state end in changed(), which calls
 * onChange synchronously after the new value is in place. Writes go through failureOf(), so their
 * exceptions come back as text for the error alert. The preset is dereferenced without a check and
 * has to be non-null.
 */
#include "app/actions/views/ActionSettingsModel.h"

#include "app/actions/views/ProjectPath.h"
#include "app/presets/AppNoteManager.h"
#include "core/actions/ActionManager.h"
#include "core/actions/ActionRegistry.h"
#include "core/actions/AppActions.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"
#include "platform/objectstore/ObjectStoreError.h"

namespace tarnwick {

using platform::console;

namespace {

// Runs `write`; a failure becomes its user-facing description.
template<class F>
std::optional<std::string> failureOf(F&& write)
{
    // The store's error comes first for its user-facing text; other standard exceptions give
    // what(). Something not derived from std::exception would pass through to the caller.
    try {
        write();
        return std::nullopt;
    } catch (const platform::ObjectStoreError& e) {
        return e.localizedDescription;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

} // namespace

ActionSettingsModel::ActionSettingsModel(std::shared_ptr<DockPreset> preset, std::string appURL, std::string appName,
                                         platform::ManagedObjectContext& context)
    : ActionSettingsModel(std::move(preset), std::move(appURL), std::move(appName), context, Services{})
{
}

// Reads nothing: the state stays empty until load() runs.
ActionSettingsModel::ActionSettingsModel(std::shared_ptr<DockPreset> preset, std::string appURL, std::string appName,
                                         platform::ManagedObjectContext& context, Services services)
    : preset_(std::move(preset)), appURL_(std::move(appURL)), appName_(std::move(appName)), context_(context),
      services_(services)
{
}

core::ActionManager& ActionSettingsModel::actions() const
{
    return services_.actions ? *services_.actions : core::ActionManager::shared();
}

core::ActionRegistry& ActionSettingsModel::registry() const
{
    return services_.registry ? *services_.registry : core::ActionRegistry::shared();
}

AppNoteManager& ActionSettingsModel::notes() const
{
    return services_.notes ? *services_.notes : AppNoteManager::shared();
}

void ActionSettingsModel::changed()
{
    // The handler may be unset, as it is while the sheet is being built and once it is being
    // destroyed.
    if (onChange)
        onChange();
}

void ActionSettingsModel::load()
{
    state_ = State{};
    // Runs before the action is looked up, so the lookup works on the cleaned entries. A failure
    // is printed and loading goes on.
    try {
        actions().cleanupCorruptedActions(*preset_, context_);
    } catch (const std::exception& e) {
        console(std::string("ERROR: Failed to cleanup corrupted actions: ") + e.what());
    }
    // Listeners are still told, so the sheet shows the state that was just reset. save() refuses
    // the same case.
    if (appURL_.empty() || appName_.empty()) {
        console("WARNING: ActionSettingsView opened with empty app URL or name - cannot load actions");
        changed();
        return;
    }
    if (actions().hasCustomAction(*preset_, appURL_)) {
        auto action = actions().getAction(*preset_, appURL_);
        state_.enabledActions.insert(action->actionType());
        // Two kinds carry settings to edit; for others the type is enough. selectedBrowserProfile
        // stays empty after a load, and save() works from the directory and the name instead.
        if (auto* ide = dynamic_cast<core::OpenInIDEAction*>(action.get())) {
            state_.projectPath = ide->projectPath();
        } else if (auto* browser = dynamic_cast<core::OpenBrowserProfileAction*>(action.get())) {
            state_.browserProfileDirectory = browser->profileDirectory();
            state_.browserProfileName = browser->profileName();
        }
    }
    // A global note wins over the preset's own. With "Use VPN" stored globally and "Check mail" in
    // the preset, the sheet shows "Use VPN" with the switch on, and the preset's note is not read.
    auto global = notes().getGlobalNote(appURL_);
    state_.isGlobalNote = global.has_value();
    if (global)
        state_.appNote = *global;
    else
        state_.appNote = notes().getNote(*preset_, appURL_).value_or("");
    changed();
}

std::vector<std::string> ActionSettingsModel::availableActionTypes() const
{
    std::vector<std::string> types;
    for (auto& type : registry().getAvailableActions(appName_))
        if (registry().createDefaultAction(type))
            types.push_back(type);
    return types;
}

std::optional<std::string> ActionSettingsModel::selectedKind() const
{
    if (state_.enabledActions.empty())
        return std::nullopt;
    // Taking the first element is enough, because load() and toggleAction() keep at most one in
    // the set.
    return *state_.enabledActions.begin();
}

bool ActionSettingsModel::showsConfiguration() const
{
    auto kind = selectedKind();
    if (!kind)
        return false;
    auto action = registry().createDefaultAction(*kind);
    return action && action->hasConfiguration();
}

void ActionSettingsModel::toggleAction(const std::string& actionType)
{
    // With {A} selected, toggling A gives {} and toggling B gives {B}. The project path and the
    // browser fields are left alone, so switching away and back before saving keeps what was
    // entered.
    if (state_.enabledActions.contains(actionType)) {
        state_.enabledActions.erase(actionType);
    } else {
        state_.enabledActions.clear();
        state_.enabledActions.insert(actionType);
    }
    changed();
}

void ActionSettingsModel::setProjectPath(std::string path)
{
    // This setter and those below notify even when the value is unchanged, so a listener that
    // writes back needs a guard of its own against loops.
    state_.projectPath = std::move(path);
    changed();
}

void ActionSettingsModel::setSelectedBrowserProfile(std::optional<core::BrowserProfile> profile)
{
    state_.selectedBrowserProfile = std::move(profile);
    changed();
}

void ActionSettingsModel::setBrowserProfileDirectory(std::string directory)
{
    state_.browserProfileDirectory = std::move(directory);
    changed();
}

void ActionSettingsModel::setBrowserProfileName(std::string name)
{
    state_.browserProfileName = std::move(name);
    changed();
}

void ActionSettingsModel::setAppNote(std::string note)
{
    state_.appNote = std::move(note);
    changed();
}

void ActionSettingsModel::setIsGlobalNote(bool global)
{
    // Only marks where the note belongs; the text stays, and storage follows in storeNote() on
    // save.
    state_.isGlobalNote = global;
    changed();
}

void ActionSettingsModel::dismissError()
{
    state_.showingErrorAlert = false;
    changed();
}

void ActionSettingsModel::showError(std::string message)
{
    // The message has to be in place before changed(), because the listener opens the alert from
    // within that call.
    state_.errorMessage = std::move(message);
    state_.showingErrorAlert = true;
    changed();
}

// The input checks for the chosen kind come before its write, so a rejected entry leaves both
// action and note as stored. The action is written before the note is tried, so if the note fails
// the new action is already in place.
bool ActionSettingsModel::save()
{
    if (appURL_.empty() || appName_.empty()) {
        showError("Invalid app selection. Cannot save action for empty app.");
        return false;
    }

    std::optional<std::string> failure;
    const auto kind = selectedKind();
    if (!kind) {
        // No selected card means the application should have no action, so the stored one is
        // removed.
        failure = failureOf([&] { actions().removeAction(*preset_, appURL_, context_); });
    } else if (*kind == core::OpenInIDEAction::kActionType) {
        if (state_.projectPath.empty()
            || !isValidProjectURL(projectFileURL(state_.projectPath), supportedProjectExtensions())) {
            showError("Please select a valid project path.");
            return false;
        }
        core::OpenInIDEAction action(state_.projectPath);
        failure = failureOf([&] { actions().setAction(*preset_, appURL_, action, context_); });
    } else if (*kind == core::OpenBrowserProfileAction::kActionType) {
        if (state_.browserProfileDirectory.empty() || state_.browserProfileName.empty()) {
            showError("Please select a browser profile.");
            return false;
        }
        core::OpenBrowserProfileAction action(state_.browserProfileDirectory, state_.browserProfileName, true);
        failure = failureOf([&] { actions().setAction(*preset_, appURL_, action, context_); });
    } else {
        // The remaining kinds have nothing to fill in here, so their default instance is stored as
        // it is.
        auto action = registry().createDefaultAction(*kind);
        if (!action) {
            showError("Invalid action selected");
            return false;
        }
        failure = failureOf([&] { actions().setAction(*preset_, appURL_, *action, context_); });
    }
    if (failure) {
        showError("Failed to save action configuration: " + *failure);
        return false;
    }

    // The trimmed copy goes to storage while the state keeps the text as typed. If nothing is
    // left, storeNote() treats it as a request to remove the note.
    const std::string text = platform::trimmed(state_.appNote);
    if (auto noteFailure = failureOf([&] { storeNote(text); })) {
        showError("Failed to save action configuration: " + *noteFailure);
        return false;
    }

    context_.refresh(*preset_, true);
    return true;
}

// Writes the note to one of two places, depending on the switch. Exceptions are left to save(),
// which calls this through failureOf().
void ActionSettingsModel::storeNote(const std::string& text)
{
    if (state_.isGlobalNote) {
        if (!text.empty()) {
            notes().setGlobalNote(appURL_, text, context_);
            return;
        }
        // An emptied global note goes; the notes presets hold stay.
        NoteMap global = notes().loadGlobalNotes();
        // The note may sit under the current key or an older one, so both are erased. This works
        // on a local copy of the map, which is written back only if something was really removed.
        bool removed = global.erase(AppNoteManager::normalizedAppKey(appURL_)) > 0;
        if (auto older = AppNoteManager::olderAppKey(appURL_))
            removed |= global.erase(*older) > 0;
        if (removed)
            notes().saveGlobalNotes(global);
        return;
    }
    // The global note goes first even when there is text to store: load() prefers a global note,
    // so one left behind would hide the preset's note the next time the sheet opens.
    notes().removeGlobalNote(appURL_);
    if (!text.empty())
        notes().setNote(*preset_, appURL_, text, context_);
    else
        notes().removeNote(*preset_, appURL_, context_);
}

} // namespace tarnwick
