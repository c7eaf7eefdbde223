#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectContextInternal.h"

// Save, rollback and refresh, and the change notices they send.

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
