#include "app/dock/DockWriteFailure.h"

#include "core/model/PresetLinks.h"
#include "platform/log/Console.h"

#include <utility>

namespace tarnwick {

namespace {
// One apply writes on one thread at a time; a retry on the same thread replaces the item.
thread_local std::optional<std::string> failedItem;
thread_local std::vector<std::string> leftOutItems;
} // namespace

void DockWriteFailure::noteItem(std::string item) { failedItem = std::move(item); }

std::optional<std::string> DockWriteFailure::takeItem() { return std::exchange(failedItem, std::nullopt); }

std::string DockWriteFailure::text(const std::string& presetName, const std::optional<std::string>& item)
{
    if (item)
        return "\"" + *item + "\" could not be added to the Dock, so '" + presetName + "' was not applied.";
    return "The Dock could not be changed, so '" + presetName + "' was not applied.";
}

void DockWriteFailure::noteLeftOut(std::string item) { leftOutItems.push_back(std::move(item)); }

void DockWriteFailure::noteLinkWithoutAddress(const std::optional<std::string>& label)
{
    platform::console("Left out of this apply: a link without an address, labelled " + label.value_or("(none)"));
    noteLeftOut(label.value_or(""));
}

std::vector<std::string> DockWriteFailure::takeLeftOut() { return std::exchange(leftOutItems, {}); }

std::string DockWriteFailure::leftOutText(const std::string& presetName, const std::vector<std::string>& items)
{
    std::string shown;
    for (const auto& item : items)
        shown += (shown.empty() ? "" : ", ") + shownLink(item);
    return "'" + presetName + "' was applied without " + (items.size() == 1 ? "the link " : "the links ") + shown
        + ": the Dock could not take " + (items.size() == 1 ? "it." : "them.");
}

} // namespace tarnwick
