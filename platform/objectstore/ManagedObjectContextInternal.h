#pragma once

// What the context's source files share.

#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ObjectStoreError.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tarnwick::platform::contextinternal {

inline ObjectStoreError noStore()
{
    return ObjectStoreError::make(objectstore_error::kCoreData, "This coordinator has no persistent stores");
}

inline void eraseMember(std::optional<std::vector<ManagedObject*>>& cache, const ManagedObject* member)
{
    if (cache)
        cache->erase(std::remove(cache->begin(), cache->end(), member), cache->end());
}

} // namespace tarnwick::platform::contextinternal
