#pragma once
// A scratch pad over the store: objects are inserted, fetched, changed and deleted here and
// reach the file only when save() writes every change in one transaction. Each stored row is
// represented by at most one object per context (identity map). A context is used on one
// thread (the main context on the main thread).
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/foundation/Expected.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/notify/NotificationCenter.h"

namespace tarnwick::platform {

class PersistentStoreCoordinator;
struct StoredRow;
struct RowCondition;

// What one save (or one merge of another context's save) changed. The identities travel to other
// contexts; the objects are this context's (deleted ones have already left it).
struct ContextChanges {
    enum class Kind { Inserted, Updated, Deleted };
    std::vector<std::shared_ptr<ManagedObject>> inserted, updated, deleted;
    std::vector<ObjectID> insertedIDs, updatedIDs, deletedIDs;

    bool empty() const { return insertedIDs.empty() && updatedIDs.empty() && deletedIDs.empty(); }
    void add(Kind kind, std::shared_ptr<ManagedObject> object) { auto id = object->objectID(); add(kind, std::move(object), std::move(id)); }
    void add(Kind kind, std::shared_ptr<ManagedObject> object, ObjectID id)
    {
        auto& objects = kind == Kind::Inserted ? inserted : kind == Kind::Updated ? updated : deleted;
        auto& ids = kind == Kind::Inserted ? insertedIDs : kind == Kind::Updated ? updatedIDs : deletedIDs;
        objects.push_back(std::move(object));
        ids.push_back(std::move(id));
    }
};

class ManagedObjectContext {
public:
    explicit ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    // Objects still held elsewhere leave the context (managedObjectContext() becomes nullptr).
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    PersistentStoreCoordinator& persistentStoreCoordinator() const { return *coordinator_; }

    // Posted by a context (as the notification's object) on its own thread: after each save that
    // wrote something, and after mergeChanges. Both go to the context's observers and to the
    // default notification centre; the ContextChanges travel under changesUserInfoKey.
    static constexpr const char* didSaveNotification = "NSManagedObjectContextDidSaveNotification";
    static constexpr const char* objectsDidChangeNotification = "NSManagedObjectContextObjectsDidChangeNotification";
    static constexpr const char* changesUserInfoKey = "changes";
    ObserverToken observeDidSave(std::function<void(const ContextChanges&)> callback);
    ObserverToken observeObjectsDidChange(std::function<void(const ContextChanges&)> callback);

    // Posts objectsDidChangeNotification with what changed in memory since the last post
    // (inserted, updated and deleted objects; an object inserted and deleted again is left out).
    // save() calls it first and rollback() posts what it undid, so observers of this one
    // notification follow every change of the context. Nothing is posted when nothing changed.
    void processPendingChanges();
    // Whether a change waits for processPendingChanges() to be announced.
    bool hasUnannouncedChanges() const { return !pending_.kinds.empty(); }
    // Where the context asks for processPendingChanges() after the first unannounced change, so
    // observers hear once per turn of that loop (the main context passes its main queue's post).
    // Without one, changes are announced only by save(), rollback() and explicit calls.
    void setPendingChangesScheduler(std::function<void(std::function<void()>)> schedule);

    // Brings another context's saved changes in: objects it updated reload (keeping unsaved
    // changes made here on top), objects it deleted leave this context. Call on this context's
    // thread with the changes of a didSaveNotification.
    void mergeChanges(const ContextChanges& savedElsewhere);

    // A new object of the entity with its attributes' default values, registered as inserted.
    // An unknown entity name throws std::invalid_argument.
    std::shared_ptr<ManagedObject> insertNewObject(std::string_view entityName);
    template<class T>
    std::shared_ptr<T> insertNewObject()
    {
        return std::dynamic_pointer_cast<T>(insertNewObject(T::kEntityName));
    }

    // Marks the object deleted and applies the delete rules of its relationships at once
    // (cascade deletes the related objects, nullify detaches them). An object inserted and not
    // yet saved simply leaves the context.
    void deleteObject(ManagedObject& object);

    // Objects matching the request, unsaved changes of this context included: inserted
    // objects that match are returned, deleted ones are not, changed ones are judged by their
    // current values.
    Expected<std::vector<std::shared_ptr<ManagedObject>>, ObjectStoreError> fetch(const FetchRequest& request);
    template<class T>
    Expected<std::vector<std::shared_ptr<T>>, ObjectStoreError> fetch(const FetchRequest& request)
    {
        auto found = fetchObjects(request);
        if (!found)
            return makeUnexpected(found.error());
        std::vector<std::shared_ptr<T>> out;
        out.reserve(found->size());
        for (auto* o : *found)
            if (dynamic_cast<T*>(o))
                out.push_back(std::static_pointer_cast<T>(o->shared_from_this()));
        return out;
    }

    // How many objects match the request's predicate (at most its limit), unsaved changes of
    // this context included, counted by the store without loading them.
    Expected<std::size_t, ObjectStoreError> count(const FetchRequest& request);
    // The largest value of the attribute among the objects matching the request's predicate,
    // unsaved changes included, found by the store without loading them; absent when none holds
    // a value. An unknown attribute is an error.
    Expected<AttributeValue, ObjectStoreError> maximum(const FetchRequest& request, std::string_view attribute);

    // Writes every insertion, change and deletion in one transaction. On failure nothing of it
    // reaches the file and the context keeps its unsaved changes. A row that another context
    // changed since it was read fails the save (optimistic locking on Z_OPT).
    Expected<void, ObjectStoreError> save();

    bool hasChanges() const;
    // Discards every unsaved change: inserted objects leave, deleted ones return, changed ones
    // take their saved values again.
    void rollback();
    // Without merging, the object drops its unsaved changes and becomes a fault that reloads
    // from the store on its next read. With merging, its unsaved changes stay on top of the
    // freshly read values.
    void refresh(ManagedObject& object, bool mergeChanges);

    // The object with that identity, loaded from the store if need be; an error when its row
    // does not exist (or it was deleted in this context).
    Expected<std::shared_ptr<ManagedObject>, ObjectStoreError> existingObject(const ObjectID& id);

    std::vector<std::shared_ptr<ManagedObject>> registeredObjects() const;

private:
    friend class ManagedObject;

    struct Key {
        int entity;
        std::int64_t primaryKey;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept
        {
            return std::hash<std::int64_t>()(k.primaryKey * 31 + k.entity);
        }
    };

    // What fetch() returns, as the registered objects themselves.
    Expected<std::vector<ManagedObject*>, ObjectStoreError> fetchObjects(const FetchRequest& request);
    ManagedObject* registerRow(const EntityDescription& entity, StoredRow&& row);
    // A row read in part: a new object becomes a fault holding those values, a fault gains them,
    // a loaded object keeps its own.
    ManagedObject* registerPartialRow(const EntityDescription& entity, StoredRow&& row, std::uint64_t mask);
    // The request's predicate as store conditions; false when no stored row can match it.
    Expected<bool, ObjectStoreError> storeConditions(const EntityDescription& entity, const FetchRequest& request,
                                                     std::vector<RowCondition>& conditions) const;
    // Objects of the entity whose unsaved state may differ from their rows: the inserted ones in
    // insertion order, then the changed and deleted ones.
    std::vector<ManagedObject*> pendingObjects(const EntityDescription& entity) const;
    ManagedObject* objectForKey(const EntityDescription& entity, std::int64_t primaryKey);
    void fillFromRow(ManagedObject& object, StoredRow&& row) const;
    void fireFault(ManagedObject& object);
    void loadToMany(ManagedObject& object, std::size_t relationship);
    void changeToOne(ManagedObject& object, std::size_t relationship, ManagedObject* target);
    void forgetToManyCaches(ManagedObject* owner, std::size_t inverseRelationship);
    void touch(ManagedObject& object);
    void unregister(ManagedObject& object);
    ManagedObject* addToRegistry(std::shared_ptr<ManagedObject> object);
    void detach(ManagedObject& object);
    void deleteRecursively(ManagedObject& object);
    bool matches(const ManagedObject& object, const Predicate& predicate) const;
    void post(const char* name, const ContextChanges& changes);
    void notePending(ContextChanges::Kind kind, ManagedObject& object);

    std::shared_ptr<PersistentStoreCoordinator> coordinator_;
    // Every registered object, each knowing its place here (ManagedObject::registryIndex_):
    // registering one is an append, removing one a swap with the last.
    std::vector<std::shared_ptr<ManagedObject>> objects_;
    std::unordered_map<Key, ManagedObject*, KeyHash> byKey_;
    std::vector<ManagedObject*> inserted_;
    std::unordered_set<ManagedObject*> deleted_;
    std::unordered_set<ManagedObject*> touched_;
    NotificationCenter center_;
    struct PendingChanges {
        std::vector<std::shared_ptr<ManagedObject>> inserted, updated, deleted;
        // Which list holds each object.
        std::unordered_map<const ManagedObject*, ContextChanges::Kind> kinds;
    } pending_;
    std::function<void(std::function<void()>)> pendingScheduler_;
    bool pendingScheduled_ = false;
    std::shared_ptr<ManagedObjectContext*> self_ = std::make_shared<ManagedObjectContext*>(this);
};

} // namespace tarnwick::platform
