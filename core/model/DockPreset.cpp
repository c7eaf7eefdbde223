#include "core/model/DockPreset.h"

#include <algorithm>
#include <array>

#include "core/model/DockFolderStack.h"
#include "platform/foundation/Text.h"

namespace tarnwick {

platform::FetchRequest DockPreset::fetchRequest()
{
    return platform::FetchRequest(kEntityName);
}

std::vector<std::shared_ptr<DockFolderStack>> DockPreset::folderStacks() const
{
    std::vector<std::shared_ptr<DockFolderStack>> out;
    for (auto& o : toManyAt(kFolderStacks))
        if (auto item = std::dynamic_pointer_cast<DockFolderStack>(o))
            out.push_back(std::move(item));
    return out;
}

void DockPreset::addToFolderStacks(const std::shared_ptr<DockFolderStack>& item)
{
    addRelatedObject("folderStacks", item);
}

void DockPreset::removeFromFolderStacks(const std::shared_ptr<DockFolderStack>& item)
{
    removeRelatedObject("folderStacks", item);
}

namespace {

// The texts that order items of equal `order`, in canonical composition so that the byte
// order of the UTF-8 is the order of Unicode scalars of the composed text.
std::array<std::string, 8> tieBreakKey(const DockFolderStack& item)
{
    auto text = [](const std::optional<std::string>& v) { return platform::nfc(v.value_or("")); };
    return {platform::nfc(item.effectiveType()), text(item.path()), text(item.url()), text(item.label()),
            text(item.displayAs()), text(item.showAs()), text(item.sortOrder()),
            platform::nfc(item.objectID().uriRepresentation())};
}

} // namespace

std::vector<std::shared_ptr<DockFolderStack>> DockPreset::folderStacksArray() const
{
    struct Entry {
        std::shared_ptr<DockFolderStack> item;
        std::int16_t order;
        mutable std::optional<std::array<std::string, 8>> key; // made only when an order ties
    };
    std::vector<Entry> entries;
    for (auto& item : folderStacks())
        entries.push_back({item, item->order(), std::nullopt});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.order != b.order)
            return a.order < b.order;
        if (!a.key)
            a.key = tieBreakKey(*a.item);
        if (!b.key)
            b.key = tieBreakKey(*b.item);
        return *a.key < *b.key;
    });
    std::vector<std::shared_ptr<DockFolderStack>> out;
    out.reserve(entries.size());
    for (auto& e : entries)
        out.push_back(std::move(e.item));
    return out;
}

} // namespace tarnwick
