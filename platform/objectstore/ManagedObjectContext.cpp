/*
 * Keeps a context's objects in memory and applies inserts, deletes and relationship changes to
 * them ahead of a save. objects_ owns the objects and byKey_ finds those with a primary key, so a
 * row that is read again leads to the object already there. A fault is a registered object whose
 * full row has not been read; fireFault reads it and fillFromRow puts it in place. touch copies
 * the values before a change, and inserted_, touched_ and deleted_ record what is unsaved.
 * loadToMany builds member lists from rows and corrects them by that unsaved state.
 */
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectContextInternal.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/SqliteStore.h"

namespace tarnwick::platform {

using namespace objectstore_error;
using namespace contextinternal;

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator)
    : coordinator_(std::move(coordinator))
{
}

ManagedObjectContext::~ManagedObjectContext()
{
    // Without this, an object held elsewhere would keep a context_ pointer to a destroyed context.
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
    // The size before the append is the slot the next line fills; unregister uses it to find the
    // object without a search.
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
    // To-one slots get just the target's key, unresolved, so no related object is made here.
    // toOneKeys is read at the relationship's own index, to-many ones counted, and toOne_ must
    // already have its slots.
    for (std::size_t i = 0; i < relationships.size(); ++i)
        if (!relationships[i].toMany)
            object.toOne_[i] = ManagedObject::ToOne{nullptr, row.toOneKeys[i], false};
    object.fault_ = false;
}

ManagedObject* ManagedObjectContext::registerRow(const EntityDescription& entity, StoredRow&& row)
{
    // One call serves as lookup and insertion: a null placeholder goes in and is filled through
    // the iterator at the end. Nothing may add to byKey_ in between, as a rehash would invalidate
    // the iterator.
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
        // Left in place, the null placeholder would be dereferenced by the next lookup of this
        // key.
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
    // objectForKey supplies a fault for a key not seen before, so new and known objects take the
    // same path. A loaded object is returned as it is, since it may hold unsaved changes.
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
        // Each round handles the lowest set bit, then clears it, so attributes come in ascending
        // order. Example: the object holds attributes 0 and 2 (binary 101), the row brings 1 and 2
        // (110). held is 111, and merged gets the object's first value, then the row's first and
        // second.
        for (std::uint64_t bits = held; bits != 0; bits &= bits - 1) {
            const std::uint64_t bit = bits & -bits;
            if (mask & bit)
                merged.push_back(std::move(row.values[fromRow]));
            else
                merged.push_back(std::move(object->values_[fromObject]));
            // Both cursors pass an attribute that both sides hold, though just the row's value was
            // taken; otherwise later values would be paired with the wrong attributes.
            fromRow += (mask & bit) != 0;
            fromObject += (object->prefetched_ & bit) != 0;
        }
        object->values_ = std::move(merged);
    }
    object->prefetched_ |= mask;
    return object;
}

// Reads nothing from the store: an unknown key yields a registered fault whether or not such a row
// exists.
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
    // Savedkey 0 means no owner, and an unregistered owner has no list to correct. Example: the
    // row names owner 7, whose list was loaded earlier without this object; the list is dropped,
    // so the next loadToMany reads it anew.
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

// Must run before the first change, as it copies the values that count as saved. A second call
// returns early, or it would overwrite that copy with changed values. Inserted objects have no
// saved state to copy.
void ManagedObjectContext::touch(ManagedObject& object)
{
    if (object.touched_ || object.inserted_)
        return;
    object.saved_ = object.values_;
    object.touched_ = true;
    touched_.insert(&object);
}

// Cuts an object loose from the context while others may still hold it. A fault can no longer
// load, so it gets one absent value per attribute. Relationship targets are plain pointers that
// keep nothing alive, so they are cleared; the saved key stays.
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

// Takes the object out of every collection used here except inserted_, which the caller must clear
// itself, as deleteRecursively does.
void ManagedObjectContext::unregister(ManagedObject& object)
{
    const std::size_t index = object.registryIndex_;
    if (index >= objects_.size() || objects_[index].get() != &object)
        throw std::out_of_range("the object is not registered in this context");
    auto keep = std::move(objects_[index]); // the object outlives its removal from the maps
    if (object.primaryKey_ != 0)
        byKey_.erase(Key{object.entity_->entityNumber(), object.primaryKey_});
    // The last object fills the gap: with five objects and index 1 removed, the one at 4 moves to
    // 1 and learns its new index. If the removed object is itself the last, its slot is already
    // null and must not be dereferenced.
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
            // A known object comes back with its own state, which may differ from the row.
            // Example: rows 1, 2 and 3 name owner 7, but 2 was given to owner 8 in this context;
            // its slot is resolved to 8, so it is skipped.
            ManagedObject* member = registerRow(destination, std::move(row));
            const auto& slot = member->toOne_[inverse];
            // What this context did to the member counts over the row.
            if (member->deleted_ || (slot.resolved ? slot.target != &owner : slot.savedKey != owner.primaryKey_))
                continue;
            members.push_back(member);
        }
    }
    // Finds the opposite case: objects pointed at this owner in memory whose rows do not say so.
    // The search of members keeps out a changed object that its row already brought in.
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
    // Has to precede the assignment, and puts a stored object into touched_, where loadToMany
    // looks for objects that point at an owner.
    touch(object);
    notePending(ContextChanges::Kind::Updated, object);
    object.toOne_[relationship].target = target;
    object.toOne_[relationship].resolved = true;
    if (target) {
        target->fireFault();
        auto& cache = target->toMany_[inverse];
        // A list not loaded yet stays that way; loadToMany will find the object when the list is
        // first needed.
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
    // There is no byKey_ entry, because the object has no primary key yet.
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

// Marks the object first, then walks its relationships to unlink or delete the others. The early
// mark ends cycles: if A cascades to B and B back to A, B finds A marked and leaves it alone.
void ManagedObjectContext::deleteRecursively(ManagedObject& object)
{
    // The copy made by touch and the walk over the relationships both need the full row.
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
            // The loop has its own list, since a cascaded member erases itself from
            // object.toMany_[i] while the loop runs.
            auto members = object.toManyAt(i);
            for (auto& m : members) {
                if (m->deleted_)
                    continue;
                if (r.deleteRule == DeleteRule::cascade) {
                    deleteRecursively(*m);
                } else {
                    touch(*m);
                    // A resolved null differs from an unresolved slot: loadToMany goes by the
                    // pointer and leaves the member out, though savedKey still names the old
                    // owner.
                    m->toOne_[inverse] = ManagedObject::ToOne{nullptr, m->toOne_[inverse].savedKey, true};
                    m->notify(m->entity_->relationships()[inverse].name);
                }
            }
            object.toMany_[i].emplace();
        }
    }
    // An object not yet saved has no row to delete, so it leaves altogether. This comes last
    // because unregister detaches it, and the walk above needs its relationships.
    if (object.inserted_) {
        inserted_.erase(std::find(inserted_.begin(), inserted_.end(), &object));
        object.inserted_ = false;
        unregister(object);
    }
}

} // namespace tarnwick::platform
