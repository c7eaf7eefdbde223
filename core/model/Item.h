#pragma once
// The template entity with one date; only the in-memory preview store fills it.
#include <optional>

#include "platform/foundation/Date.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"

namespace tarnwick {

class Item : public platform::ManagedObject {
public:
    static constexpr const char* kEntityName = "Item";

    static platform::FetchRequest fetchRequest() { return platform::FetchRequest(kEntityName); }

    std::optional<platform::Date> timestamp() const { return dateAt(0); }
    void setTimestamp(const std::optional<platform::Date>& v) { setAttributeAt(0, optionalValue(v)); }
};

} // namespace tarnwick
