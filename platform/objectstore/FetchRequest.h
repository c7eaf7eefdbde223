#pragma once
// What a fetch asks for: objects of one entity matching equality conditions, sorted, limited.
// Conditions are ANDed. A condition on a to-one relationship compares the related object
// (or its absence). Values always travel as bound parameters, never as SQL text.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/objectstore/AttributeValue.h"

namespace tarnwick::platform {

class ManagedObject;

class Predicate {
public:
    struct Comparison {
        std::string key;
        // The attribute value to equal; absent means "key == nil".
        AttributeValue value;
        // For a to-one relationship key: the object to equal (nullptr with an absent value
        // means "no related object").
        std::shared_ptr<const ManagedObject> object;
    };

    // key == value (an absent value: key == nil).
    static Predicate equal(std::string key, AttributeValue value);
    // key == nil, for an attribute or a to-one relationship.
    static Predicate isAbsent(std::string key);
    // relationship == object.
    static Predicate equalObject(std::string relationshipKey, std::shared_ptr<const ManagedObject> object);

    // Both conditions hold.
    Predicate operator&&(const Predicate& other) const;

    const std::vector<Comparison>& comparisons() const { return comparisons_; }
    // "name == \"Work\" AND itemType == nil", for messages.
    std::string description() const;

private:
    std::vector<Comparison> comparisons_;
};

struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

struct FetchRequest {
    std::string entityName;
    std::optional<Predicate> predicate;
    std::vector<SortDescriptor> sortDescriptors;
    // 0 = no limit.
    std::size_t fetchLimit = 0;
    // The attributes to read (empty: all). An object not yet loaded in the context comes back
    // as a fault that holds only these, the sort keys and the predicate's attributes; reading
    // any other property of it loads its whole row.
    std::vector<std::string> propertiesToFetch;

    FetchRequest() = default;
    explicit FetchRequest(std::string entity) : entityName(std::move(entity)) {}
};

} // namespace tarnwick::platform
