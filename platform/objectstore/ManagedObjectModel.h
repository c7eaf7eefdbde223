#pragma once
// A data model: a named set of entities with a version identifier. Its version hash, derived
// from the entities' shapes, is written into every store made with it; a store whose hash
// differs was written by an incompatible model and is refused.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objectstore/EntityDescription.h"

namespace tarnwick::platform {

class ManagedObjectModel {
public:
    // Checks the model (unique names, relationship destinations and inverses that point back,
    // one to-one end per relationship pair) and throws std::invalid_argument when it is wrong:
    // a broken model is a programming fault.
    ManagedObjectModel(std::string name, std::string versionIdentifier, std::vector<EntityDescription> entities);
    ManagedObjectModel(const ManagedObjectModel&) = delete;
    ManagedObjectModel& operator=(const ManagedObjectModel&) = delete;

    const std::string& name() const { return name_; }
    const std::string& versionIdentifier() const { return versionIdentifier_; }
    // Hexadecimal digest of every entity's name, attributes (name, type, optional) and
    // relationships (name, destination, inverse, to-many).
    const std::string& versionHash() const { return versionHash_; }

    // In entity-name order (the order of their numbers).
    const std::vector<EntityDescription>& entities() const { return entities_; }
    const EntityDescription* entity(std::string_view name) const;

private:
    std::string name_;
    std::string versionIdentifier_;
    std::vector<EntityDescription> entities_;
    std::string versionHash_;
};

} // namespace tarnwick::platform
