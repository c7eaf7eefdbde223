#include "platform/objectstore/FetchRequest.h"

#include "platform/objectstore/ManagedObject.h"

namespace tarnwick::platform {

Predicate Predicate::equal(std::string key, AttributeValue value)
{
    Predicate p;
    p.comparisons_.push_back({std::move(key), std::move(value), nullptr});
    return p;
}

Predicate Predicate::isAbsent(std::string key)
{
    return equal(std::move(key), std::monostate{});
}

Predicate Predicate::equalObject(std::string relationshipKey, std::shared_ptr<const ManagedObject> object)
{
    Predicate p;
    p.comparisons_.push_back({std::move(relationshipKey), std::monostate{}, std::move(object)});
    return p;
}

Predicate Predicate::operator&&(const Predicate& other) const
{
    Predicate p = *this;
    p.comparisons_.insert(p.comparisons_.end(), other.comparisons_.begin(), other.comparisons_.end());
    return p;
}

std::string Predicate::description() const
{
    std::string out;
    for (auto& c : comparisons_) {
        if (!out.empty())
            out += " AND ";
        out += c.key + " == ";
        out += c.object ? c.object->objectID().uriRepresentation() : describeAttributeValue(c.value);
    }
    return out.empty() ? "TRUEPREDICATE" : out;
}

} // namespace tarnwick::platform
