#pragma once
// The store stack's error, thrown by its asynchronous operations.
#include <stdexcept>
#include <string>

namespace tarnwick {

class PersistenceError : public std::runtime_error {
public:
    enum class Kind { saveFailed, fetchFailed, storeNotReady };

    // "Failed to save: " / "Failed to fetch: " followed by the wrapped error's description.
    static PersistenceError saveFailed(const std::string& wrappedDescription);
    static PersistenceError fetchFailed(const std::string& wrappedDescription);
    // "Core Data store is not ready"
    static PersistenceError storeNotReady();

    Kind kind() const { return kind_; }
    std::string description() const { return what(); }

private:
    PersistenceError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

} // namespace tarnwick
