#include "platform/objectstore/ManagedObject.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "platform/objectstore/ManagedObjectContext.h"

namespace tarnwick::platform {

// --- ObjectObservation ---

ObjectObservation::ObjectObservation(ObjectObservation&& other) noexcept
    : object_(std::move(other.object_))
    , id_(other.id_)
{
    other.id_ = 0;
}

ObjectObservation& ObjectObservation::operator=(ObjectObservation&& other) noexcept
{
    if (this != &other) {
        cancel();
        object_ = std::move(other.object_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

ObjectObservation::~ObjectObservation()
{
    cancel();
}

void ObjectObservation::cancel()
{
    if (auto object = object_.lock()) {
        auto& list = object->observers_;
        list.erase(std::remove_if(list.begin(), list.end(), [&](auto& o) { return o.id == id_; }), list.end());
    }
    object_.reset();
    id_ = 0;
}

// --- ManagedObject ---

ManagedObject::~ManagedObject() = default;

ObjectID ManagedObject::objectID() const
{
    std::shared_ptr<const EntityDescription> entity(model_, entity_);
    if (primaryKey_ == 0)
        return ObjectID::temporary(std::move(entity), token_);
    return ObjectID(std::move(entity), storeIdentifier_ ? *storeIdentifier_ : std::string(), primaryKey_);
}

bool ManagedObject::toOneChanged(std::size_t relationship) const
{
    const ToOne& slot = toOne_[relationship];
    if (!slot.resolved)
        return false;
    if (!slot.target)
        return slot.savedKey != 0;
    return slot.target->primaryKey_ == 0 || slot.target->primaryKey_ != slot.savedKey;
}

bool ManagedObject::isUpdated() const
{
    if (!touched_ || inserted_ || deleted_)
        return false;
    if (values_ != saved_)
        return true;
    for (std::size_t i = 0; i < toOne_.size(); ++i)
        if (!entity_->relationships()[i].toMany && toOneChanged(i))
            return true;
    return false;
}

void ManagedObject::fireFault() const
{
    if (!fault_)
        return;
    auto* self = const_cast<ManagedObject*>(this);
    if (context_) {
        context_->fireFault(*self);
    } else {
        values_.assign(entity_->attributes().size(), std::monostate{});
        prefetched_ = 0;
        fault_ = false;
    }
}

void ManagedObject::touch()
{
    if (context_) {
        context_->touch(*this);
        context_->notePending(ContextChanges::Kind::Updated, *this);
    }
}

void ManagedObject::notify(std::string_view key, Phase phase) const
{
    if (observers_.empty())
        return;
    auto copy = observers_;
    for (auto& o : copy)
        if (o.phase == phase)
            o.callback(key);
}

std::size_t ManagedObject::attributeIndexOrThrow(std::string_view key) const
{
    if (auto i = entity_->attributeIndex(key))
        return *i;
    throw std::invalid_argument("the entity " + entity_->name() + " has no attribute " + std::string(key));
}

std::size_t ManagedObject::relationshipIndexOrThrow(std::string_view key, bool toMany) const
{
    auto i = entity_->relationshipIndex(key);
    if (!i || entity_->relationships()[*i].toMany != toMany)
        throw std::invalid_argument("the entity " + entity_->name() + " has no " + (toMany ? "to-many" : "to-one")
                                    + " relationship " + std::string(key));
    return *i;
}

ManagedObjectContext& ManagedObject::requireContext(const char* operation) const
{
    if (!context_)
        throw std::invalid_argument(std::string(operation) + ": the object belongs to no context");
    return *context_;
}

AttributeValue ManagedObject::value(std::string_view attribute) const
{
    return attributeAt(attributeIndexOrThrow(attribute));
}

void ManagedObject::setValue(std::string_view attribute, AttributeValue value)
{
    setAttributeAt(attributeIndexOrThrow(attribute), std::move(value));
}

std::shared_ptr<ManagedObject> ManagedObject::relatedObject(std::string_view toOneRelationship) const
{
    return toOneAt(relationshipIndexOrThrow(toOneRelationship, false));
}

void ManagedObject::setRelatedObject(std::string_view toOneRelationship, const std::shared_ptr<ManagedObject>& object)
{
    setToOneAt(relationshipIndexOrThrow(toOneRelationship, false), object.get());
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObject::relatedObjects(std::string_view toManyRelationship) const
{
    return toManyAt(relationshipIndexOrThrow(toManyRelationship, true));
}

void ManagedObject::addRelatedObject(std::string_view toManyRelationship, const std::shared_ptr<ManagedObject>& object)
{
    auto i = relationshipIndexOrThrow(toManyRelationship, true);
    if (object)
        object->setToOneAt(entity_->inverseIndex(i), this);
}

void ManagedObject::removeRelatedObject(std::string_view toManyRelationship, const std::shared_ptr<ManagedObject>& object)
{
    auto i = relationshipIndexOrThrow(toManyRelationship, true);
    if (!object)
        return;
    auto inverse = entity_->inverseIndex(i);
    if (object->toOneAt(inverse).get() == this)
        object->setToOneAt(inverse, nullptr);
}

ObjectObservation ManagedObject::observe(std::function<void(std::string_view key)> onChange)
{
    auto id = nextObserverId_++;
    observers_.push_back({id, Phase::Did, std::move(onChange)});
    return ObjectObservation(weak_from_this(), id);
}

ObjectObservation ManagedObject::observeWillChange(std::function<void(std::string_view key)> onChange)
{
    auto id = nextObserverId_++;
    observers_.push_back({id, Phase::Will, std::move(onChange)});
    return ObjectObservation(weak_from_this(), id);
}

const AttributeValue& ManagedObject::attributeAt(std::size_t index) const
{
    if (fault_ && index < 64 && (prefetched_ >> index & 1))
        return values_[static_cast<std::size_t>(std::popcount(prefetched_ & ((std::uint64_t{1} << index) - 1)))];
    fireFault();
    return values_.at(index);
}

void ManagedObject::setAttributeAt(std::size_t index, AttributeValue value)
{
    const auto& attribute = entity_->attributes().at(index);
    if (!fitsAttributeType(value, attribute.type))
        throw std::invalid_argument("the value " + describeAttributeValue(value) + " does not fit " + entity_->name() + "."
                                    + attribute.name + " (" + attributeTypeName(attribute.type) + ")");
    fireFault();
    if (values_[index] == value)
        return;
    notify(attribute.name, Phase::Will);
    touch();
    values_[index] = std::move(value);
    notify(attribute.name);
}

std::shared_ptr<ManagedObject> ManagedObject::toOneAt(std::size_t relationship) const
{
    fireFault();
    ToOne& slot = toOne_.at(relationship);
    if (!slot.resolved) {
        if (!context_)
            return nullptr;
        slot.target = slot.savedKey == 0 ? nullptr : context_->objectForKey(entity_->destination(relationship), slot.savedKey);
        slot.resolved = true;
    }
    return slot.target ? slot.target->shared_from_this() : nullptr;
}

void ManagedObject::setToOneAt(std::size_t relationship, ManagedObject* target)
{
    auto& context = requireContext("setting a relationship");
    if (target && target->context_ != context_)
        throw std::invalid_argument("relationships cannot join objects of different contexts");
    if (target && &target->entity() != &entity_->destination(relationship))
        throw std::invalid_argument("the object is not a " + entity_->destination(relationship).name());
    context.changeToOne(*this, relationship, target);
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObject::toManyAt(std::size_t relationship) const
{
    fireFault();
    std::vector<std::shared_ptr<ManagedObject>> out;
    if (!context_)
        return out;
    auto& cache = toMany_.at(relationship);
    if (!cache)
        context_->loadToMany(const_cast<ManagedObject&>(*this), relationship);
    if (cache) {
        out.reserve(cache->size());
        for (auto* member : *cache)
            out.push_back(member->shared_from_this());
    }
    return out;
}

std::optional<std::string> ManagedObject::stringAt(std::size_t index) const
{
    const auto& v = attributeAt(index);
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    return std::nullopt;
}

std::optional<Uuid> ManagedObject::uuidAt(std::size_t index) const
{
    const auto& v = attributeAt(index);
    if (auto* u = std::get_if<Uuid>(&v))
        return *u;
    return std::nullopt;
}

std::optional<Date> ManagedObject::dateAt(std::size_t index) const
{
    const auto& v = attributeAt(index);
    if (auto* d = std::get_if<Date>(&v))
        return *d;
    return std::nullopt;
}

std::int64_t ManagedObject::integerAt(std::size_t index) const
{
    const auto& v = attributeAt(index);
    if (auto* i = std::get_if<std::int64_t>(&v))
        return *i;
    return 0;
}

bool ManagedObject::boolAt(std::size_t index) const
{
    const auto& v = attributeAt(index);
    if (auto* b = std::get_if<bool>(&v))
        return *b;
    return false;
}

} // namespace tarnwick::platform
