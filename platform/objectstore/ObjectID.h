#pragma once
// The identity of a stored object. A new object carries a temporary identifier until its
// first save gives it its row's primary key. The URI form is Core Data's:
// x-coredata://<store-uuid>/<Entity>/p<pk>, or x-coredata:///<Entity>/t<uuid> while temporary.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Uuid.h"

namespace tarnwick::platform {

class EntityDescription;

class ObjectID {
public:
    // The entity pointer keeps its model alive, so an identity stays usable on its own.
    ObjectID(std::shared_ptr<const EntityDescription> entity, std::string storeIdentifier, std::int64_t primaryKey);
    static ObjectID temporary(std::shared_ptr<const EntityDescription> entity, Uuid token);

    const EntityDescription& entity() const { return *entity_; }
    bool isTemporary() const { return primaryKey_ == 0; }
    // 0 while temporary.
    std::int64_t primaryKey() const { return primaryKey_; }
    const std::string& storeIdentifier() const { return storeIdentifier_; }

    std::string uriRepresentation() const;

    bool operator==(const ObjectID& other) const;

private:
    ObjectID() = default;
    std::shared_ptr<const EntityDescription> entity_;
    std::string storeIdentifier_;
    std::int64_t primaryKey_ = 0;
    Uuid token_;
};

} // namespace tarnwick::platform
