#include "core/model/TarnwickDataModel.h"

#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "core/model/Item.h"
#include "platform/foundation/NoDestructor.h"

namespace tarnwick {

using platform::AttributeDescription;
using platform::AttributeType;
using platform::DeleteRule;
using platform::EntityDescription;
using platform::RelationshipDescription;

namespace {

AttributeDescription optional(const char* name, AttributeType type)
{
    return AttributeDescription{name, type, true, std::monostate{}};
}

std::shared_ptr<const platform::ManagedObjectModel> build()
{
    // Attributes in declaration order: the model classes address them by these positions.
    EntityDescription preset(
        DockPreset::kEntityName,
        {
            optional("id", AttributeType::uuid),
            optional("name", AttributeType::string),
            optional("appActions", AttributeType::string),
            optional("appNotes", AttributeType::string),
            optional("apps", AttributeType::string),
            optional("createdAt", AttributeType::date),
            AttributeDescription{"order", AttributeType::int16, false, std::int64_t{0}},
            optional("pellorayConfig", AttributeType::string),
            AttributeDescription{"pellorayOnlyMode", AttributeType::boolean, false, false},
            optional("lastContextStatus", AttributeType::string),
            optional("lastContextNextSteps", AttributeType::string),
            optional("lastContextUpdatedAt", AttributeType::date),
        },
        // A preset's items go with it: an item without a preset is never shown or applied.
        {RelationshipDescription{"folderStacks", DockFolderStack::kEntityName, "preset", true, DeleteRule::cascade}},
        [] { return std::make_shared<DockPreset>(); });
    // Looked up by id and by name, and listed and appended by order, at every edit.
    preset.setIndexedAttributes({"id", "name", "order"});

    EntityDescription stack(
        DockFolderStack::kEntityName,
        {
            optional("path", AttributeType::string),
            optional("displayType", AttributeType::string),
            optional("sortOrder", AttributeType::string),
            optional("displayAs", AttributeType::string),
            optional("showAs", AttributeType::string),
            AttributeDescription{"order", AttributeType::int16, false, std::int64_t{0}},
            optional("itemType", AttributeType::string),
            optional("url", AttributeType::string),
            optional("label", AttributeType::string),
        },
        {RelationshipDescription{"preset", DockPreset::kEntityName, "folderStacks", false, DeleteRule::nullify}},
        [] { return std::make_shared<DockFolderStack>(); });

    EntityDescription item(Item::kEntityName, {optional("timestamp", AttributeType::date)}, {},
                           [] { return std::make_shared<Item>(); });

    return std::make_shared<const platform::ManagedObjectModel>(
        "Tarnwick", "1", std::vector<EntityDescription>{std::move(preset), std::move(stack), std::move(item)});
}

} // namespace

const std::shared_ptr<const platform::ManagedObjectModel>& tarnwickDataModel()
{
    static const platform::NoDestructor<std::shared_ptr<const platform::ManagedObjectModel>> model(build());
    return *model;
}

} // namespace tarnwick
