#pragma once
// The one gate of every Keychain call of the Wyrlo trust store. Keychain calls block, so each runs
// on the shared thread pool; one call per item (operation key) at a time and at most four items at
// once. The caller waits at most the deadline; a call that outlives it keeps running, and keeps
// its key, until it returns, so the item is refused to everyone meanwhile and its late outcome is
// dropped. An actor on its own strand.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ThreadPool.h"
#include "wyrlo/transport/WyrloRuntime.h"

namespace tarnwick::wyrlo {

class KeychainOperations : public std::enable_shared_from_this<KeychainOperations> {
public:
    // Blocking Keychain work: the item's bytes, nothing, or a thrown WyrloError.
    using Work = std::function<std::optional<std::string>()>;

    static constexpr std::size_t maximumKeys = 4;

    // The process's gate, created on first use.
    static std::shared_ptr<KeychainOperations> shared();
    // A gate of its own: deadlines on `clock` (the shared clock when null), work on `pool` (the
    // shared pool when null).
    static std::shared_ptr<KeychainOperations> create(std::shared_ptr<platform::Clock> clock = nullptr,
                                                      std::shared_ptr<platform::ThreadPool> pool = nullptr);

    // credentialOperationPending when four keys are in flight, when `key` is, when the deadline
    // passes or the caller is cancelled; otherwise the work's value or its own error.
    asio::awaitable<std::optional<std::string>> run(std::string key, Work work, double deadlineSeconds);

    // How many keys are in flight (tests).
    asio::awaitable<std::size_t> inFlightCount();

private:
    KeychainOperations(std::shared_ptr<platform::Clock> clock, std::shared_ptr<platform::ThreadPool> pool);
    asio::awaitable<void> reserve(std::string key);
    platform::ThreadPool& pool();

    WyrloStrand strand_;
    std::shared_ptr<platform::Clock> clock_;
    std::shared_ptr<platform::ThreadPool> pool_;
    // Shared with the work on the pool, which must not hold the gate (and so the pool) itself.
    std::shared_ptr<std::set<std::string>> inFlight_ = std::make_shared<std::set<std::string>>();
};

} // namespace tarnwick::wyrlo
