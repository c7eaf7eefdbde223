#pragma once
// Joins a data model to its store: contexts read and write through it, and it resolves
// object URIs. It holds at most one store, which every entity of the model lives in.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Expected.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/ObjectID.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/StoreDescription.h"

namespace tarnwick::platform {

class SqliteStore;

class PersistentStoreCoordinator {
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
    ~PersistentStoreCoordinator();
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    const ManagedObjectModel& managedObjectModel() const { return *model_; }
    const std::shared_ptr<const ManagedObjectModel>& sharedModel() const { return model_; }

    // Opens the store the description names, creating its folder and file when missing.
    // Fails (and loads nothing) when a store is already loaded, the description has no
    // location or another type, or the file cannot be used (see SqliteStore::open).
    Expected<void, ObjectStoreError> addPersistentStore(const StoreDescription& description);
    bool hasPersistentStore() const { return store_ != nullptr; }
    // The loaded store's UUID, upper-case.
    std::optional<std::string> storeIdentifier() const;

    // A text value the application keeps in the loaded store's metadata (it stays with the file,
    // and a new store starts without it); none without a store or value. Setting writes at once.
    std::optional<std::string> metadataValue(const std::string& key) const;
    Expected<void, ObjectStoreError> setMetadataValue(const std::string& key, const std::string& value);

    // The identity that an x-coredata://<store-uuid>/<Entity>/p<pk> URI names, when it names
    // the loaded store and an entity of the model; whether the row exists is not checked.
    std::optional<ObjectID> managedObjectID(std::string_view uriRepresentation) const;

    // For contexts: the loaded store, or nullptr.
    SqliteStore* store() const { return store_.get(); }

private:
    std::shared_ptr<const ManagedObjectModel> model_;
    std::unique_ptr<SqliteStore> store_;
};

} // namespace tarnwick::platform
