#pragma once
// The description of one stored entity: its attributes and relationships. The store derives
// its table and columns from it (Core Data's layout: table "Z" + upper-cased entity name,
// column "Z" + upper-cased property name), and contexts use it to check and copy values, so
// the classes of a data model only add typed accessors.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objectstore/AttributeValue.h"

namespace tarnwick::platform {

class ManagedObject;
class ManagedObjectModel;

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::string;
    bool optional = true;
    // The value a newly inserted object starts with.
    AttributeValue defaultValue;
};

// What deleting the source object does to the objects at the other end.
enum class DeleteRule {
    nullify, // they lose their reference to it
    cascade, // they are deleted too
};

struct RelationshipDescription {
    std::string name;
    std::string destinationEntity;
    // Every relationship has an inverse: the store keeps only the to-one end (a column with
    // the owner's Z_PK) and derives the to-many end from it.
    std::string inverseName;
    bool toMany = false;
    DeleteRule deleteRule = DeleteRule::nullify;
};

class EntityDescription {
public:
    // Makes the object of the entity's class; nullptr means a plain ManagedObject.
    using Factory = std::function<std::shared_ptr<ManagedObject>()>;

    EntityDescription(std::string name, std::vector<AttributeDescription> attributes,
                      std::vector<RelationshipDescription> relationships = {}, Factory factory = {});

    const std::string& name() const { return name_; }
    const std::vector<AttributeDescription>& attributes() const { return attributes_; }
    const std::vector<RelationshipDescription>& relationships() const { return relationships_; }

    std::optional<std::size_t> attributeIndex(std::string_view name) const;
    std::optional<std::size_t> relationshipIndex(std::string_view name) const;

    // Z_ENT: the entity's number in its model (1-based, in entity-name order).
    int entityNumber() const { return number_; }
    const ManagedObjectModel& model() const { return *model_; }
    // The entity at the other end of a relationship (valid once the model is built).
    const EntityDescription& destination(std::size_t relationshipIndex) const { return *destinations_[relationshipIndex]; }
    // The inverse's index in the destination entity.
    std::size_t inverseIndex(std::size_t relationshipIndex) const { return inverses_[relationshipIndex]; }

    // Table and column names in the file.
    std::string tableName() const;
    static std::string columnName(std::string_view propertyName);

    std::shared_ptr<ManagedObject> makeObject() const;

    // Attributes the file keeps an index on, so that fetches filtered or sorted by them do not
    // read every row. Not part of the model's shape: a store made without them opens, and gains
    // them.
    void setIndexedAttributes(std::vector<std::string> names) { indexedAttributes_ = std::move(names); }
    const std::vector<std::string>& indexedAttributes() const { return indexedAttributes_; }

private:
    friend class ManagedObjectModel;
    std::vector<std::string> indexedAttributes_;

    std::string name_;
    std::vector<AttributeDescription> attributes_;
    std::vector<RelationshipDescription> relationships_;
    Factory factory_;
    int number_ = 0;
    const ManagedObjectModel* model_ = nullptr;
    std::vector<const EntityDescription*> destinations_;
    std::vector<std::size_t> inverses_;
};

} // namespace tarnwick::platform
