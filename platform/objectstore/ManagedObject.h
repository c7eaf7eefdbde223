#pragma once
// One stored object. Its attributes and relationships are read and written by name or, from
// the typed accessors of a model class, by index. An object belongs to one context, which
// tracks its changes; it is used on that context's thread only.
//
// Relationships keep both ends in step: setting the to-one end adds the object to the new
// owner's to-many end and removes it from the old owner's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objectstore/AttributeValue.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/ObjectID.h"

namespace tarnwick::platform {

class ManagedObjectContext;
class ManagedObject;

// Keeps a change callback registered while it lives.
class ObjectObservation {
public:
    ObjectObservation() = default;
    ObjectObservation(ObjectObservation&& other) noexcept;
    ObjectObservation& operator=(ObjectObservation&& other) noexcept;
    ~ObjectObservation();
    void cancel();

private:
    friend class ManagedObject;
    ObjectObservation(std::weak_ptr<ManagedObject> object, std::uint64_t id) : object_(std::move(object)), id_(id) {}
    std::weak_ptr<ManagedObject> object_;
    std::uint64_t id_ = 0;
};

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    ManagedObject() = default;
    virtual ~ManagedObject();
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const EntityDescription& entity() const { return *entity_; }
    ObjectID objectID() const;
    // nullptr once the object has left its context: its deletion was saved, its insertion
    // rolled back, its row vanished, or the context ended.
    ManagedObjectContext* managedObjectContext() const { return context_; }

    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }
    // Attribute or to-one values differ from the saved ones.
    bool isUpdated() const;
    // Not loaded yet (or turned back by a refresh): the first read loads it from the store.
    bool isFault() const { return fault_; }
    bool hasChanges() const { return inserted_ || deleted_ || isUpdated(); }

    // Generic access by property name. An unknown name or a value of the wrong type throws
    // std::invalid_argument: it is a programming fault, as in Core Data.
    AttributeValue value(std::string_view attribute) const;
    void setValue(std::string_view attribute, AttributeValue value);
    std::shared_ptr<ManagedObject> relatedObject(std::string_view toOneRelationship) const;
    void setRelatedObject(std::string_view toOneRelationship, const std::shared_ptr<ManagedObject>& object);
    // The to-many end, as an unordered set (no order is promised).
    std::vector<std::shared_ptr<ManagedObject>> relatedObjects(std::string_view toManyRelationship) const;
    void addRelatedObject(std::string_view toManyRelationship, const std::shared_ptr<ManagedObject>& object);
    void removeRelatedObject(std::string_view toManyRelationship, const std::shared_ptr<ManagedObject>& object);

    // Called with the property's name after it changed, or with "" when the object was reset
    // as a whole (rollback, refresh).
    [[nodiscard]] ObjectObservation observe(std::function<void(std::string_view key)> onChange);
    // Called with the property's name just before it changes ("" before a reset as a whole).
    [[nodiscard]] ObjectObservation observeWillChange(std::function<void(std::string_view key)> onChange);

    // Announce a change of a property the object derives or keeps elsewhere: observers hear
    // will change, then did change, as for a stored property.
    void willChangeValue(std::string_view key) const { notify(key, Phase::Will); }
    void didChangeValue(std::string_view key) const { notify(key, Phase::Did); }

protected:
    const AttributeValue& attributeAt(std::size_t index) const;
    void setAttributeAt(std::size_t index, AttributeValue value);
    std::shared_ptr<ManagedObject> toOneAt(std::size_t relationship) const;
    void setToOneAt(std::size_t relationship, ManagedObject* target);
    std::vector<std::shared_ptr<ManagedObject>> toManyAt(std::size_t relationship) const;

    // Typed reads for model classes; absent reads as nullopt, or 0 / false for scalars.
    std::optional<std::string> stringAt(std::size_t index) const;
    std::optional<Uuid> uuidAt(std::size_t index) const;
    std::optional<Date> dateAt(std::size_t index) const;
    std::int64_t integerAt(std::size_t index) const;
    bool boolAt(std::size_t index) const;
    template<class T>
    static AttributeValue optionalValue(const std::optional<T>& v)
    {
        return v ? AttributeValue(*v) : AttributeValue(std::monostate{});
    }

private:
    friend class ManagedObjectContext;

    struct ToOne {
        ManagedObject* target = nullptr;
        std::int64_t savedKey = 0; // the owner's Z_PK in the saved row; 0 = none
        bool resolved = true;      // false: target is still to be looked up from savedKey
    };

    enum class Phase { Will, Did };

    void fireFault() const;
    void touch();
    void notify(std::string_view key, Phase phase = Phase::Did) const;
    bool toOneChanged(std::size_t relationship) const;
    std::size_t attributeIndexOrThrow(std::string_view key) const;
    std::size_t relationshipIndexOrThrow(std::string_view key, bool toMany) const;
    ManagedObjectContext& requireContext(const char* operation) const;

    const EntityDescription* entity_ = nullptr;
    std::shared_ptr<const ManagedObjectModel> model_; // keeps entity_ valid after the stack is gone
    ManagedObjectContext* context_ = nullptr;
    std::shared_ptr<const std::string> storeIdentifier_;
    std::int64_t primaryKey_ = 0; // 0 while temporary
    Uuid token_;                  // the temporary identity
    std::int64_t version_ = 0;    // Z_OPT of the saved row
    std::size_t registryIndex_ = 0; // its place among its context's objects

    mutable bool fault_ = false;
    // While a fault: the attributes (bit i = attribute i) a partial fetch left in values_,
    // readable without loading the row; values_ then holds just those, in attribute order.
    mutable std::uint64_t prefetched_ = 0;
    bool inserted_ = false;
    bool deleted_ = false;
    bool touched_ = false; // saved_ holds the saved values

    mutable std::vector<AttributeValue> values_;
    std::vector<AttributeValue> saved_;
    mutable std::vector<ToOne> toOne_;
    // Loaded members of each to-many end; nullopt until first needed.
    mutable std::vector<std::optional<std::vector<ManagedObject*>>> toMany_;

    struct Observer {
        std::uint64_t id;
        Phase phase;
        std::function<void(std::string_view)> callback;
    };
    std::vector<Observer> observers_;
    std::uint64_t nextObserverId_ = 1;
    friend class ObjectObservation;
};

} // namespace tarnwick::platform
