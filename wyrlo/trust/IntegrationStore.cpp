/*
 * Keeps a list of pairing records in step with a persistence and refuses to read or edit it while
 * the two may differ. The store's public methods each run a matching OnStrand coroutine on its
 * strand. Adding and removing build a changed copy of the list and hand it to replaceAllOnStrand,
 * which validates it, saves it and only then adopts it. busy_ keeps a second load or save from
 * starting while one is suspended. The in-memory persistence guards its own state with a mutex
 * instead.
 */
#include "wyrlo/trust/IntegrationStore.h"

#include <algorithm>
#include <set>

#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

namespace json = platform::json;

// --- In-memory persistence ---

asio::awaitable<std::vector<PairingRecord>> InMemoryIntegrationPersistence::load()
{
    std::function<asio::awaitable<void>()> gate;
    {
        std::lock_guard lock(mutex_);
        // The gate is copied out so that it can be awaited without the lock. Holding the mutex
        // across the wait would block the setters and might unlock it on another thread.
        gate = gate_;
    }
    if (gate)
        co_await gate();
    std::lock_guard lock(mutex_);
    // The exchange clears the error, so it is thrown once. It is read after the gate, so a failure
    // injected while a load is held open still hits that load.
    if (auto failure = std::exchange(loadFailure_, nullptr))
        std::rethrow_exception(failure);
    co_return stored_;
}

asio::awaitable<void> InMemoryIntegrationPersistence::save(std::vector<PairingRecord> records)
{
    std::function<asio::awaitable<void>()> gate;
    {
        std::lock_guard lock(mutex_);
        gate = gate_;
    }
    if (gate)
        co_await gate();
    std::lock_guard lock(mutex_);
    // A failing save leaves stored_ and saves_ alone, so saves() counts successful saves only.
    if (auto failure = std::exchange(saveFailure_, nullptr))
        std::rethrow_exception(failure);
    stored_ = std::move(records);
    ++saves_;
}

std::vector<PairingRecord> InMemoryIntegrationPersistence::stored() const
{
    std::lock_guard lock(mutex_);
    return stored_;
}
void InMemoryIntegrationPersistence::setStored(std::vector<PairingRecord> records)
{
    std::lock_guard lock(mutex_);
    stored_ = std::move(records);
}
void InMemoryIntegrationPersistence::failNextLoad(std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    loadFailure_ = error;
}
void InMemoryIntegrationPersistence::failNextSave(std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    saveFailure_ = error;
}
void InMemoryIntegrationPersistence::setGate(std::function<asio::awaitable<void>()> gate)
{
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
}
std::size_t InMemoryIntegrationPersistence::saves() const
{
    std::lock_guard lock(mutex_);
    return saves_;
}

// --- Store ---

std::shared_ptr<IntegrationStore> IntegrationStore::create(std::shared_ptr<IntegrationPersistence> persistence)
{
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required
    // because the public methods call shared_from_this.
    return std::shared_ptr<IntegrationStore>(new IntegrationStore(std::move(persistence)));
}

IntegrationStore::IntegrationStore(std::shared_ptr<IntegrationPersistence> persistence)
    : strand_(WyrloRuntime::shared().makeStrand()), persistence_(std::move(persistence))
{
}

void IntegrationStore::requireResolved() const
{
    if (!loaded_ || unresolved_)
        throw WyrloError(WyrloError::Case::credentialOperationPending);
}

asio::awaitable<void> IntegrationStore::load()
{
    // Held in this coroutine's frame, self keeps the store alive until the work on the strand has
    // ended, even if the caller drops its own pointer. The other public methods do the same.
    auto self = shared_from_this();
    auto work = self->loadOnStrand();
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<std::vector<PairingRecord>> IntegrationStore::records()
{
    auto self = shared_from_this();
    auto work = self->recordsOnStrand();
    co_return co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> IntegrationStore::add(PairingRecord record)
{
    auto self = shared_from_this();
    auto work = self->addOnStrand(std::move(record));
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> IntegrationStore::remove(platform::Uuid credentialID)
{
    auto self = shared_from_this();
    auto work = self->removeOnStrand(credentialID);
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> IntegrationStore::replaceAll(std::vector<PairingRecord> records)
{
    auto self = shared_from_this();
    auto work = self->replaceAllOnStrand(std::move(records));
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> IntegrationStore::loadOnStrand()
{
    if (busy_)
        throw WyrloError(WyrloError::Case::busy);
    // Set before the first suspension, so no other operation on the strand can slip in between the
    // test and the flag.
    busy_ = true;
    std::vector<PairingRecord> loaded;
    try {
        auto loading = persistence_->load();
        loaded = co_await std::move(loading);
        // Validation is part of the load: an invalid list leaves the old records and flags in
        // place, so a store that was unresolved stays so.
        IntegrationArchive::validate(loaded);
    } catch (...) {
        busy_ = false;
        throw;
    }
    records_ = std::move(loaded);
    loaded_ = true;
    // Nothing else clears this flag, so after a failed save a successful load is the only way
    // back.
    unresolved_ = false;
    busy_ = false;
}

asio::awaitable<std::vector<PairingRecord>> IntegrationStore::recordsOnStrand()
{
    // There is no busy_ test: while a save is suspended, readers get the list from before it.
    requireResolved();
    co_return records_;
}

asio::awaitable<void> IntegrationStore::addOnStrand(PairingRecord record)
{
    requireResolved();
    // This refers into record, which is moved from at the end, so it must not be used after that.
    const auto& id = record.credential.id();
    auto sameID = [&](const PairingRecord& r) { return r.credential.id() == id; };
    // Tested before the replaced record is taken out, so a record cannot replace one that has its
    // own id.
    if (std::any_of(records_.begin(), records_.end(), sameID))
        throw WyrloError(WyrloError::Case::busy);
    std::vector<PairingRecord> next = records_;
    if (record.replacesID) {
        const auto replaced = *record.replacesID;
        auto it = std::find_if(records_.begin(), records_.end(),
                               [&](const PairingRecord& r) { return r.credential.id() == replaced; });
        // If the grant to be replaced is not stored, the record is simply added.
        if (it != records_.end()) {
            if (it->providerBundleID != record.providerBundleID || it->consumerIdentity != record.consumerIdentity)
                throw WyrloError(WyrloError::Case::permissionDenied);
            std::erase_if(next, [&](const PairingRecord& r) { return r.credential.id() == replaced; });
        }
    }
    next.push_back(std::move(record));
    auto saving = replaceAllOnStrand(std::move(next));
    co_await std::move(saving);
}

asio::awaitable<void> IntegrationStore::removeOnStrand(platform::Uuid credentialID)
{
    requireResolved();
    std::vector<PairingRecord> next = records_;
    // An unknown id is no error; the unchanged list is saved again.
    std::erase_if(next, [&](const PairingRecord& r) { return r.credential.id() == credentialID; });
    auto saving = replaceAllOnStrand(std::move(next));
    co_await std::move(saving);
}

asio::awaitable<void> IntegrationStore::replaceAllOnStrand(std::vector<PairingRecord> records)
{
    // Also protects add and remove: a list they built from the old records while a save was
    // suspended is refused here, so it cannot overwrite that save's result.
    if (busy_)
        throw WyrloError(WyrloError::Case::busy);
    // Runs before busy_ is set, so a validation error needs no cleanup.
    IntegrationArchive::validate(records);
    busy_ = true;
    try {
        // The list is passed by copy because it is still needed below, once the save has
        // succeeded.
        auto saving = persistence_->save(records);
        co_await std::move(saving);
    } catch (...) {
        unresolved_ = true;
        busy_ = false;
        throw;
    }
    records_ = std::move(records);
    busy_ = false;
}

} // namespace tarnwick::wyrlo
