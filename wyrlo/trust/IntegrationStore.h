#pragma once
// The saved grants of one role, held in memory and written through to a persistence. The store is
// pessimistic: until a load has succeeded, and after a save that failed, it refuses to hand out or
// change records, so a grant is never reported revoked or created while the persistence may hold
// otherwise. An actor on its own strand: operations may interleave only while the persistence works.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/IntegrationArchive.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {

class IntegrationPersistence {
public:
    virtual ~IntegrationPersistence() = default;
    virtual asio::awaitable<std::vector<PairingRecord>> load() = 0;
    virtual asio::awaitable<void> save(std::vector<PairingRecord> records) = 0;
};


// A persistence in memory, for tests and for roles without a Keychain. Failures and delays can be
// injected: `failNextLoad`/`failNextSave` throw the given error once; `gate` (when set) is awaited
// inside each load and save, so a test can hold one open.
class InMemoryIntegrationPersistence final : public IntegrationPersistence {
public:
    explicit InMemoryIntegrationPersistence(std::vector<PairingRecord> stored = {}) : stored_(std::move(stored)) {}

    asio::awaitable<std::vector<PairingRecord>> load() override;
    asio::awaitable<void> save(std::vector<PairingRecord> records) override;

    std::vector<PairingRecord> stored() const;
    void setStored(std::vector<PairingRecord> records);
    void failNextLoad(std::exception_ptr error);
    void failNextSave(std::exception_ptr error);
    void setGate(std::function<asio::awaitable<void>()> gate);
    std::size_t saves() const;

private:
    mutable std::mutex mutex_;
    std::vector<PairingRecord> stored_;
    std::exception_ptr loadFailure_;
    std::exception_ptr saveFailure_;
    std::function<asio::awaitable<void>()> gate_;
    std::size_t saves_ = 0;
};

class IntegrationStore : public std::enable_shared_from_this<IntegrationStore> {
public:
    static std::shared_ptr<IntegrationStore> create(std::shared_ptr<IntegrationPersistence> persistence);

    // busy while a load or save runs; the persistence's and validation's errors, keeping the old state.
    asio::awaitable<void> load();
    // credentialOperationPending before a successful load or after a failed save.
    asio::awaitable<std::vector<PairingRecord>> records();
    // credentialOperationPending; busy when the credential id is stored; permissionDenied when it
    // replaces a grant of another provider or consumer; then replaceAll's errors.
    asio::awaitable<void> add(PairingRecord record);
    asio::awaitable<void> remove(platform::Uuid credentialID);
    // busy; validation errors (nothing changes); the persistence's error (the store turns unresolved).
    asio::awaitable<void> replaceAll(std::vector<PairingRecord> records);

private:
    explicit IntegrationStore(std::shared_ptr<IntegrationPersistence> persistence);
    asio::awaitable<void> loadOnStrand();
    asio::awaitable<std::vector<PairingRecord>> recordsOnStrand();
    asio::awaitable<void> addOnStrand(PairingRecord record);
    asio::awaitable<void> removeOnStrand(platform::Uuid credentialID);
    asio::awaitable<void> replaceAllOnStrand(std::vector<PairingRecord> records);
    void requireResolved() const;

    WyrloStrand strand_;
    std::shared_ptr<IntegrationPersistence> persistence_;
    std::vector<PairingRecord> records_;
    bool loaded_ = false;
    bool busy_ = false;
    bool unresolved_ = false;
};

} // namespace tarnwick::wyrlo
