#include "platform/objectstore/ObjectID.h"

#include "platform/objectstore/EntityDescription.h"

namespace tarnwick::platform {

ObjectID::ObjectID(const EntityDescription& entity, std::string storeIdentifier, std::int64_t primaryKey)
    : entity_(&entity)
    , storeIdentifier_(std::move(storeIdentifier))
    , primaryKey_(primaryKey)
{
}

ObjectID ObjectID::temporary(const EntityDescription& entity, Uuid token)
{
    ObjectID id;
    id.entity_ = &entity;
    id.token_ = token;
    return id;
}

std::string ObjectID::uriRepresentation() const
{
    if (isTemporary())
        return "x-coredata:///" + entity_->name() + "/t" + token_.string();
    return "x-coredata://" + storeIdentifier_ + "/" + entity_->name() + "/p" + std::to_string(primaryKey_);
}

bool ObjectID::operator==(const ObjectID& other) const
{
    return entity_ == other.entity_ && primaryKey_ == other.primaryKey_ && storeIdentifier_ == other.storeIdentifier_
        && token_ == other.token_;
}

} // namespace tarnwick::platform
