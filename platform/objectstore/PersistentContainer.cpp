#include "platform/objectstore/PersistentContainer.h"

namespace tarnwick::platform {

PersistentContainer::PersistentContainer(std::string name, std::shared_ptr<const ManagedObjectModel> model,
                                         std::optional<std::filesystem::path> defaultDirectory)
    : name_(std::move(name))
    , model_(std::move(model))
    , coordinator_(std::make_shared<PersistentStoreCoordinator>(model_))
    , viewContext_(std::make_unique<ManagedObjectContext>(coordinator_))
{
    StoreDescription description;
    if (defaultDirectory)
        description.url = *defaultDirectory / (name_ + ".sqlite");
    descriptions_.push_back(std::move(description));
}

void PersistentContainer::loadPersistentStores(const LoadCompletion& completion)
{
    // A copy: a completion may replace the descriptions.
    auto descriptions = descriptions_;
    for (const auto& description : descriptions) {
        auto loaded = coordinator_->addPersistentStore(description);
        if (completion)
            completion(description, loaded ? std::nullopt : std::optional<ObjectStoreError>(loaded.error()));
    }
}

} // namespace tarnwick::platform
