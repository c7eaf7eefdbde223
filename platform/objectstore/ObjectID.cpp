#include "platform/objectstore/ObjectID.h"

#include "platform/objectstore/EntityDescription.h"

namespace tarnwick::platform {

ObjectID::ObjectID(std::shared_ptr<const EntityDescription> entity, std::string storeIdentifier, std::int64_t primaryKey)
    : entity_(std::move(entity))
    , storeIdentifier_(std::move(storeIdentifier))
    , primaryKey_(primaryKey)
{
}

ObjectID ObjectID::temporary(std::shared_ptr<const EntityDescription> entity, Uuid token)
{
    ObjectID id;
    id.entity_ = std::move(entity);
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
