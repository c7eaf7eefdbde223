#pragma once
// The store stack in one object: a named model, its coordinator, the store descriptions to
// load and the main (view) context.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/StoreDescription.h"

namespace tarnwick::platform {

class PersistentContainer {
public:
    // Starts with one description, for <defaultDirectory>/<name>.sqlite, or without a location
    // when no default directory is known.
    PersistentContainer(std::string name, std::shared_ptr<const ManagedObjectModel> model,
                        std::optional<std::filesystem::path> defaultDirectory);
    PersistentContainer(const PersistentContainer&) = delete;
    PersistentContainer& operator=(const PersistentContainer&) = delete;

    const std::string& name() const { return name_; }
    const ManagedObjectModel& managedObjectModel() const { return *model_; }

    std::vector<StoreDescription>& persistentStoreDescriptions() { return descriptions_; }
    void setPersistentStoreDescriptions(std::vector<StoreDescription> descriptions) { descriptions_ = std::move(descriptions); }

    // Loads the store of every description, in order, on the calling thread; `completion` is
    // called for each before this returns, with the error when that store could not be loaded.
    using LoadCompletion = std::function<void(const StoreDescription&, const std::optional<ObjectStoreError>&)>;
    void loadPersistentStores(const LoadCompletion& completion);

    PersistentStoreCoordinator& persistentStoreCoordinator() { return *coordinator_; }
    // The main context, made with the container; usable (finding nothing, saving nothing)
    // before any store is loaded.
    ManagedObjectContext& viewContext() { return *viewContext_; }

private:
    std::string name_;
    std::shared_ptr<const ManagedObjectModel> model_;
    std::vector<StoreDescription> descriptions_;
    std::shared_ptr<PersistentStoreCoordinator> coordinator_;
    std::unique_ptr<ManagedObjectContext> viewContext_;
};

} // namespace tarnwick::platform
