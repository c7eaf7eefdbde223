#include "app/dock/DockWriteFailure.h"

#include <utility>

namespace tarnwick {

namespace {
// One apply writes on one thread at a time; a retry on the same thread replaces the item.
thread_local std::optional<std::string> failedItem;
} // namespace

void DockWriteFailure::noteItem(std::string item) { failedItem = std::move(item); }

std::optional<std::string> DockWriteFailure::takeItem() { return std::exchange(failedItem, std::nullopt); }

std::string DockWriteFailure::text(const std::string& presetName, const std::optional<std::string>& item)
{
    if (item)
        return "\"" + *item + "\" could not be added to the Dock, so '" + presetName + "' was not applied.";
    return "The Dock could not be changed, so '" + presetName + "' was not applied.";
}

} // namespace tarnwick
