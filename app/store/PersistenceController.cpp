#include "app/store/PersistenceController.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/model/Item.h"
#include "core/model/TarnwickDataModel.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/SqliteStore.h"
#include "platform/paths/Paths.h"

namespace tarnwick {

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr const char* kContainerName = "Tarnwick";

void postOnMainQueue(std::string name, UserInfo userInfo = {})
{
    MainQueue::shared().post([name = std::move(name), userInfo = std::move(userInfo)]() mutable {
        NotificationCenter::defaultCenter().post(std::move(name), std::move(userInfo));
    });
}

std::string timestamp()
{
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &utc);
    return buf;
}

// Moves the store file and the -wal and -shm files beside it to "<stem>-incompatible-<time>
// <ext>" (plus the same suffixes, so the three still open together). All or nothing: the
// write-ahead log must never stay behind, or the fresh store would replay the old one's pages.
// Gives the new location of the store file.
Expected<fs::path, std::string> setStoreAside(const fs::path& store)
{
    const fs::path folder = store.parent_path();
    const std::string base = store.stem().string() + "-incompatible-" + timestamp();
    fs::path target = folder / (base + store.extension().string());
    std::error_code ec;
    for (int n = 2; fs::exists(target, ec) || fs::exists(target.string() + "-wal", ec); ++n)
        target = folder / (base + "-" + std::to_string(n) + store.extension().string());

    std::vector<std::pair<fs::path, fs::path>> moved;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path from = store.string() + suffix;
        fs::path to = target.string() + suffix;
        if (*suffix && !fs::exists(from, ec))
            continue;
        fs::rename(from, to, ec);
        if (ec) {
            std::string failure = "could not move " + from.string() + " to " + to.string() + ": " + ec.message();
            for (auto it = moved.rbegin(); it != moved.rend(); ++it)
                fs::rename(it->second, it->first, ec);
            return makeUnexpected(failure);
        }
        moved.emplace_back(from, to);
    }
    return target;
}

// A store file that exists but cannot be a store worth opening: empty (the database engine
// would take it for a new store and the library would show up empty) or not writable (every
// save would fail). None when it may be loaded.
std::optional<ObjectStoreError> unusableStoreFile(const fs::path& store)
{
    struct stat status {};
    if (::stat(store.c_str(), &status) != 0)
        return std::nullopt; // none yet: loading creates it
    const std::string name = "\u201c" + store.filename().string() + "\u201d";
    if (S_ISREG(status.st_mode) && status.st_size == 0)
        return ObjectStoreError::make(objectstore_error::kFileReadCorruptFile,
                                      "The file " + name + " couldn\u2019t be opened because it is empty.");
    if (::access(store.c_str(), W_OK) != 0 || ::access(store.parent_path().c_str(), W_OK) != 0)
        return ObjectStoreError::make(objectstore_error::kFileWriteUnknown,
                                      "The file " + name + " couldn\u2019t be opened because you don\u2019t have "
                                      "permission to write it.");
    return std::nullopt;
}

} // namespace

PersistenceController& PersistenceController::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<PersistenceController> instance(false);
    return *instance;
}

PersistenceController& PersistenceController::preview()
{
    static platform::NoDestructor<PersistenceController> instance([] {
        PersistenceController controller(true);
        auto& context = controller.container().viewContext();
        for (int i = 0; i < 10; ++i)
            context.insertNewObject<Item>()->setTimestamp(std::chrono::system_clock::now());
        (void)context.save();
        return controller;
    }());
    return *instance;
}

PersistenceController::PersistenceController(bool inMemory)
    : logger_("PersistenceController")
    , container_(std::make_shared<PersistentContainer>(kContainerName, tarnwickDataModel(), paths::storeFile().parent_path()))
{
    StoreDescription description;
    description.shouldMigrateStoreAutomatically = true;
    description.shouldInferMappingModelAutomatically = true;

    auto& descriptions = container_->persistentStoreDescriptions();
    if (inMemory) {
        descriptions.front().url = fs::path("/dev/null");
    } else if (!descriptions.empty() && descriptions.front().url) {
        description.url = descriptions.front().url;
        logger_.info("Database location: {}", description.url->string());
        container_->setPersistentStoreDescriptions({description});
    } else {
        container_->setPersistentStoreDescriptions({description});
        logger_.error("Warning: Could not determine default store URL. Applying migration settings anyway.");
    }

    if (!inMemory && !container_->persistentStoreDescriptions().empty()
        && container_->persistentStoreDescriptions().front().url) {
        // Such a file is kept as it is, and the user told, as for any store that cannot be opened.
        if (auto unusable = unusableStoreFile(*container_->persistentStoreDescriptions().front().url)) {
            handleLoadError(*unusable);
            return;
        }
    }
    container_->loadPersistentStores([this](const StoreDescription&, const std::optional<ObjectStoreError>& error) {
        if (error)
            handleLoadError(*error);
        else
            logger_.info("Core Data store loaded successfully");
    });
}

void PersistenceController::handleLoadError(const ObjectStoreError& error)
{
    logger_.error("Core Data store loading failed: {}", error.localizedDescription);
    logger_.error("Error domain: {}, code: {}", error.domain, error.code);
    switch (error.code) {
    case objectstore_error::kPersistentStoreIncompatibleVersionHash:
        recoverIncompatibleStore();
        break;
    case objectstore_error::kMigration:
        logger_.error("Core Data migration failed");
        reportUnrecoverable();
        break;
    case objectstore_error::kPersistentStoreUnsupportedRequestType:
        logger_.error("Unsupported request type error - this indicates a serious Core Data configuration issue");
        reportUnrecoverable();
        break;
    default:
        reportUnrecoverable();
        break;
    }
}

void PersistenceController::recoverIncompatibleStore()
{
    logger_.error("Detected Core Data version incompatibility, attempting recovery...");
    const auto& descriptions = container_->persistentStoreDescriptions();
    if (descriptions.empty() || !descriptions.front().url)
        return;
    auto setAside = setStoreAside(*descriptions.front().url);
    if (!setAside) {
        logger_.error("Failed to remove corrupted store: {}", setAside.error());
        reportUnrecoverable();
        return;
    }
    logger_.info("Moved the incompatible store to {}", setAside->string());
    logger_.info("Removed corrupted Core Data store");
    postOnMainQueue(kDatabaseRecreatedNotification);
    // The reload's outcome never re-enters the error handler: recovery runs once per stack.
    container_->loadPersistentStores([this](const StoreDescription&, const std::optional<ObjectStoreError>& error) {
        if (error) {
            logger_.error("Failed to reload store after cleanup: {}", error->description());
            reportUnrecoverable();
        } else {
            logger_.info("Successfully recovered Core Data store");
        }
    });
}

void PersistenceController::reportUnrecoverable()
{
    logger_.error("Unrecoverable Core Data error - app may not function properly");
    postOnMainQueue(kInitializationFailedNotification, UserInfo{{"error", kInitializationFailedText}});
}

bool PersistenceController::isStoreReady() const
{
    return container_->persistentStoreCoordinator().hasPersistentStore();
}

void PersistenceController::foldJournalAtQuit() const
{
    auto* store = container_->persistentStoreCoordinator().store();
    if (!store)
        return;
    if (auto folded = store->foldJournal(); !folded)
        logger_.error("{}", folded.error().localizedDescription);
}

ManagedObjectContext* PersistenceController::safeViewContext() const
{
    if (!isStoreReady()) {
        logger_.error("Attempted to access view context before store was ready");
        return nullptr;
    }
    return &container_->viewContext();
}

asio::awaitable<void> PersistenceController::saveContext() const
{
    co_await performSafeOperation([](ManagedObjectContext& context) {
        if (!context.hasChanges())
            return;
        if (auto saved = context.save(); !saved)
            throw saved.error();
    });
}

} // namespace tarnwick
