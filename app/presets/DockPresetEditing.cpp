// The write side of the preset store: presets, their contents and their folder-stack items.
#include "app/presets/DockPresetManager.h"

#include "app/presets/JsonText.h"
#include "app/presets/PathText.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Console.h"
#include "platform/objectstore/ObjectStoreError.h"

#include <cstdint>
#include <limits>

namespace tarnwick {

using namespace platform;

namespace {

// `order` is a 16-bit attribute: positions 0 to 32767.
constexpr std::size_t kMaxFolderStacks = static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()) + 1;

// Returned rather than thrown, because checkReplaceable throws it while createPreset and
// appendItem just log its description.
ObjectStoreError orderOutOfRange()
{
    return ObjectStoreError::make(objectstore_error::kManagedObjectValidation,
                                  "The order is out of range: at most 32768 entries are numbered.");
}

// The platform encoder's failure for a value it cannot write.
ObjectStoreError encodingFailed(const std::string& detail)
{
    return ObjectStoreError::make(4866, "The data couldn’t be written because it isn’t in the correct format. ("
                                            + detail + ")");
}

// Setting a stack's preset takes shared ownership, so the reference is turned back into its shared
// pointer. The preset must already be held by a shared_ptr, or shared_from_this throws.
std::shared_ptr<DockPreset> sharedPreset(DockPreset& preset)
{
    return std::static_pointer_cast<DockPreset>(preset.shared_from_this());
}

// Refuses a replacement that would touch a preset outside `context` or overflow the orders,
// before anything changes.
void checkReplaceable(const DockPreset& preset, const ManagedObjectContext& context, std::size_t items)
{
    // Contexts are compared by address, so a preset fetched through another context is refused
    // even if both contexts use the same store.
    if (preset.managedObjectContext() != &context || preset.isDeleted())
        throw ObjectStoreError::make(objectstore_error::kManagedObjectValidation,
                                     "The preset does not belong to the context that was given.");
    // 32768 items pass, since they take positions 0 to 32767; 32769 are refused.
    if (items > kMaxFolderStacks)
        throw orderOutOfRange();
}

void applyDescriptor(DockFolderStack& stack, const DockItemDescriptor& descriptor)
{
    DockPresetManager::fillFolderStack(stack, descriptor);
}

std::string idText(const std::optional<Uuid>& id)
{
    return id ? id->string() : "N/A";
}

// Whether the preset's appActions (a JSON object keyed by application entry) has a member for
// exactly this entry.
bool hasConfiguredAction(const std::optional<std::string>& text, const std::string& entry)
{
    // Absent or empty text means that no actions are configured, so it returns before the parser
    // could report it as a decoding failure.
    if (!text || text->empty())
        return false;
    auto parsed = json::parse(*text);
    if (!parsed) {
        console("Failed to decode appActions JSON: " + parsed.error().message());
        return false;
    }
    // A JSON array or plain value parses without error but has no members by name, so the object
    // test comes first. The entry is compared as it stands, without normalisation.
    return parsed->is_object() && parsed->contains(entry);
}

} // namespace

// Saves whatever is pending in the store's context, not just the caller's change. On failure the
// rollback drops all of it, so after false a caller must not announce the change or go on as if it
// were stored.
bool DockPresetManager::save(const char* failurePrefix)
{
    auto saved = context_.save();
    if (saved)
        return true;
    console(failurePrefix + saved.error().description());
    context_.rollback();
    return false;
}

// Finds the order for a new preset without saving. Both ways of returning nothing, a failed fetch
// and a full range, come before the first setOrder, so a refusal leaves no half-done renumbering
// behind.
std::optional<std::int16_t> DockPresetManager::nextPresetOrder(ManagedObjectContext& context)
{
    auto highest = context.maximum(DockPreset::fetchRequest(), "order");
    if (!highest) {
        console("Error fetching the last preset: " + highest.error().description());
        return std::nullopt;
    }
    // The first preset of an empty store is 1, as it always was; after that one past the
    // highest, so a new preset goes last even when deletions left gaps.
    const auto* order = std::get_if<std::int64_t>(&*highest);
    // No integer comes back when there is no order to take a maximum of, which is the case of the
    // empty store.
    if (!order)
        return std::int16_t{1};
    // A highest order of 32766 still gives 32767; at 32767 itself the sum would not fit in 16
    // bits, and the renumbering below takes over.
    if (*order < std::numeric_limits<std::int16_t>::max())
        return static_cast<std::int16_t>(*order + 1);
    // Deletions leave gaps and moves keep them, so a long-used library can reach the top with room
    // below: the presets are numbered again from 1 in their order, saved with the caller's save.
    FetchRequest request = DockPreset::fetchRequest();
    // The same sort as fetchPresetsInOrder, with the newer preset first among equal orders, so
    // renumbering keeps the sequence in which presets are listed.
    request.sortDescriptors = {{"order", true}, {"createdAt", false}};
    auto presets = context.fetch<DockPreset>(request);
    if (!presets) {
        console("Error fetching the presets: " + presets.error().description());
        return std::nullopt;
    }
    // Renumbering uses 1 to the number of presets and needs one more for the new one. With 32766
    // presets the new one gets 32767; with 32767 nothing is left.
    if (presets->size() >= static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        return std::nullopt;
    std::int16_t next = 1;
    for (const auto& preset : *presets) {
        // Presets that already have the right number are not written, which keeps them out of the
        // save. Orders 1, 9 and 32767 become 1, 2 and 3, with two presets written and 4 returned.
        if (preset->order() != next)
            preset->setOrder(next);
        ++next;
    }
    return next;
}

std::shared_ptr<DockPreset> DockPresetManager::createPreset(const std::string& name)
{
    // Names are kept unique by this check alone within the function, so it has to come before the
    // insertion.
    if (fetchPresetByName(name)) {
        console("Preset with name '" + name + "' already exists.");
        return nullptr;
    }
    const std::string failure = "Error creating preset '" + name + "': ";
    // Settled before the object is inserted, so a refusal can return without a rollback.
    const auto order = nextPresetOrder(context_);
    if (!order) {
        console(failure + orderOutOfRange().description());
        return nullptr;
    }
    auto preset = context_.insertNewObject<DockPreset>();
    preset->setId(Uuid::generate());
    preset->setName(name);
    preset->setCreatedAt(Clock::shared()->wallNow());
    // An encoded empty list, the same JSON array form that updatePresetContents writes.
    preset->setApps(std::string("[]"));
    preset->setOrder(*order);
    // A failed save takes back the insertion together with any renumbering done by
    // nextPresetOrder.
    if (!save(failure.c_str()))
        return nullptr;
    console("Preset '" + name + "' created successfully with ID " + idText(preset->id()) + ".");
    postPresetsDidChange();
    return preset;
}

bool DockPresetManager::renamePreset(const Uuid& id, const std::string& newName)
{
    auto preset = fetchPresetByID(id);
    if (!preset) {
        console("Preset with ID " + id.string() + " not found for renaming.");
        return false;
    }
    // The holder of the name may be the preset itself. Comparing IDs lets a preset be renamed to
    // the name it already has.
    if (auto holder = fetchPresetByName(newName); holder && holder->id() != std::optional<Uuid>(id)) {
        console("Cannot rename preset: Another preset with name '" + newName + "' already exists.");
        return false;
    }
    preset->setName(newName);
    if (!save(("Error renaming preset ID " + id.string() + ": ").c_str()))
        return false;
    console("Preset ID " + id.string() + " renamed to '" + newName + "'.");
    postPresetsDidChange();
    return true;
}

bool DockPresetManager::deletePreset(const Uuid& id)
{
    auto preset = fetchPresetByID(id);
    if (!preset) {
        console("Preset with ID " + id.string() + " not found for deletion.");
        return false;
    }
    // This just marks the preset as deleted in the context; the store changes with the save that
    // follows.
    context_.deleteObject(*preset);
    if (!save(("Error deleting preset with ID " + id.string() + ": ").c_str()))
        return false;
    // Only once the deletion is stored: a failed deletion keeps a preset whose keys still work.
    for (const auto& handler : deletedHandlers_)
        handler(id);
    console("Preset with ID " + id.string() + " deleted successfully.");
    // Posted after the handlers have returned, so observers see the state the handlers leave
    // behind.
    postPresetsDidChange();
    return true;
}

// Copies the descriptor's values but neither the position nor the owning preset. Callers set those
// two themselves before saving.
void DockPresetManager::fillFolderStack(DockFolderStack& stack, const DockItemDescriptor& descriptor)
{
    stack.setPath(descriptor.path);
    stack.setItemType(descriptor.itemType);
    // Without a URL of its own the item gets its path as URL: path "/Users/Shared" and no URL
    // store "/Users/Shared" in both attributes.
    stack.setUrl(descriptor.url ? descriptor.url : descriptor.path);
    stack.setLabel(descriptor.label);
    // The three view settings apply to folders. For other item types the descriptor's values are
    // ignored and the stack keeps what it has.
    if (descriptor.itemType == "folder") {
        stack.setDisplayAs(descriptor.displayAs);
        stack.setShowAs(descriptor.showAs);
        stack.setSortOrder(descriptor.sortOrder);
    }
}

void DockPresetManager::updatePresetContents(DockPreset& preset, const std::vector<std::string>& apps,
                                             const std::vector<DockItemDescriptor>& dockItems)
{
    // replaceFolderStacks makes the same check, but by then the apps would already be changed.
    // Checking here as well means a refused call leaves the preset untouched.
    checkReplaceable(preset, context_, dockItems.size());
    // Encoded before the first setter runs, so a list that cannot be encoded throws with nothing
    // changed.
    auto text = encodeJsonText(json::Value(apps));
    if (!text)
        throw encodingFailed(text.error());
    preset.setApps(*text);
    // This call also saves the new apps text. Apps and items therefore go into one save, and if it
    // fails the rollback restores both.
    replaceFolderStacks(preset, dockItems, context_);
}

// Replaces the whole set of stacks instead of matching old items to new ones, so pointers to the
// old stacks must not be used afterwards. Posts no change notification.
void DockPresetManager::replaceFolderStacks(DockPreset& preset, const std::vector<DockItemDescriptor>& descriptors,
                                            ManagedObjectContext& context)
{
    checkReplaceable(preset, context, descriptors.size());
    for (auto& stack : preset.folderStacks())
        context.deleteObject(*stack);
    auto owner = sharedPreset(preset);
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        auto stack = context.insertNewObject<DockFolderStack>();
        applyDescriptor(*stack, descriptors[i]);
        // The size check above keeps the index within 0 to 32767, so the narrowing loses nothing.
        stack->setOrder(static_cast<std::int16_t>(i));
        stack->setPreset(owner);
    }
    // Deletions and insertions are stored together. The rollback comes before the throw, so the
    // caller catches the error with the old stacks back in the context.
    if (auto saved = context.save(); !saved) {
        context.rollback();
        throw saved.error();
    }
}

void DockPresetManager::replaceFolderStacks(DockPreset& preset, const std::vector<DockItemDescriptor>& descriptors)
{
    replaceFolderStacks(preset, descriptors, context_);
}

// Shared path of the add methods: closes gaps in the existing orders, lets the callback fill a new
// stack, then puts it last and saves. The stack is returned whether or not the save went through,
// so a non-null result does not prove that the item was stored.
std::shared_ptr<DockFolderStack> DockPresetManager::appendItem(DockPreset& preset,
                                                               const std::function<void(DockFolderStack&)>& fill)
{
    auto stacks = preset.folderStacksArray();
    // Once the existing stacks hold 0 to n-1, their number is the next free position. Orders 0, 2
    // and 5 become 0, 1 and 2, and the new stack gets 3.
    normalizeFolderStackOrder(stacks);
    auto stack = context_.insertNewObject<DockFolderStack>();
    fill(*stack);
    // With 32768 stacks the next position would be 32768, one too many for the attribute. The
    // rollback drops the new stack and the renumbering as well.
    if (stacks.size() >= kMaxFolderStacks) {
        console("Error creating dock item: " + orderOutOfRange().description());
        context_.rollback();
        return stack;
    }
    stack->setOrder(static_cast<std::int16_t>(stacks.size()));
    stack->setPreset(sharedPreset(preset));
    save("Error creating dock item: ");
    return stack;
}

// Goes through the descriptor, so a missing URL falls back to the path and the view settings take
// effect just for the item type "folder".
std::shared_ptr<DockFolderStack> DockPresetManager::addDockItem(DockPreset& preset,
                                                                const std::optional<std::string>& path,
                                                                const std::string& itemType,
                                                                const std::optional<std::string>& url,
                                                                const std::optional<std::string>& label,
                                                                const std::string& displayAs,
                                                                const std::string& showAs,
                                                                const std::string& sortOrder)
{
    return appendItem(preset, [&](DockFolderStack& stack) {
        applyDescriptor(stack, DockItemDescriptor(path, itemType, url, label, displayAs, showAs, sortOrder));
    });
}

std::shared_ptr<DockFolderStack> DockPresetManager::addFileItem(DockPreset& preset, const std::string& path,
                                                                const std::optional<std::string>& label)
{
    return appendItem(preset, [&](DockFolderStack& stack) {
        stack.setPath(path);
        stack.setItemType(std::string("file"));
        stack.setUrl(path);
        // Without a label the file's name serves: "/Users/Shared/report.pdf" is labelled
        // "report.pdf".
        stack.setLabel(label ? *label : lastPathComponent(path));
    });
}

std::shared_ptr<DockFolderStack> DockPresetManager::addURLItem(DockPreset& preset, const std::string& url,
                                                               const std::optional<std::string>& label)
{
    // No path is set, since a link has none; the label may stay absent.
    return appendItem(preset, [&](DockFolderStack& stack) {
        stack.setItemType(std::string("url"));
        stack.setUrl(url);
        stack.setLabel(label);
    });
}

std::shared_ptr<DockFolderStack> DockPresetManager::addFolderItem(DockPreset& preset, const std::string& path,
                                                                  const std::string& displayAs,
                                                                  const std::string& showAs,
                                                                  const std::string& sortOrder)
{
    return appendItem(preset, [&](DockFolderStack& stack) {
        // The path doubles as the URL, and the item starts without a label.
        applyDescriptor(stack, DockItemDescriptor(path, "folder", path, std::nullopt, displayAs, showAs, sortOrder));
    });
}

// The sequence of the vector decides the new positions, so callers arrange it first and pass the
// stacks that are to remain.
void DockPresetManager::renumberAndSave(const std::vector<std::shared_ptr<DockFolderStack>>& stacks,
                                        const char* failurePrefix)
{
    normalizeFolderStackOrder(stacks);
    save(failurePrefix);
}

void DockPresetManager::removeFolderStack(DockPreset& preset, DockFolderStack& stack)
{
    // Collected without the deleted stack, so that it takes up no position. Removing B from A, B,
    // C moves C from 2 to 1.
    std::vector<std::shared_ptr<DockFolderStack>> remaining;
    for (auto& item : preset.folderStacksArray())
        if (item.get() != &stack)
            remaining.push_back(item);
    context_.deleteObject(stack);
    renumberAndSave(remaining, "Error removing folder stack: ");
}

// The destination is an index into the list as it was before the move, and the moved stacks keep
// their relative order. Moving offset 0 of A, B, C, D to destination 3 gives B, C, A, D.
void DockPresetManager::moveFolderStacks(DockPreset& preset, const std::set<std::size_t>& sourceOffsets,
                                         std::size_t destination)
{
    auto stacks = preset.folderStacksArray();
    // A destination past the end means the end. Source offsets past the end match nothing in the
    // loop and are ignored.
    destination = std::min(destination, stacks.size());
    std::vector<std::shared_ptr<DockFolderStack>> moved;
    std::vector<std::shared_ptr<DockFolderStack>> kept;
    std::size_t movedBeforeDestination = 0;
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        if (sourceOffsets.count(i)) {
            moved.push_back(stacks[i]);
            if (i < destination)
                ++movedBeforeDestination;
        } else {
            kept.push_back(stacks[i]);
        }
    }
    // Taking out stacks that stood before the destination shifts it left by their number. In the
    // example above A is one such stack, so the insertion point among B, C, D is 3 - 1 = 2.
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(destination - movedBeforeDestination), moved.begin(),
                moved.end());
    renumberAndSave(kept, "Error reordering folder stacks: ");
}

void DockPresetManager::updateFolderStackSettings(DockFolderStack& stack, const std::optional<std::string>& displayAs,
                                                  const std::optional<std::string>& showAs,
                                                  const std::optional<std::string>& sortOrder)
{
    // An absent argument keeps the present setting, so this method can change a setting but not
    // clear it.
    if (displayAs)
        stack.setDisplayAs(displayAs);
    if (showAs)
        stack.setShowAs(showAs);
    if (sortOrder)
        stack.setSortOrder(sortOrder);
    (void)context_.save();
}

void DockPresetManager::updateFolderStackLabel(DockFolderStack& stack, const std::string& label)
{
    stack.setLabel(label);
    (void)context_.save();
}

// Numbers the stacks by their place in the vector and returns how many had to change; saving is
// left to the caller. Orders 0, 2, 2 become 0, 1, 2 and give 1. Expects at most 32768 stacks.
int DockPresetManager::normalizeFolderStackOrder(const std::vector<std::shared_ptr<DockFolderStack>>& stacks)
{
    int changed = 0;
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        const auto order = static_cast<std::int16_t>(i);
        if (stacks[i]->order() != order) {
            stacks[i]->setOrder(order);
            ++changed;
        }
    }
    return changed;
}

void DockPresetManager::logActionsForPreset(const std::string& presetName, const std::vector<std::string>& apps)
{
    auto preset = fetchPresetByName(presetName);
    if (!preset) {
        console("❌ Could not find preset '" + presetName + "' for action logging");
        return;
    }
    logActions(preset->appActions(), apps);
}

// Writes one report per entry to the console and runs no action. The spacer and custom space tests
// come first, so such entries are reported as needing none whatever appActions holds.
void DockPresetManager::logActions(const std::optional<std::string>& appActions, const std::vector<std::string>& apps)
{
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const std::string& entry = apps[i];
        const std::string head = "[" + std::to_string(i) + "] " + appDisplayName(entry) + " - ";
        if (entry.find("tarnwick-spacer") != std::string::npos) {
            console(head + "[SPACER] No action needed");
        } else if (entry.find("/Tarnwick/CustomSpaces/") != std::string::npos) {
            console(head + "[CUSTOM SPACE] No action needed");
        } else if (hasConfiguredAction(appActions, entry)) {
            console(head + "⚙️ ACTION CONFIGURED: Will execute action when preset applies");
            console("     Description: Custom behavior will run for this app");
        } else {
            console(head + "➡️ NO ACTION: Will only be added to dock");
            console("     Description: App will be placed in dock but not opened/executed");
        }
    }
}

} // namespace tarnwick
