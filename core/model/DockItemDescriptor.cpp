#include "core/model/DockItemDescriptor.h"

#include "core/model/DockFolderStack.h"
#include "platform/foundation/Text.h"

namespace tarnwick {

DockItemDescriptor::DockItemDescriptor(std::optional<std::string> path, std::string itemType, std::optional<std::string> url,
                                       std::optional<std::string> label, std::string displayAs, std::string showAs,
                                       std::string sortOrder)
    : path(std::move(path))
    , itemType(std::move(itemType))
    , url(std::move(url))
    , label(std::move(label))
    , displayAs(std::move(displayAs))
    , showAs(std::move(showAs))
    , sortOrder(std::move(sortOrder))
{
}

DockItemDescriptor DockItemDescriptor::fromStoredItem(const DockFolderStack& item)
{
    return DockItemDescriptor(item.path(), item.itemType().value_or("folder"), item.url(), item.label(),
                              item.displayAs().value_or("folder"), item.showAs().value_or("grid"),
                              item.sortOrder().value_or("name"));
}

namespace {
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (!a || !b)
        return !a && !b;
    return platform::equalCanonical(*a, *b);
}
} // namespace

bool DockItemDescriptor::operator==(const DockItemDescriptor& other) const
{
    return same(path, other.path) && platform::equalCanonical(itemType, other.itemType) && same(url, other.url)
        && same(label, other.label) && platform::equalCanonical(displayAs, other.displayAs)
        && platform::equalCanonical(showAs, other.showAs) && platform::equalCanonical(sortOrder, other.sortOrder);
}

} // namespace tarnwick
