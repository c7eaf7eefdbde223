#pragma once
// The application's object-store stack: the "Tarnwick" container over the store file
// ~/Library/Application Support/Tarnwick/Tarnwick.sqlite, loaded once when built. A store
// written by an incompatible model is moved aside (with its -wal and -shm files) under a
// timestamped name in the same folder and a fresh store takes its place, so no preset is
// destroyed. The outcome is announced on the default notification centre, always later on the
// main queue: "DatabaseRecreated" after such a rebuild, "CoreDataInitializationFailed" when no
// store could be brought up.
//
// A value: copies share one container.
#include <memory>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "app/store/PersistenceError.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Logger.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/objectstore/PersistentContainer.h"

namespace tarnwick {

class PersistenceController {
public:
    static constexpr const char* kDatabaseRecreatedNotification = "DatabaseRecreated";
    static constexpr const char* kInitializationFailedNotification = "CoreDataInitializationFailed";
    // The user info "error" of the failure notice.
    static constexpr const char* kInitializationFailedText =
        "Core Data initialization failed. Some features may not work properly.";

    // The application's stack, built on first use (on the main thread) and kept for the run.
    static PersistenceController& shared();
    // An in-memory stack holding ten Items, for previews.
    static PersistenceController& preview();

    // Builds the stack and loads (or recovers) its store before returning.
    explicit PersistenceController(bool inMemory);

    const platform::Logger& logger() const { return logger_; }
    platform::PersistentContainer& container() const { return *container_; }

    // True when a store is loaded.
    bool isStoreReady() const;
    // At quit: the store file on its own then holds every saved change (its handle stays open for
    // whatever still runs, so closing it cannot do this).
    void foldJournalAtQuit() const;
    // The main context when a store is loaded; otherwise logs an error and gives nullptr.
    platform::ManagedObjectContext* safeViewContext() const;

    // Runs `operation` with the main context on the main thread (inline when already there)
    // and gives its result; its exceptions pass through unchanged. Throws
    // PersistenceError::storeNotReady() when no store is loaded.
    template<class F>
    asio::awaitable<std::invoke_result_t<F&, platform::ManagedObjectContext&>> performSafeOperation(F operation) const
    {
        using R = std::invoke_result_t<F&, platform::ManagedObjectContext&>;
        platform::ManagedObjectContext* context = safeViewContext();
        if (!context)
            throw PersistenceError::storeNotReady();
        if (platform::MainQueue::isMainThread())
            co_return operation(*context);
        co_return co_await asio::co_spawn(
            platform::mainQueueExecutor(),
            [context, op = std::move(operation)]() mutable -> asio::awaitable<R> { co_return op(*context); },
            asio::use_awaitable);
    }

    // Saves the main context when it has changes (on the main thread); a failed save throws
    // its platform::ObjectStoreError unchanged. Throws PersistenceError::storeNotReady() when
    // no store is loaded.
    asio::awaitable<void> saveContext() const;

private:
    void handleLoadError(const platform::ObjectStoreError& error);
    void recoverIncompatibleStore();
    void reportUnrecoverable();

    platform::Logger logger_;
    std::shared_ptr<platform::PersistentContainer> container_;
};

} // namespace tarnwick
