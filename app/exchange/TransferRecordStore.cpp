// Records to and from stored presets (kept apart from the encoding, which needs no store).
#include "app/exchange/TransferRecord.h"

#include <chrono>

#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "platform/foundation/Uuid.h"

namespace tarnwick {

// The decoder requires every one of these members, so an absent attribute gets a fallback text
// here instead of being dropped.
DockFolderStackDTO DockFolderStackDTO::fromStack(const DockFolderStack& stack)
{
    DockFolderStackDTO dto;
    dto.path = stack.path().value_or("");
    dto.displayAs = stack.displayAs().value_or("folder");
    dto.showAs = stack.showAs().value_or("grid");
    dto.sortOrder = stack.sortOrder().value_or("name");
    dto.order = stack.order();
    dto.itemType = stack.itemType().value_or("folder");
    // An item without a URL repeats its path: path "/a" gives url "/a". With neither, both are
    // empty, which decodeStack accepts for folders and files.
    dto.url = stack.url() ? *stack.url() : stack.path().value_or("");
    dto.label = stack.label().value_or("");
    return dto;
}

DockPresetDTO DockPresetDTO::fromPreset(const DockPreset& preset)
{
    DockPresetDTO dto;
    if (auto id = preset.id())
        dto.idString = id->string();
    dto.name = preset.name().value_or("");
    // The date is a required member, so a preset without one takes the moment of this call; two
    // exports of it can therefore differ.
    dto.createdAt = preset.createdAt().value_or(std::chrono::system_clock::now());
    dto.apps = preset.apps().value_or("");
    dto.appNotes = preset.appNotes();
    dto.lastContextStatus = preset.lastContextStatus();
    dto.lastContextNextSteps = preset.lastContextNextSteps();
    dto.lastContextUpdatedAt = preset.lastContextUpdatedAt();
    // Every item the preset holds, every link as stored: an import that refuses one item keeps
    // the rest.
    for (const auto& stack : preset.folderStacksArray())
        dto.folderStacks.push_back(DockFolderStackDTO::fromStack(*stack));
    return dto;
}

std::shared_ptr<DockPreset> DockPresetDTO::makePreset(platform::ManagedObjectContext& context) const
{
    auto preset = context.insertNewObject<DockPreset>();
    // Only a record without id text gets a generated id. Text that came with the record is parsed,
    // and the result is set as it is.
    if (!idString)
        preset->setId(platform::Uuid::generate());
    else
        preset->setId(platform::Uuid::parse(*idString));
    preset->setName(name);
    preset->setCreatedAt(createdAt);
    preset->setApps(apps);
    preset->setAppNotes(appNotes);
    preset->setLastContextStatus(lastContextStatus);
    preset->setLastContextNextSteps(lastContextNextSteps);
    preset->setLastContextUpdatedAt(lastContextUpdatedAt);
    // The preset is inserted before its items because each item is tied to it through setPreset at
    // the end of the pass.
    for (const auto& s : folderStacks) {
        auto stack = context.insertNewObject<DockFolderStack>();
        stack->setPath(s.path);
        stack->setDisplayAs(s.displayAs);
        stack->setShowAs(s.showAs);
        stack->setSortOrder(s.sortOrder);
        // The cast relies on the range check in decodeStack. A record built elsewhere with order
        // 40000 would wrap to -25536 and sort its item wrongly.
        stack->setOrder(static_cast<std::int16_t>(s.order));
        stack->setItemType(s.itemType);
        stack->setUrl(s.url);
        stack->setLabel(s.label);
        stack->setPreset(preset);
    }
    return preset;
}

} // namespace tarnwick
