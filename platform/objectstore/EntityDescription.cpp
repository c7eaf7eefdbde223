#include "platform/objectstore/EntityDescription.h"

#include <cctype>

#include "platform/objectstore/ManagedObject.h"

namespace tarnwick::platform {

EntityDescription::EntityDescription(std::string name, std::vector<AttributeDescription> attributes,
                                     std::vector<RelationshipDescription> relationships, Factory factory)
    : name_(std::move(name))
    , attributes_(std::move(attributes))
    , relationships_(std::move(relationships))
    , factory_(std::move(factory))
{
}

std::optional<std::size_t> EntityDescription::attributeIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < attributes_.size(); ++i)
        if (attributes_[i].name == name)
            return i;
    return std::nullopt;
}

std::optional<std::size_t> EntityDescription::relationshipIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < relationships_.size(); ++i)
        if (relationships_[i].name == name)
            return i;
    return std::nullopt;
}

std::string EntityDescription::tableName() const
{
    return columnName(name_);
}

std::string EntityDescription::columnName(std::string_view propertyName)
{
    std::string out = "Z";
    for (char c : propertyName)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::shared_ptr<ManagedObject> EntityDescription::makeObject() const
{
    if (factory_)
        return factory_();
    return std::make_shared<ManagedObject>();
}

} // namespace tarnwick::platform
