#pragma once
// Errors of the object store, shaped as Foundation reports Core Data's: a domain, a numeric
// code that callers decide by, and a user-facing description.
#include <string>

namespace tarnwick::platform {

namespace objectstore_error {
inline constexpr const char* kCocoaDomain = "NSCocoaErrorDomain";

inline constexpr long kFileReadUnknown = 256;
inline constexpr long kFileReadCorruptFile = 259;          // not a database, or not a store
inline constexpr long kFileWriteUnknown = 512;
inline constexpr long kManagedObjectValidation = 1550;         // e.g. a reference to a deleted object
inline constexpr long kValidationMissingMandatoryProperty = 1570;
inline constexpr long kReferentialIntegrity = 133000;     // the object's row is gone
inline constexpr long kMergeConflict = 133020;            // the row changed since it was read
inline constexpr long kPersistentStoreInvalidType = 134000;
inline constexpr long kPersistentStoreSave = 134030;      // the database refused a write
inline constexpr long kCoreData = 134060;                 // anything else (no store, bad request)
inline constexpr long kPersistentStoreOperation = 134070;
inline constexpr long kPersistentStoreUnsupportedRequestType = 134091;
inline constexpr long kPersistentStoreIncompatibleVersionHash = 134100;
inline constexpr long kMigration = 134110;
} // namespace objectstore_error

struct ObjectStoreError {
    std::string domain = objectstore_error::kCocoaDomain;
    long code = objectstore_error::kCoreData;
    std::string localizedDescription;

    static ObjectStoreError make(long code, std::string description)
    {
        return ObjectStoreError{objectstore_error::kCocoaDomain, code, std::move(description)};
    }

    // Foundation's printed form: Error Domain=<domain> Code=<code> "<description>"
    std::string description() const
    {
        return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription + "\"";
    }

    bool operator==(const ObjectStoreError&) const = default;
};

} // namespace tarnwick::platform
