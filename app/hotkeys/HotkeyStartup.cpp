/*
 * Prepares global hotkeys at start-up and keeps them in step with preset deletion. It first moves
 * stored shortcuts from preset names to preset ids, once, guarded by a flag in the user defaults.
 * It then picks the key event sources the X display allows and installs them as the shared ones.
 * Only after that does it ask for the two shared hotkey managers, because the advanced one takes
 * its registrar and monitors when it is created. Last, it registers a handler that clears a
 * deleted preset from both managers.
 */
#include "app/hotkeys/HotkeyStartup.h"

#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/LocalFlagsChangedSource.h"
#include "app/hotkeys/ShortcutManager.h"
#include "platform/hotkeys/ModifierMonitor.h"
#include "platform/hotkeys/X11HotkeyRegistrar.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Console.h"
#include "platform/objectstore/FetchRequest.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tarnwick {

using namespace platform;

namespace {

// A dictionary whose values are all dictionaries; none for anything else.
std::optional<PlistDictionary> dictionaryOfDictionaries(const std::optional<PlistValue>& value)
{
    if (!value || !value->dictionary())
        return std::nullopt;
    // All or nothing: a single entry of another type rejects the whole dictionary.
    for (const auto& [key, entry] : *value->dictionary())
        if (!entry.isDictionary())
            return std::nullopt;
    return *value->dictionary();
}

} // namespace

void removePresetHotkeys(ShortcutManager& shortcuts, AdvancedHotkeyManager& advanced, const Uuid& id)
{
    // erase returns how many entries went, so the plain shortcuts are saved and announced only if
    // this preset had one. The advanced side below is called either way.
    if (shortcuts.hotKeys().erase(id) > 0) {
        shortcuts.savePresetShortcuts();
        shortcuts.postShortcutsDidChange();
    }
    advanced.removeConfiguration(id);
}

DockPresetManager::PresetDeletedHandler presetHotkeysRemover(ShortcutManager& shortcuts, AdvancedHotkeyManager& advanced)
{
    // Captures both managers by reference, so they must outlive the handler.
    return [&shortcuts, &advanced](const Uuid& id) { removePresetHotkeys(shortcuts, advanced, id); };
}

void ShortcutMigration::runOnce(DockPresetManager& presets)
{
    auto defaults = UserDefaults::standard();
    // The flag is set only when migrate returns true; a failed fetch or write leaves it unset, and
    // the next call tries again.
    if (!defaults.boolForKey(kFlag) && migrate(presets))
        defaults.set(kFlag, true);
}

bool ShortcutMigration::migrate(DockPresetManager& presets)
{
    console("Starting UserDefaults shortcut migration: Name-based to ID-based...");
    auto defaults = UserDefaults::standard();
    auto old = dictionaryOfDictionaries(defaults.objectForKey(ShortcutMigration::kLegacyShortcutsKey));
    if (!old) {
        console(std::string("No old name-based shortcuts found to migrate (key: ") + ShortcutMigration::kLegacyShortcutsKey + ").");
        // Having nothing to move counts as done, so the flag gets set and later calls skip the
        // lookup.
        return true;
    }
    if (old->empty()) {
        console("Old name-based shortcuts dictionary is empty. Nothing to migrate.");
        return true;
    }
    // Starts from the records already stored by id, so the write at the end adds to them.
    PlistDictionary current =
        dictionaryOfDictionaries(defaults.objectForKey(ShortcutManager::kUserDefaultsKey)).value_or(PlistDictionary{});

    // The list order: of two presets with one name the shortcut goes to the one listed first.
    FetchRequest request = DockPreset::fetchRequest();
    request.sortDescriptors = {{"order", true}, {"createdAt", false}};
    auto stored = presets.context().fetch<DockPreset>(request);
    if (!stored) {
        console("Error fetching all presets: " + stored.error().description());
        return false;
    }

    std::size_t migrated = 0;
    for (const auto& [name, record] : *old) {
        // Comparing with a filled optional means a preset without a name never matches, not even
        // an empty legacy name.
        auto preset = std::find_if(stored->begin(), stored->end(),
                                   [&](const auto& p) { return p->name() == std::optional<std::string>(name); });
        if (preset == stored->end() || !(*preset)->id()) {
            console("Orphaned shortcut found for preset name '" + name
                    + "' (preset no longer exists or has no ID). It will not be migrated.");
            continue;
        }
        const std::string key = (*preset)->id()->string();
        // A shortcut already stored under the id wins over the legacy one.
        if (current.contains(key)) {
            console("Shortcut for preset '" + name + "' (ID " + key + ") already exists in new format. Skipping.");
            continue;
        }
        // Only the key changes; the record is copied as it is, and the legacy dictionary stays in
        // the defaults.
        current.insert_or_assign(key, record);
        console("Migrating shortcut for preset '" + name + "' to ID " + key);
        ++migrated;
    }
    // Orphaned and already present records do not count as failures. Of three old records with one
    // orphan and one already present, migrated ends at 1 and the write follows; with no new one
    // there is nothing to write.
    if (migrated == 0) {
        console("UserDefaults shortcut migration: No new shortcuts were migrated (either all done or no matches). "
                "Total in new format: "
                + std::to_string(current.size()));
        return true;
    }
    if (!defaults.set(ShortcutManager::kUserDefaultsKey, current)) {
        console("UserDefaults shortcut migration failed: "
                + (defaults.error() ? defaults.error()->message() : std::string("write failed")));
        return false;
    }
    console("UserDefaults shortcut migration: Migrated " + std::to_string(migrated) + " shortcuts.");
    return true;
}

void startGlobalHotkeys(PresetSwitchConfirmation confirmation)
{
    DockPresetManager& presets = DockPresetManager::shared();
    // Comes before the shortcut manager is requested below, so migrated records are already in the
    // defaults by then.
    ShortcutMigration::runOnce(presets);

    const char* display = std::getenv("DISPLAY");
    std::shared_ptr<platform::X11HotkeyRegistrar> registrar;
    // An unset or empty DISPLAY leaves the registrar null, and start-up goes on without global
    // hotkeys.
    if (display && *display)
        registrar = platform::X11HotkeyRegistrar::open(display);
    if (registrar)
        platform::HotkeyRegistrar::setShared(registrar);
    else
        platform::console("Global hotkeys need an X11 session", platform::ConsoleStream::standardOutput);

    // Modifier keys alone: the raw monitor sees every window, ours included, so a tap counts
    // once; without it only our own windows' taps are seen.
    std::shared_ptr<platform::ModifierMonitor> monitor;
    // Tried only with an open registrar, which also guarantees that display is not null here.
    if (registrar)
        monitor = platform::ModifierMonitor::open(display);
    // Exactly one of the two sources is installed, since having both would report a tap in our own
    // windows twice.
    if (monitor)
        platform::FlagsChangedSource::setSharedGlobal(monitor);
    else
        platform::FlagsChangedSource::setSharedLocal(LocalFlagsChangedSource::install());

    setDefaultPresetSwitchConfirmation(std::move(confirmation));
    // The shared() calls stay below the source set-up: a manager first created here picks up the
    // registrar and monitor chosen above.
    presets.addPresetDeletedHandler(presetHotkeysRemover(ShortcutManager::shared(), AdvancedHotkeyManager::shared()));
}

} // namespace tarnwick
