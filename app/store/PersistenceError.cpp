#include "app/store/PersistenceError.h"

namespace tarnwick {

PersistenceError PersistenceError::saveFailed(const std::string& wrappedDescription)
{
    return PersistenceError(Kind::saveFailed, "Failed to save: " + wrappedDescription);
}

PersistenceError PersistenceError::fetchFailed(const std::string& wrappedDescription)
{
    return PersistenceError(Kind::fetchFailed, "Failed to fetch: " + wrappedDescription);
}

PersistenceError PersistenceError::storeNotReady()
{
    return PersistenceError(Kind::storeNotReady, "Core Data store is not ready");
}

} // namespace tarnwick
