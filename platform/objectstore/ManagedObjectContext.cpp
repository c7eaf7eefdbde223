#include "platform/objectstore/ManagedObjectContext.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/SqliteStore.h"

namespace tarnwick::platform {

using namespace objectstore_error;

namespace {

ObjectStoreError noStore()
{
    return ObjectStoreError::make(kCoreData, "This coordinator has no persistent stores");
}

void eraseMember(std::optional<std::vector<ManagedObject*>>& cache, const ManagedObject* member)
{
    if (cache)
        cache->erase(std::remove(cache->begin(), cache->end(), member), cache->end());
}

} // namespace

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator)
    : coordinator_(std::move(coordinator))
{
}

ManagedObjectContext::~ManagedObjectContext()
{
    for (auto& object : objects_)
        detach(*object);
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::registeredObjects() const
{
    std::vector<std::shared_ptr<ManagedObject>> out;
    out.reserve(objects_.size());
    for (auto& object : objects_)
        out.push_back(object);
    return out;
}

ManagedObject* ManagedObjectContext::addToRegistry(std::shared_ptr<ManagedObject> object)
{
    object->registryIndex_ = objects_.size();
    objects_.push_back(std::move(object));
    return objects_.back().get();
}

// --- Registration ---

void ManagedObjectContext::fillFromRow(ManagedObject& object, StoredRow&& row) const
{
    object.values_ = std::move(row.values);
    object.prefetched_ = 0;
    object.version_ = row.version;
    const auto& relationships = object.entity_->relationships();
    for (std::size_t i = 0; i < relationships.size(); ++i)
        if (!relationships[i].toMany)
            object.toOne_[i] = ManagedObject::ToOne{nullptr, row.toOneKeys[i], false};
    object.fault_ = false;
}

ManagedObject* ManagedObjectContext::registerRow(const EntityDescription& entity, StoredRow&& row)
{
    auto [it, added] = byKey_.try_emplace(Key{entity.entityNumber(), row.primaryKey}, nullptr);
    if (!added) {
        // An object already here keeps its state; a fault takes the row it was waiting for.
        if (it->second->fault_)
            fillFromRow(*it->second, std::move(row));
        return it->second;
    }
    std::shared_ptr<ManagedObject> object;
    try {
        object = entity.makeObject();
    } catch (...) {
        byKey_.erase(it);
        throw;
    }
    object->entity_ = &entity;
    object->model_ = coordinator_->sharedModel();
    object->context_ = this;
    object->storeIdentifier_ = coordinator_->store()->sharedIdentifier();
    object->primaryKey_ = row.primaryKey;
    object->toOne_.resize(entity.relationships().size());
    object->toMany_.resize(entity.relationships().size());
    fillFromRow(*object, std::move(row));
    it->second = addToRegistry(std::move(object));
    return it->second;
}

ManagedObject* ManagedObjectContext::registerPartialRow(const EntityDescription& entity, StoredRow&& row,
                                                       std::uint64_t mask)
{
    ManagedObject* object = objectForKey(entity, row.primaryKey);
    if (!object->fault_)
        return object;
    if (object->prefetched_ == 0) {
        // Nothing read yet: the row's values become the object's as they are.
        object->values_ = std::move(row.values);
    } else {
        // Both hold values in attribute order: merge them, the row's being the newer.
        const std::uint64_t held = object->prefetched_ | mask;
        std::vector<AttributeValue> merged;
        merged.reserve(static_cast<std::size_t>(std::popcount(held)));
        std::size_t fromObject = 0, fromRow = 0;
        for (std::uint64_t bits = held; bits != 0; bits &= bits - 1) {
            const std::uint64_t bit = bits & -bits;
            if (mask & bit)
                merged.push_back(std::move(row.values[fromRow]));
            else
                merged.push_back(std::move(object->values_[fromObject]));
            fromRow += (mask & bit) != 0;
            fromObject += (object->prefetched_ & bit) != 0;
        }
        object->values_ = std::move(merged);
    }
    object->prefetched_ |= mask;
    return object;
}

ManagedObject* ManagedObjectContext::objectForKey(const EntityDescription& entity, std::int64_t primaryKey)
{
    auto it = byKey_.find(Key{entity.entityNumber(), primaryKey});
    if (it != byKey_.end())
        return it->second;
    auto object = entity.makeObject();
    object->entity_ = &entity;
    object->model_ = coordinator_->sharedModel();
    object->context_ = this;
    if (auto* store = coordinator_->store())
        object->storeIdentifier_ = store->sharedIdentifier();
    object->primaryKey_ = primaryKey;
    object->fault_ = true;
    object->toOne_.assign(entity.relationships().size(), ManagedObject::ToOne{nullptr, 0, false});
    object->toMany_.resize(entity.relationships().size());
    auto* raw = addToRegistry(std::move(object));
    byKey_.emplace(Key{entity.entityNumber(), primaryKey}, raw);
    return raw;
}

void ManagedObjectContext::fireFault(ManagedObject& object)
{
    auto* store = coordinator_->store();
    std::optional<StoredRow> row;
    if (store) {
        if (auto found = store->row(*object.entity_, object.primaryKey_))
            row = std::move(*found);
    }
    if (!row) {
        // The row is gone (or unreadable): the object reads as empty instead of failing every
        // accessor; it stays registered because others may still point at it.
        object.values_.assign(object.entity_->attributes().size(), std::monostate{});
        object.prefetched_ = 0;
        object.fault_ = false;
        return;
    }
    fillFromRow(object, std::move(*row));
    // The row may name another owner than the one whose loaded members list this object.
    const auto& relationships = object.entity_->relationships();
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        if (relationships[i].toMany || object.toOne_[i].savedKey == 0)
            continue;
        auto owner = byKey_.find(Key{object.entity_->destination(i).entityNumber(), object.toOne_[i].savedKey});
        if (owner == byKey_.end())
            continue;
        auto& cache = owner->second->toMany_[object.entity_->inverseIndex(i)];
        if (cache && std::find(cache->begin(), cache->end(), &object) == cache->end())
            cache.reset();
    }
}

void ManagedObjectContext::touch(ManagedObject& object)
{
    if (object.touched_ || object.inserted_)
        return;
    object.saved_ = object.values_;
    object.touched_ = true;
    touched_.insert(&object);
}

void ManagedObjectContext::detach(ManagedObject& object)
{
    if (object.fault_) {
        object.values_.assign(object.entity_->attributes().size(), std::monostate{});
        object.prefetched_ = 0;
        object.fault_ = false;
    }
    for (auto& slot : object.toOne_)
        slot = ManagedObject::ToOne{nullptr, slot.savedKey, false};
    for (auto& cache : object.toMany_)
        cache.reset();
    object.context_ = nullptr;
}

void ManagedObjectContext::unregister(ManagedObject& object)
{
    const std::size_t index = object.registryIndex_;
    if (index >= objects_.size() || objects_[index].get() != &object)
        throw std::out_of_range("the object is not registered in this context");
    auto keep = std::move(objects_[index]); // the object outlives its removal from the maps
    if (object.primaryKey_ != 0)
        byKey_.erase(Key{object.entity_->entityNumber(), object.primaryKey_});
    if (index + 1 != objects_.size()) {
        objects_[index] = std::move(objects_.back());
        objects_[index]->registryIndex_ = index;
    }
    objects_.pop_back();
    touched_.erase(&object);
    deleted_.erase(&object);
    detach(object);
}

// --- Relationships ---

void ManagedObjectContext::loadToMany(ManagedObject& owner, std::size_t relationship)
{
    const EntityDescription& destination = owner.entity_->destination(relationship);
    const std::size_t inverse = owner.entity_->inverseIndex(relationship);
    std::vector<ManagedObject*> members;
    if (owner.primaryKey_ != 0) {
        auto* store = coordinator_->store();
        if (!store)
            return;
        auto rows = store->fetchRows(destination, {RowCondition{true, inverse, owner.primaryKey_}}, {}, 0);
        if (!rows)
            return; // not cached: the next access tries again
        members.reserve(rows->size());
        for (auto& row : *rows) {
            ManagedObject* member = registerRow(destination, std::move(row));
            const auto& slot = member->toOne_[inverse];
            // What this context did to the member counts over the row.
            if (member->deleted_ || (slot.resolved ? slot.target != &owner : slot.savedKey != owner.primaryKey_))
                continue;
            members.push_back(member);
        }
    }
    auto pointsHere = [&](ManagedObject* o) {
        return o->entity_ == &destination && !o->deleted_ && o->toOne_[inverse].resolved && o->toOne_[inverse].target == &owner
            && std::find(members.begin(), members.end(), o) == members.end();
    };
    for (auto* o : inserted_)
        if (pointsHere(o))
            members.push_back(o);
    for (auto* o : touched_)
        if (pointsHere(o))
            members.push_back(o);
    owner.toMany_[relationship] = std::move(members);
}

void ManagedObjectContext::changeToOne(ManagedObject& object, std::size_t relationship, ManagedObject* target)
{
    ManagedObject* old = object.toOneAt(relationship).get();
    if (old == target)
        return;
    const std::size_t inverse = object.entity_->inverseIndex(relationship);
    const std::string& inverseName = object.entity_->destination(relationship).relationships()[inverse].name;
    const std::string& name = object.entity_->relationships()[relationship].name;
    object.notify(name, ManagedObject::Phase::Will);
    if (old)
        old->notify(inverseName, ManagedObject::Phase::Will);
    if (target)
        target->notify(inverseName, ManagedObject::Phase::Will);
    if (old)
        eraseMember(old->toMany_[inverse], &object);
    touch(object);
    notePending(ContextChanges::Kind::Updated, object);
    object.toOne_[relationship].target = target;
    object.toOne_[relationship].resolved = true;
    if (target) {
        target->fireFault();
        auto& cache = target->toMany_[inverse];
        if (cache && std::find(cache->begin(), cache->end(), &object) == cache->end())
            cache->push_back(&object);
    }
    object.notify(name);
    if (old)
        old->notify(inverseName);
    if (target)
        target->notify(inverseName);
}

void ManagedObjectContext::forgetToManyCaches(ManagedObject* owner, std::size_t inverseRelationship)
{
    if (owner)
        owner->toMany_[inverseRelationship].reset();
}

// --- Insert and delete ---

std::shared_ptr<ManagedObject> ManagedObjectContext::insertNewObject(std::string_view entityName)
{
    const EntityDescription* entity = coordinator_->managedObjectModel().entity(entityName);
    if (!entity)
        throw std::invalid_argument("the model has no entity " + std::string(entityName));
    auto object = entity->makeObject();
    object->entity_ = entity;
    object->model_ = coordinator_->sharedModel();
    object->context_ = this;
    object->token_ = Uuid::generate();
    object->inserted_ = true;
    object->values_.reserve(entity->attributes().size());
    for (auto& a : entity->attributes())
        object->values_.push_back(a.defaultValue);
    object->toOne_.resize(entity->relationships().size());
    object->toMany_.resize(entity->relationships().size());
    for (std::size_t i = 0; i < entity->relationships().size(); ++i)
        if (entity->relationships()[i].toMany)
            object->toMany_[i].emplace(); // nothing in the store can belong to a new object
    addToRegistry(object);
    inserted_.push_back(object.get());
    notePending(ContextChanges::Kind::Inserted, *object);
    return object;
}

void ManagedObjectContext::deleteObject(ManagedObject& object)
{
    if (object.context_ != this)
        throw std::invalid_argument("the object does not belong to this context");
    if (!object.deleted_)
        deleteRecursively(object);
}

void ManagedObjectContext::deleteRecursively(ManagedObject& object)
{
    object.fireFault();
    auto keep = object.shared_from_this();
    touch(object);
    notePending(ContextChanges::Kind::Deleted, object);
    if (!object.inserted_) {
        object.deleted_ = true;
        deleted_.insert(&object);
    } else {
        object.deleted_ = true; // keeps cascades from coming back to it
    }
    const auto& relationships = object.entity_->relationships();
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        const auto& r = relationships[i];
        const std::size_t inverse = object.entity_->inverseIndex(i);
        if (!r.toMany) {
            auto target = object.toOneAt(i);
            if (!target)
                continue;
            eraseMember(target->toMany_[inverse], &object);
            object.toOne_[i].target = nullptr;
            target->notify(object.entity_->destination(i).relationships()[inverse].name);
            if (r.deleteRule == DeleteRule::cascade && !target->deleted_)
                deleteRecursively(*target);
        } else {
            auto members = object.toManyAt(i);
            for (auto& m : members) {
                if (m->deleted_)
                    continue;
                if (r.deleteRule == DeleteRule::cascade) {
                    deleteRecursively(*m);
                } else {
                    touch(*m);
                    m->toOne_[inverse] = ManagedObject::ToOne{nullptr, m->toOne_[inverse].savedKey, true};
                    m->notify(m->entity_->relationships()[inverse].name);
                }
            }
            object.toMany_[i].emplace();
        }
    }
    if (object.inserted_) {
        inserted_.erase(std::find(inserted_.begin(), inserted_.end(), &object));
        object.inserted_ = false;
        unregister(object);
    }
}

// --- Fetch ---

bool ManagedObjectContext::matches(const ManagedObject& object, const Predicate& predicate) const
{
    for (auto& c : predicate.comparisons()) {
        if (auto a = object.entity_->attributeIndex(c.key)) {
            if (compareAttributeValues(object.attributeAt(*a), c.value) != 0)
                return false;
        } else {
            auto r = object.entity_->relationshipIndex(c.key);
            if (object.toOneAt(*r).get() != c.object.get())
                return false;
        }
    }
    return true;
}

Expected<bool, ObjectStoreError> ManagedObjectContext::storeConditions(const EntityDescription& entity,
                                                                      const FetchRequest& request,
                                                                      std::vector<RowCondition>& conditions) const
{
    bool storeCanMatch = true;
    if (!request.predicate)
        return storeCanMatch;
    for (auto& c : request.predicate->comparisons()) {
        if (auto a = entity.attributeIndex(c.key)) {
            if (c.object || !fitsAttributeType(c.value, entity.attributes()[*a].type))
                return makeUnexpected(ObjectStoreError::make(
                    kCoreData, "The value for " + c.key + " in the fetch of " + entity.name() + " has the wrong type"));
            conditions.push_back(RowCondition{false, *a, c.value});
            continue;
        }
        auto r = entity.relationshipIndex(c.key);
        if (!r || entity.relationships()[*r].toMany)
            return makeUnexpected(ObjectStoreError::make(
                kCoreData, "keypath " + c.key + " not found in entity " + entity.name()));
        if (!isAbsent(c.value) || (c.object && &c.object->entity() != &entity.destination(*r)))
            return makeUnexpected(ObjectStoreError::make(
                kCoreData, "The value for " + c.key + " in the fetch of " + entity.name() + " has the wrong type"));
        if (!c.object)
            conditions.push_back(RowCondition{true, *r, std::monostate{}});
        else if (c.object->primaryKey_ == 0 || c.object->context_ != this)
            storeCanMatch = false; // an unsaved owner has no rows pointing at it
        else
            conditions.push_back(RowCondition{true, *r, c.object->primaryKey_});
    }
    return storeCanMatch;
}

std::vector<ManagedObject*> ManagedObjectContext::pendingObjects(const EntityDescription& entity) const
{
    std::vector<ManagedObject*> pending;
    for (auto* o : inserted_)
        if (o->entity_ == &entity)
            pending.push_back(o);
    for (auto* o : touched_)
        if (o->entity_ == &entity)
            pending.push_back(o);
    return pending;
}

Expected<std::vector<std::shared_ptr<ManagedObject>>, ObjectStoreError> ManagedObjectContext::fetch(const FetchRequest& request)
{
    return fetch<ManagedObject>(request);
}

Expected<std::vector<ManagedObject*>, ObjectStoreError> ManagedObjectContext::fetchObjects(const FetchRequest& request)
{
    const EntityDescription* entity = coordinator_->managedObjectModel().entity(request.entityName);
    if (!entity)
        return makeUnexpected(ObjectStoreError::make(kCoreData, "The model has no entity named " + request.entityName));
    auto* store = coordinator_->store();
    if (!store)
        return makeUnexpected(noStore());

    std::vector<RowCondition> conditions;
    auto storeCanMatch = storeConditions(*entity, request, conditions);
    if (!storeCanMatch)
        return makeUnexpected(storeCanMatch.error());
    std::vector<RowOrder> order;
    for (auto& s : request.sortDescriptors) {
        auto a = entity->attributeIndex(s.key);
        if (!a)
            return makeUnexpected(ObjectStoreError::make(
                kCoreData, "keypath " + s.key + " not found in entity " + entity->name()));
        order.push_back(RowOrder{*a, s.ascending});
    }
    // A partial read holds what was asked for and what sorting and matching in memory read.
    std::optional<AttributeMask> only;
    if (!request.propertiesToFetch.empty()) {
        AttributeMask mask = 0;
        auto add = [&](std::string_view key) {
            if (auto a = entity->attributeIndex(key); a && *a < kMaskableAttributes)
                mask |= AttributeMask{1} << *a;
        };
        for (auto& key : request.propertiesToFetch) {
            if (!entity->attributeIndex(key))
                return makeUnexpected(ObjectStoreError::make(
                    kCoreData, "keypath " + key + " not found in entity " + entity->name()));
            add(key);
        }
        for (auto& s : request.sortDescriptors)
            add(s.key);
        if (request.predicate)
            for (auto& c : request.predicate->comparisons())
                add(c.key);
        only = mask;
    }

    // Objects whose unsaved state may differ from their rows are judged in memory. Their rows
    // are passed over, so a limited read asks the store for as many more rows as there are
    // such objects with rows: what remains still holds the first `fetchLimit` others.
    const std::vector<ManagedObject*> pendingList = pendingObjects(*entity);
    const std::unordered_set<ManagedObject*> pending(pendingList.begin(), pendingList.end());
    std::size_t storeLimit = request.fetchLimit;
    if (storeLimit > 0)
        for (auto* o : pendingList)
            storeLimit += o->primaryKey_ != 0;

    std::vector<ManagedObject*> results;
    if (*storeCanMatch) {
        auto rows = store->fetchRows(*entity, conditions, order, storeLimit, only);
        if (!rows)
            return makeUnexpected(rows.error());
        results.reserve(rows->size());
        if (objects_.capacity() < objects_.size() + rows->size())
            objects_.reserve(std::max(objects_.size() + rows->size(), 2 * objects_.capacity()));
        byKey_.reserve(byKey_.size() + rows->size());
        for (auto& row : *rows) {
            ManagedObject* object =
                only ? registerPartialRow(*entity, std::move(row), *only) : registerRow(*entity, std::move(row));
            if (!pending.count(object))
                results.push_back(object);
        }
    }
    if (!pending.empty()) {
        std::size_t fromStore = results.size();
        for (auto* o : pendingList) // inserted ones in insertion order, so equal keys keep it
            if (!o->deleted_ && (!request.predicate || matches(*o, *request.predicate)))
                results.push_back(o);
        if (results.size() > fromStore) {
            std::stable_sort(results.begin(), results.end(), [&](ManagedObject* a, ManagedObject* b) {
                for (auto& o : order) {
                    auto c = compareAttributeValues(a->attributeAt(o.attribute), b->attributeAt(o.attribute));
                    if (c != 0)
                        return o.ascending ? c < 0 : c > 0;
                }
                // As the store orders by Z_PK last; unsaved objects after saved ones.
                auto key = [](ManagedObject* x) {
                    return x->primaryKey_ == 0 ? std::numeric_limits<std::int64_t>::max() : x->primaryKey_;
                };
                return key(a) < key(b);
            });
        }
    }
    if (request.fetchLimit > 0 && results.size() > request.fetchLimit)
        results.resize(request.fetchLimit);
    return results;
}

Expected<std::size_t, ObjectStoreError> ManagedObjectContext::count(const FetchRequest& request)
{
    const EntityDescription* entity = coordinator_->managedObjectModel().entity(request.entityName);
    if (!entity)
        return makeUnexpected(ObjectStoreError::make(kCoreData, "The model has no entity named " + request.entityName));
    auto* store = coordinator_->store();
    if (!store)
        return makeUnexpected(noStore());
    std::vector<RowCondition> conditions;
    auto storeCanMatch = storeConditions(*entity, request, conditions);
    if (!storeCanMatch)
        return makeUnexpected(storeCanMatch.error());

    // The store counts the rows of objects without unsaved changes; the others are counted here.
    std::vector<std::int64_t> judgedHere;
    std::size_t total = 0;
    for (auto* o : pendingObjects(*entity)) {
        if (o->primaryKey_ != 0)
            judgedHere.push_back(o->primaryKey_);
        if (!o->deleted_ && (!request.predicate || matches(*o, *request.predicate)))
            ++total;
    }
    if (*storeCanMatch) {
        auto stored = store->countRows(*entity, conditions, judgedHere);
        if (!stored)
            return makeUnexpected(stored.error());
        total += static_cast<std::size_t>(*stored);
    }
    if (request.fetchLimit > 0)
        total = std::min(total, request.fetchLimit);
    return total;
}

Expected<AttributeValue, ObjectStoreError> ManagedObjectContext::maximum(const FetchRequest& request, std::string_view attribute)
{
    const EntityDescription* entity = coordinator_->managedObjectModel().entity(request.entityName);
    if (!entity)
        return makeUnexpected(ObjectStoreError::make(kCoreData, "The model has no entity named " + request.entityName));
    auto index = entity->attributeIndex(attribute);
    if (!index)
        return makeUnexpected(ObjectStoreError::make(
            kCoreData, "keypath " + std::string(attribute) + " not found in entity " + entity->name()));
    auto* store = coordinator_->store();
    if (!store)
        return makeUnexpected(noStore());
    std::vector<RowCondition> conditions;
    auto storeCanMatch = storeConditions(*entity, request, conditions);
    if (!storeCanMatch)
        return makeUnexpected(storeCanMatch.error());

    std::vector<std::int64_t> judgedHere;
    AttributeValue largest;
    for (auto* o : pendingObjects(*entity)) {
        if (o->primaryKey_ != 0)
            judgedHere.push_back(o->primaryKey_);
        if (o->deleted_ || (request.predicate && !matches(*o, *request.predicate)))
            continue;
        const AttributeValue& value = o->attributeAt(*index);
        if (compareAttributeValues(value, largest) > 0)
            largest = value;
    }
    if (*storeCanMatch) {
        auto stored = store->maxValue(*entity, *index, conditions, judgedHere);
        if (!stored)
            return makeUnexpected(stored.error());
        if (compareAttributeValues(*stored, largest) > 0)
            largest = std::move(*stored);
    }
    return largest;
}

Expected<std::shared_ptr<ManagedObject>, ObjectStoreError> ManagedObjectContext::existingObject(const ObjectID& id)
{
    auto missing = [&] {
        return makeUnexpected(ObjectStoreError::make(
            kReferentialIntegrity, "The object " + id.uriRepresentation() + " does not exist in the store"));
    };
    if (id.isTemporary()) {
        for (auto* o : inserted_)
            if (o->objectID() == id)
                return o->shared_from_this();
        return missing();
    }
    auto* store = coordinator_->store();
    if (!store)
        return makeUnexpected(noStore());
    if (id.storeIdentifier() != store->identifier() || &id.entity().model() != &coordinator_->managedObjectModel())
        return missing();
    auto it = byKey_.find(Key{id.entity().entityNumber(), id.primaryKey()});
    if (it != byKey_.end() && !it->second->fault_) {
        if (it->second->deleted_)
            return missing();
        return it->second->shared_from_this();
    }
    auto row = store->row(id.entity(), id.primaryKey());
    if (!row)
        return makeUnexpected(row.error());
    if (!*row)
        return missing();
    return registerRow(id.entity(), std::move(**row))->shared_from_this();
}

// --- Save, rollback, refresh ---

bool ManagedObjectContext::hasChanges() const
{
    if (!inserted_.empty() || !deleted_.empty())
        return true;
    for (auto* o : touched_)
        if (o->isUpdated())
            return true;
    return false;
}

Expected<void, ObjectStoreError> ManagedObjectContext::save()
{
    processPendingChanges();
    if (!hasChanges())
        return {};
    auto* store = coordinator_->store();
    if (!store)
        return makeUnexpected(noStore());

    std::vector<ManagedObject*> updated;
    for (auto* o : touched_)
        if (o->isUpdated())
            updated.push_back(o);

    // Check before writing anything.
    auto validate = [&](ManagedObject* o) -> Expected<void, ObjectStoreError> {
        const auto& attributes = o->entity_->attributes();
        for (std::size_t i = 0; i < attributes.size(); ++i)
            if (!attributes[i].optional && isAbsent(o->values_[i]))
                return makeUnexpected(
                    ObjectStoreError::make(kValidationMissingMandatoryProperty, attributes[i].name + " is a required value."));
        for (auto& slot : o->toOne_)
            if (slot.resolved && slot.target && (slot.target->deleted_ || slot.target->context_ != this))
                return makeUnexpected(ObjectStoreError::make(kManagedObjectValidation, "Dangling reference to an invalid object."));
        return {};
    };
    for (auto* o : inserted_)
        if (auto ok = validate(o); !ok)
            return ok;
    for (auto* o : updated)
        if (auto ok = validate(o); !ok)
            return ok;

    auto tx = store->beginTransaction();
    if (!tx)
        return makeUnexpected(tx.error());

    // Keys for new rows, handed out after the largest one the store has given so far.
    std::unordered_map<const ManagedObject*, std::int64_t> newKeys;
    std::unordered_map<const EntityDescription*, std::int64_t> maxKeys;
    for (auto* o : inserted_) {
        auto it = maxKeys.find(o->entity_);
        if (it == maxKeys.end()) {
            auto max = tx->maxPrimaryKey(*o->entity_);
            if (!max)
                return makeUnexpected(max.error());
            it = maxKeys.emplace(o->entity_, *max).first;
        }
        newKeys[o] = ++it->second;
    }
    auto keyOf = [&](const ManagedObject* o) -> std::int64_t {
        if (!o)
            return 0;
        return o->primaryKey_ != 0 ? o->primaryKey_ : newKeys.at(o);
    };
    auto toOneKeys = [&](const ManagedObject* o) {
        std::vector<std::int64_t> keys(o->toOne_.size(), 0);
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!o->entity_->relationships()[i].toMany)
                keys[i] = o->toOne_[i].resolved ? keyOf(o->toOne_[i].target) : o->toOne_[i].savedKey;
        return keys;
    };

    for (auto* o : inserted_)
        if (auto ok = tx->insertRow(*o->entity_, newKeys[o], o->values_, toOneKeys(o)); !ok)
            return ok;
    for (auto* o : updated) {
        auto ok = tx->updateRow(*o->entity_, o->primaryKey_, o->version_, o->values_, toOneKeys(o));
        if (!ok)
            return makeUnexpected(ok.error());
        if (!*ok)
            return makeUnexpected(ObjectStoreError::make(
                kMergeConflict, "Could not merge changes: " + o->objectID().uriRepresentation() + " was changed elsewhere."));
    }
    for (auto* o : deleted_)
        if (auto ok = tx->deleteRow(*o->entity_, o->primaryKey_); !ok)
            return ok;
    for (auto& [entity, max] : maxKeys)
        if (auto ok = tx->setMaxPrimaryKey(*entity, max); !ok)
            return ok;
    if (auto ok = tx->commit(); !ok)
        return ok;

    // The file now holds every change: make it the saved state here too.
    for (auto* o : inserted_) {
        o->primaryKey_ = newKeys[o];
        o->storeIdentifier_ = store->sharedIdentifier();
        o->version_ = 1;
        o->inserted_ = false;
        byKey_.emplace(Key{o->entity_->entityNumber(), o->primaryKey_}, o);
    }
    for (auto* o : updated)
        ++o->version_;
    auto settle = [&](ManagedObject* o) {
        for (std::size_t i = 0; i < o->toOne_.size(); ++i)
            if (!o->entity_->relationships()[i].toMany && o->toOne_[i].resolved)
                o->toOne_[i].savedKey = keyOf(o->toOne_[i].target);
        o->saved_.clear();
        o->touched_ = false;
    };
    for (auto* o : inserted_)
        settle(o);
    for (auto* o : touched_)
        if (!o->deleted_)
            settle(o);
    std::vector<ManagedObject*> gone(deleted_.begin(), deleted_.end());
    ContextChanges changes;
    for (auto* o : inserted_)
        changes.add(ContextChanges::Kind::Inserted, o->shared_from_this());
    for (auto* o : updated)
        changes.add(ContextChanges::Kind::Updated, o->shared_from_this());
    for (auto* o : gone)
        changes.add(ContextChanges::Kind::Deleted, o->shared_from_this());
    inserted_.clear();
    touched_.clear();
    for (auto* o : gone) {
        for (std::size_t i = 0; i < o->toOne_.size(); ++i)
            if (!o->entity_->relationships()[i].toMany && o->toOne_[i].resolved && o->toOne_[i].target)
                eraseMember(o->toOne_[i].target->toMany_[o->entity_->inverseIndex(i)], o);
        o->deleted_ = false;
        unregister(*o);
    }
    deleted_.clear();
    post(didSaveNotification, changes);
    return {};
}

void ManagedObjectContext::post(const char* name, const ContextChanges& changes)
{
    if (changes.empty())
        return;
    Notification notification{name, this, {}};
    notification.userInfo.set(changesUserInfoKey, changes);
    center_.post(notification);
    NotificationCenter::defaultCenter().post(notification);
}

ObserverToken ManagedObjectContext::observeDidSave(std::function<void(const ContextChanges&)> callback)
{
    return center_.addObserver(didSaveNotification, [callback = std::move(callback)](const Notification& n) {
        if (const auto* changes = n.userInfo.get<ContextChanges>(changesUserInfoKey))
            callback(*changes);
    });
}

ObserverToken ManagedObjectContext::observeObjectsDidChange(std::function<void(const ContextChanges&)> callback)
{
    return center_.addObserver(objectsDidChangeNotification, [callback = std::move(callback)](const Notification& n) {
        if (const auto* changes = n.userInfo.get<ContextChanges>(changesUserInfoKey))
            callback(*changes);
    });
}

void ManagedObjectContext::mergeChanges(const ContextChanges& saved)
{
    ContextChanges merged;
    auto registered = [&](const ObjectID& id) -> ManagedObject* {
        if (id.isTemporary())
            return nullptr;
        auto it = byKey_.find(Key{id.entity().entityNumber(), id.primaryKey()});
        return it == byKey_.end() ? nullptr : it->second;
    };
    for (const auto& id : saved.deletedIDs) {
        if (auto* o = registered(id)) {
            auto keep = o->shared_from_this();
            o->notify("", ManagedObject::Phase::Will);
            if (std::erase(inserted_, o) == 0)
                o->inserted_ = false;
            o->deleted_ = false;
            unregister(*o);
            merged.add(ContextChanges::Kind::Deleted, keep, id);
            o->notify("");
        }
    }
    for (const auto& id : saved.updatedIDs) {
        if (auto* o = registered(id)) {
            refresh(*o, true);
            merged.add(ContextChanges::Kind::Updated, o->shared_from_this());
        }
    }
    // New rows of the other context may belong to to-many ends loaded here.
    if (!saved.insertedIDs.empty() || !saved.deletedIDs.empty())
        for (auto& object : objects_)
            for (auto& cache : object->toMany_)
                cache.reset();
    for (const auto& id : saved.insertedIDs)
        merged.insertedIDs.push_back(id);
    post(objectsDidChangeNotification, merged);
}

void ManagedObjectContext::notePending(ContextChanges::Kind kind, ManagedObject& object)
{
    using Kind = ContextChanges::Kind;
    auto drop = [&](std::vector<std::shared_ptr<ManagedObject>>& list) {
        std::erase_if(list, [&](const auto& o) { return o.get() == &object; });
    };
    // Each object is noted once per announcement, looked up by address: a context that changes
    // thousands of objects in one turn does not scan its lists at every change.
    auto noted = pending_.kinds.find(&object);
    switch (kind) {
    case Kind::Inserted:
        pending_.inserted.push_back(object.shared_from_this());
        pending_.kinds[&object] = Kind::Inserted;
        break;
    case Kind::Updated:
        if (object.deleted_ || noted != pending_.kinds.end())
            return;
        pending_.updated.push_back(object.shared_from_this());
        pending_.kinds.emplace(&object, Kind::Updated);
        break;
    case Kind::Deleted:
        if (noted != pending_.kinds.end() && noted->second == Kind::Deleted)
            return;
        if (noted != pending_.kinds.end() && noted->second == Kind::Updated)
            drop(pending_.updated);
        if (noted != pending_.kinds.end() && noted->second == Kind::Inserted) {
            drop(pending_.inserted); // never announced: it simply did not happen
            pending_.kinds.erase(noted);
            return;
        }
        pending_.deleted.push_back(object.shared_from_this());
        pending_.kinds[&object] = Kind::Deleted;
        break;
    }
    if (pendingScheduler_ && !pendingScheduled_) {
        pendingScheduled_ = true;
        pendingScheduler_([self = std::weak_ptr<ManagedObjectContext*>(self_)] {
            if (auto context = self.lock()) {
                (*context)->pendingScheduled_ = false;
                (*context)->processPendingChanges();
            }
        });
    }
}

void ManagedObjectContext::processPendingChanges()
{
    PendingChanges pending = std::move(pending_);
    pending_ = {};
    ContextChanges changes;
    for (auto& o : pending.inserted)
        changes.add(ContextChanges::Kind::Inserted, o);
    for (auto& o : pending.updated)
        changes.add(ContextChanges::Kind::Updated, o);
    for (auto& o : pending.deleted)
        changes.add(ContextChanges::Kind::Deleted, o);
    post(objectsDidChangeNotification, changes);
}

void ManagedObjectContext::setPendingChangesScheduler(std::function<void(std::function<void()>)> schedule)
{
    pendingScheduler_ = std::move(schedule);
    pendingScheduled_ = false;
}

void ManagedObjectContext::rollback()
{
    // What the rollback undoes, announced once it is done: inserted objects leave, deleted ones
    // return and changed ones take their saved values again.
    pending_ = {};
    ContextChanges undone;
    for (auto* o : inserted_)
        undone.add(ContextChanges::Kind::Deleted, o->shared_from_this());
    for (auto* o : deleted_)
        undone.add(ContextChanges::Kind::Inserted, o->shared_from_this());
    for (auto* o : touched_)
        if (!o->deleted_)
            undone.add(ContextChanges::Kind::Updated, o->shared_from_this());
    std::vector<ManagedObject*> reverted(touched_.begin(), touched_.end());
    for (auto* o : reverted)
        o->notify("", ManagedObject::Phase::Will);
    for (auto* o : deleted_)
        o->deleted_ = false;
    auto inserted = inserted_;
    inserted_.clear();
    for (auto* o : inserted) {
        auto keep = o->shared_from_this();
        o->inserted_ = false;
        unregister(*o);
        o->notify("");
    }
    for (auto* o : reverted) {
        o->values_ = std::move(o->saved_);
        o->saved_.clear();
        o->touched_ = false;
        for (std::size_t i = 0; i < o->toOne_.size(); ++i)
            o->toOne_[i] = ManagedObject::ToOne{nullptr, o->toOne_[i].savedKey, false};
    }
    touched_.clear();
    deleted_.clear();
    // Loaded to-many ends may hold what was just undone; they reload on next use.
    for (auto& object : objects_)
        for (auto& cache : object->toMany_)
            cache.reset();
    for (auto* o : reverted)
        o->notify("");
    post(objectsDidChangeNotification, undone);
}

void ManagedObjectContext::refresh(ManagedObject& object, bool mergeChanges)
{
    if (object.context_ != this || object.inserted_ || object.deleted_)
        return;
    if (object.fault_) {
        // Values read in part may be out of date: the next read loads the row.
        if (object.prefetched_ != 0) {
            object.prefetched_ = 0;
            object.values_.clear();
        }
        return;
    }
    auto* store = coordinator_->store();
    const auto& relationships = object.entity_->relationships();
    auto forgetOwners = [&] {
        for (std::size_t i = 0; i < relationships.size(); ++i) {
            if (relationships[i].toMany)
                continue;
            const auto& slot = object.toOne_[i];
            const std::size_t inverse = object.entity_->inverseIndex(i);
            if (slot.resolved)
                forgetToManyCaches(slot.target, inverse);
            if (slot.savedKey != 0) {
                auto it = byKey_.find(Key{object.entity_->destination(i).entityNumber(), slot.savedKey});
                if (it != byKey_.end())
                    forgetToManyCaches(it->second, inverse);
            }
        }
    };

    object.notify("", ManagedObject::Phase::Will);
    if (mergeChanges && object.isUpdated() && store) {
        auto row = store->row(*object.entity_, object.primaryKey_);
        if (!row || !*row)
            return;
        StoredRow& fresh = **row;
        forgetOwners();
        for (std::size_t i = 0; i < object.values_.size(); ++i)
            if (object.values_[i] == object.saved_[i])
                object.values_[i] = fresh.values[i];
        object.saved_ = std::move(fresh.values);
        object.version_ = fresh.version;
        for (std::size_t i = 0; i < relationships.size(); ++i) {
            if (relationships[i].toMany)
                continue;
            auto& slot = object.toOne_[i];
            if (object.toOneChanged(i))
                slot.savedKey = fresh.toOneKeys[i];
            else
                slot = ManagedObject::ToOne{nullptr, fresh.toOneKeys[i], false};
        }
        object.notify("");
        return;
    }

    forgetOwners();
    if (object.touched_) {
        touched_.erase(&object);
        object.touched_ = false;
        object.saved_.clear();
    }
    object.values_.clear();
    object.prefetched_ = 0;
    for (auto& slot : object.toOne_)
        slot = ManagedObject::ToOne{nullptr, 0, false};
    for (auto& cache : object.toMany_)
        cache.reset();
    object.fault_ = true;
    object.notify("");
}

} // namespace tarnwick::platform
