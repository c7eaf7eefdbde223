// Start-up work of the preset store: one-shot migrations, repairs that run once per store, the
// item-type check of every start, and the default preset made from the live Dock.
#include "app/presets/DockPresetManager.h"

#include "app/dock/DockManager.h"
#include "app/presets/JsonText.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"

#include <algorithm>
#include <cstdint>

namespace tarnwick {

using namespace platform;

void DockPresetManager::runMigrations()
{
    // Each flag is set only once its step succeeded, so a failed step is tried again next start.
    auto defaults = UserDefaults::standard();
    if (!defaults.boolForKey(kUUIDMigrationFlag) && assignMissingPresetUUIDs())
        defaults.set(kUUIDMigrationFlag, true);
    repairOncePerStore(kIdentifiersRepairedKey, &DockPresetManager::repairPresetIdentifiers);
}

void DockPresetManager::repairOncePerStore(const char* key, bool (DockPresetManager::*repair)())
{
    // Each repair reads every preset, which at every start would cost more than the rest of the
    // start-up together; what this version writes needs neither, so once is enough.
    auto& coordinator = context_.persistentStoreCoordinator();
    if (coordinator.metadataValue(key) == std::optional<std::string>("1"))
        return;
    if (!(this->*repair)())
        return; // tried again at the next start
    if (auto marked = coordinator.setMetadataValue(key, "1"); !marked)
        logger_.error("Could not mark the store as repaired: {}", marked.error().localizedDescription);
}

bool DockPresetManager::assignMissingPresetUUIDs()
{
    console("Starting CoreData migration: Assigning UUIDs to existing presets...");
    FetchRequest request = DockPreset::fetchRequest();
    request.predicate = Predicate::isAbsent("id");
    auto found = context_.fetch<DockPreset>(request);
    if (!found) {
        console("Error assigning UUIDs to presets: " + found.error().description());
        return false;
    }
    if (found->empty()) {
        console("No presets found needing UUID assignment.");
        return true;
    }
    for (auto& preset : *found)
        preset->setId(Uuid::generate());
    if (auto saved = context_.save(); !saved) {
        console("Error assigning UUIDs to presets: " + saved.error().description());
        return false;
    }
    console("Assigned UUIDs to " + std::to_string(found->size()) + " presets.");
    postPresetsDidChange();
    return true;
}

bool DockPresetManager::isPlaceholderPresetName(const std::optional<std::string>& name)
{
    if (!name)
        return true;
    const std::string word = lowercased(trimmed(*name));
    return word.empty() || word == "undefined" || word == "null";
}

std::string DockPresetManager::nextRecoveredPresetName(std::set<std::string>& namesInUse)
{
    for (long n = 1;; ++n) {
        std::string candidate = "Recovered Preset " + std::to_string(n);
        if (namesInUse.insert(candidate).second)
            return candidate;
    }
}

Uuid DockPresetManager::makeUniqueUUID(std::set<Uuid>& inUse)
{
    for (;;) {
        Uuid candidate = Uuid::generate();
        if (inUse.insert(candidate).second)
            return candidate;
    }
}

bool DockPresetManager::repairPresetIdentifiers()
{
    FetchRequest request = DockPreset::fetchRequest();
    request.sortDescriptors = {{"createdAt", true}, {"order", true}};
    auto presets = context_.fetch<DockPreset>(request);
    if (!presets) {
        logger_.error("Preset identifier repair failed: {}", presets.error().localizedDescription);
        return false;
    }
    std::set<std::string> namesInUse;
    for (auto& preset : *presets)
        if (auto name = preset->name())
            namesInUse.insert(*name);

    std::set<Uuid> seen;
    long missing = 0, duplicates = 0, renamed = 0;
    for (auto& preset : *presets) {
        // Of presets sharing an identifier the first created keeps it.
        if (!preset->id()) {
            preset->setId(makeUniqueUUID(seen));
            ++missing;
        } else if (!seen.insert(*preset->id()).second) {
            preset->setId(makeUniqueUUID(seen));
            ++duplicates;
        }
        if (isPlaceholderPresetName(preset->name())) {
            preset->setName(nextRecoveredPresetName(namesInUse));
            ++renamed;
        }
    }
    const long total = static_cast<long>(presets->size());
    const long updated = missing + duplicates + renamed;
    if (updated > 0) {
        if (auto saved = context_.save(); !saved) {
            logger_.error("Preset identifier repair failed: {}", saved.error().localizedDescription);
            return false;
        }
        postPresetsDidChange();
        logger_.info("Preset identifier repair complete: total={}, missingIDs={}, duplicateIDs={}, renamedNames={}, "
                     "updated={}",
                     total, missing, duplicates, renamed, updated);
    }
    if (renamed > 0)
        logger_.error("Preset identifier repair renamed {} preset(s) with blank/null/undefined names to 'Recovered "
                      "Preset N'.",
                      renamed);
    return true;
}

void DockPresetManager::migrateFolderStackItemTypes()
{
    console("Checking for stacks to migrate...");
    FetchRequest request = DockFolderStack::fetchRequest();
    request.predicate = Predicate::isAbsent("itemType");
    auto stacks = context_.fetch<DockFolderStack>(request);
    if (!stacks) {
        console("Error during migration: " + stacks.error().description());
        return;
    }
    console("Found " + std::to_string(stacks->size()) + " stacks to migrate");
    if (!stacks->empty()) {
        for (auto& stack : *stacks) {
            console("Migrating stack: " + stack->path().value_or("unknown path"));
            stack->setItemType(std::string("folder"));
            stack->setUrl(stack->path());
        }
        if (auto saved = context_.save(); !saved) {
            console("Error during migration: " + saved.error().description());
            return;
        }
        console("Successfully migrated " + std::to_string(stacks->size()) + " folder stacks");
        return;
    }
    // Counted by the store: this runs at every start, and the rows themselves are not needed.
    auto allStacks = context_.count(DockFolderStack::fetchRequest());
    if (!allStacks) {
        console("Error during migration: " + allStacks.error().description());
        return;
    }
    console("Total stacks in database: " + std::to_string(*allStacks));
    auto allPresets = context_.count(DockPreset::fetchRequest());
    if (!allPresets) {
        console("Error during migration: " + allPresets.error().description());
        return;
    }
    console("Total presets in database: " + std::to_string(*allPresets));
    if (*allPresets == 0) {
        console("No presets found in database. Creating a default preset...");
        createDefaultPresetIfNeeded();
    }
}

void DockPresetManager::createDefaultPresetIfNeeded()
{
    FetchRequest request = DockPreset::fetchRequest();
    request.predicate = Predicate::equal("name", std::string(kDefaultPresetName));
    auto existing = context_.fetch(request);
    if (!existing) {
        console("Error creating default preset: " + existing.error().description());
        return;
    }
    if (!existing->empty()) {
        console("Default preset already exists");
        return;
    }
    console("Creating new default preset...");
    auto preset = context_.insertNewObject<DockPreset>();
    preset->setId(Uuid::generate());
    preset->setName(std::string(kDefaultPresetName));
    preset->setCreatedAt(Clock::shared()->wallNow());
    preset->setOrder(0);

    auto apps = DockManager::getDockApps();
    if (auto text = encodeJsonText(json::Value(apps))) {
        preset->setApps(*text);
        console("Added " + std::to_string(apps.size()) + " apps to default preset");
    } else {
        preset->setApps(std::string("[]"));
        console("Failed to encode current apps, using empty array");
    }

    std::vector<DockItem> folders;
    for (auto& item : DockManager::getDockItems())
        if (item.tileType == std::optional<std::string>("directory-tile"))
            folders.push_back(std::move(item));
    console("Found " + std::to_string(folders.size()) + " folder items in current dock");
    bool leftGap = false;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const auto& tile = folders[i].tileData;
        if (!tile || !tile->fileData || !tile->fileData->CFURLString) {
            leftGap = true;
            continue; // keeps its position number; the order repair closes the gap
        }
        const std::string& url = *tile->fileData->CFURLString;
        auto stack = context_.insertNewObject<DockFolderStack>();
        stack->setPath(url);
        stack->setUrl(url);
        stack->setItemType(std::string("folder"));
        stack->setDisplayAs(tile->displayAs.value_or("folder"));
        stack->setShowAs(tile->showAs.value_or("grid"));
        stack->setSortOrder(tile->arrangement.value_or("name"));
        stack->setOrder(static_cast<std::int16_t>(std::min<std::size_t>(i, INT16_MAX)));
        stack->setPreset(preset);
        console("Added folder: " + url);
    }
    if (auto saved = context_.save(); !saved) {
        console("Error creating default preset: " + saved.error().description());
        return;
    }
    // The order repair of the next start closes the gap, also on a store repaired before.
    if (leftGap)
        (void)context_.persistentStoreCoordinator().setMetadataValue(kItemOrderRepairedKey, "0");
    console("Default preset created successfully");
    postPresetsDidChange();
}

bool DockPresetManager::repairDockItemOrder()
{
    auto presets = context_.fetch<DockPreset>(DockPreset::fetchRequest());
    if (!presets) {
        context_.rollback();
        logger_.error("Dock item order repair failed: {}", presets.error().localizedDescription);
        return false;
    }
    long changedPresets = 0, changedItems = 0;
    for (auto& preset : *presets) {
        if (int changed = normalizeFolderStackOrder(preset->folderStacksArray()); changed > 0) {
            ++changedPresets;
            changedItems += changed;
        }
    }
    if (changedItems == 0)
        return true;
    if (auto saved = context_.save(); !saved) {
        context_.rollback();
        logger_.error("Dock item order repair failed: {}", saved.error().localizedDescription);
        return false;
    }
    logger_.info("Dock item order repair complete: presets={}, items={}", changedPresets, changedItems);
    return true;
}

void DockPresetManager::handleDatabaseRecreation(const Notification&)
{
    console("Received database recreation notification");
    createDefaultPresetIfNeeded();
}

} // namespace tarnwick
