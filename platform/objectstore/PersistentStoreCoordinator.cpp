#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <charconv>

#include "platform/objectstore/SqliteStore.h"

namespace tarnwick::platform {

using namespace objectstore_error;

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model)
    : model_(std::move(model))
{
}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

Expected<void, ObjectStoreError> PersistentStoreCoordinator::addPersistentStore(const StoreDescription& description)
{
    if (store_)
        return makeUnexpected(ObjectStoreError::make(kPersistentStoreOperation, "A store is already loaded"));
    if (description.type != StoreDescription::kSQLiteType)
        return makeUnexpected(ObjectStoreError::make(kPersistentStoreInvalidType, "Unknown store type " + description.type));
    if (!description.url)
        return makeUnexpected(ObjectStoreError::make(kCoreData, "The store description has no location"));
    auto opened = SqliteStore::open(description.isInMemory() ? std::filesystem::path() : *description.url, model_);
    if (!opened)
        return makeUnexpected(opened.error());
    store_ = std::move(*opened);
    return {};
}

std::optional<std::string> PersistentStoreCoordinator::storeIdentifier() const
{
    if (!store_)
        return std::nullopt;
    return store_->identifier();
}

std::optional<std::string> PersistentStoreCoordinator::metadataValue(const std::string& key) const
{
    if (!store_)
        return std::nullopt;
    return store_->metadataValue(key);
}

Expected<void, ObjectStoreError> PersistentStoreCoordinator::setMetadataValue(const std::string& key, const std::string& value)
{
    if (!store_)
        return makeUnexpected(ObjectStoreError::make(kCoreData, "This coordinator has no persistent stores"));
    return store_->setMetadataValue(key, value);
}

std::optional<ObjectID> PersistentStoreCoordinator::managedObjectID(std::string_view uri) const
{
    constexpr std::string_view prefix = "x-coredata://";
    if (!store_ || uri.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    uri.remove_prefix(prefix.size());
    auto slash = uri.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto storeId = Uuid::parse(uri.substr(0, slash));
    if (!storeId || storeId->string() != store_->identifier())
        return std::nullopt;
    uri.remove_prefix(slash + 1);
    slash = uri.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const EntityDescription* entity = model_->entity(uri.substr(0, slash));
    auto key = uri.substr(slash + 1);
    if (!entity || key.size() < 2 || key[0] != 'p')
        return std::nullopt;
    std::int64_t pk = 0;
    auto [end, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), pk);
    if (ec != std::errc() || end != key.data() + key.size() || pk <= 0)
        return std::nullopt;
    return ObjectID(std::shared_ptr<const EntityDescription>(model_, entity), store_->identifier(), pk);
}

} // namespace tarnwick::platform
