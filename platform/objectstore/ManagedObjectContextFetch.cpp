/*
 * Answers fetches, counts and maximums from two sides: the store judges the rows of objects
 * without unsaved changes, and memory judges the rest. storeConditions turns the predicate into
 * row conditions and refuses bad keys and values, so it must run before matches, which relies on
 * that check. pendingObjects lists what memory has to judge; the rows of those objects are passed
 * over or excluded, so that nothing counts twice. fetchObjects merges both parts, sorts them and
 * cuts to the limit. existingObject looks up one identity, in memory first and then in the store.
 */
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectContextInternal.h"

// Fetches: the store's rows merged with what the context holds and has not saved.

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

// --- Fetch ---

bool ManagedObjectContext::matches(const ManagedObject& object, const Predicate& predicate) const
{
    for (auto& c : predicate.comparisons()) {
        if (auto a = object.entity_->attributeIndex(c.key)) {
            if (compareAttributeValues(object.attributeAt(*a), c.value) != 0)
                return false;
        } else {
            // The index is used unchecked because storeConditions has already refused unknown
            // keys. Comparing pointers is enough, as a context has one object per row; a null
            // c.object matches an unset relationship.
            auto r = object.entity_->relationshipIndex(c.key);
            if (object.toOneAt(*r).get() != c.object.get())
                return false;
        }
    }
    return true;
}

// Has three outcomes: an error for a bad predicate, false when no row can match, true otherwise.
// On false the impossible condition is missing from the list, so callers must not query with it;
// the result would be too wide.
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
        // A relationship is compared with an object or with nothing, not with a plain value, and
        // the object's entity must be the very one the relationship leads to.
        if (!isAbsent(c.value) || (c.object && &c.object->entity() != &entity.destination(*r)))
            return makeUnexpected(ObjectStoreError::make(
                kCoreData, "The value for " + c.key + " in the fetch of " + entity.name() + " has the wrong type"));
        // With no object, the condition asks for rows whose relationship is unset. An object of
        // another context cannot match in memory either, since matches compares pointers.
        if (!c.object)
            conditions.push_back(RowCondition{true, *r, std::monostate{}});
        else if (c.object->primaryKey_ == 0 || c.object->context_ != this)
            storeCanMatch = false; // an unsaved owner has no rows pointing at it
        else
            conditions.push_back(RowCondition{true, *r, c.object->primaryKey_});
    }
    return storeCanMatch;
}

// Deleted objects need no pass of their own: deleteRecursively calls touch first, so stored ones
// are in touched_. Callers must therefore check deleted_ themselves.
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
    // The explicit template argument selects the template overload; a plain call would make this
    // function call itself.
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
    // The Expected tells whether the predicate is valid, the bool inside it whether the store is
    // worth asking.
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
            // An attribute beyond the mask sets no bit, as a shift past its width would be
            // undefined. Predicate keys that name a relationship have no attribute index and set
            // none either.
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
    // The set tells quickly whether a row's object is pending, while the list keeps the insertion
    // order.
    const std::unordered_set<ManagedObject*> pending(pendingList.begin(), pendingList.end());
    std::size_t storeLimit = request.fetchLimit;
    // Example: a limit of 10 with three pending objects, two of them with rows, asks for 12. At
    // most two are passed over, so ten can remain. A limit of 0 means none and must stay 0, as
    // adding to it would create one.
    if (storeLimit > 0)
        for (auto* o : pendingList)
            storeLimit += o->primaryKey_ != 0;

    std::vector<ManagedObject*> results;
    if (*storeCanMatch) {
        auto rows = store->fetchRows(*entity, conditions, order, storeLimit, only);
        if (!rows)
            return makeUnexpected(rows.error());
        results.reserve(rows->size());
        // Growth at least doubles, so a run of small fetches does not reallocate each time. With
        // size and capacity both 100 and one new row, room is made for 200, not 101.
        if (objects_.capacity() < objects_.size() + rows->size())
            objects_.reserve(std::max(objects_.size() + rows->size(), 2 * objects_.capacity()));
        byKey_.reserve(byKey_.size() + rows->size());
        for (auto& row : *rows) {
            ManagedObject* object =
                only ? registerPartialRow(*entity, std::move(row), *only) : registerRow(*entity, std::move(row));
            // A pending object is left out even though its row matched, because its current values
            // are judged below.
            if (!pending.count(object))
                results.push_back(object);
        }
    }
    if (!pending.empty()) {
        std::size_t fromStore = results.size();
        for (auto* o : pendingList) // inserted ones in insertion order, so equal keys keep it
            if (!o->deleted_ && (!request.predicate || matches(*o, *request.predicate)))
                results.push_back(o);
        // If memory added nothing, the store's order stands. Otherwise the additions sit at the
        // end, and the whole list is sorted again by the same keys.
        if (results.size() > fromStore) {
            std::stable_sort(results.begin(), results.end(), [&](ManagedObject* a, ManagedObject* b) {
                for (auto& o : order) {
                    auto c = compareAttributeValues(a->attributeAt(o.attribute), b->attributeAt(o.attribute));
                    if (c != 0)
                        return o.ascending ? c < 0 : c > 0;
                }
                // As the store orders by Z_PK last; unsaved objects after saved ones.
                auto key = [](ManagedObject* x) {
                    // Key 0 would put unsaved objects first, so it becomes the largest integer:
                    // keys 5, 0 and 9 come out as 5, 9, 0. Two unsaved objects tie, and the stable
                    // sort leaves them in insertion order.
                    return x->primaryKey_ == 0 ? std::numeric_limits<std::int64_t>::max() : x->primaryKey_;
                };
                return key(a) < key(b);
            });
        }
    }
    // Cut after the merge, because an object from memory may sort ahead of a stored one and push
    // it past the limit.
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
    // Example: ten rows match, two of them belong to changed objects of which one still matches,
    // and one new object matches too. Memory gives 2, the store leaves out the two keys and gives
    // 8, so the total is 10.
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
    // The limit caps the sum of both sides; 0 leaves it uncapped.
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
    // Just a strictly greater value replaces this default one, so it is returned as it is when
    // nothing qualifies.
    AttributeValue largest;
    for (auto* o : pendingObjects(*entity)) {
        // Noted before the checks below, so that deleted and no longer matching objects are
        // excluded too. Example: a row holds 90 but its object was changed to 40, and the other
        // rows reach 70. The store leaves out the 90 and the result is 70.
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
    // A temporary identity has no row, so the inserted objects are searched instead. One that was
    // inserted and deleted again has left that list and is reported missing.
    if (id.isTemporary()) {
        for (auto* o : inserted_)
            if (o->objectID() == id)
                return o->shared_from_this();
        return missing();
    }
    auto* store = coordinator_->store();
    if (!store)
        return makeUnexpected(noStore());
    // A primary key has meaning just within its own store and model; the same number from
    // elsewhere could hit an unrelated row.
    if (id.storeIdentifier() != store->identifier() || &id.entity().model() != &coordinator_->managedObjectModel())
        return missing();
    auto it = byKey_.find(Key{id.entity().entityNumber(), id.primaryKey()});
    // A fault does not prove that its row exists, since objectForKey makes one without reading. It
    // therefore goes on to the store, and a loaded object is answered from memory.
    if (it != byKey_.end() && !it->second->fault_) {
        if (it->second->deleted_)
            return missing();
        return it->second->shared_from_this();
    }
    auto row = store->row(id.entity(), id.primaryKey());
    // The outer layer tells whether the read worked, the inner one whether a row was found.
    if (!row)
        return makeUnexpected(row.error());
    if (!*row)
        return missing();
    // If a fault was waiting for this row, registerRow fills it, so callers that already hold the
    // object share the result.
    return registerRow(id.entity(), std::move(**row))->shared_from_this();
}

} // namespace tarnwick::platform
