#pragma once
// The token in memory only: forgotten when the store goes away. Never fails.
#include <mutex>

#include "services/http/TokenStore.h"

namespace tarnwick::services {

class InMemoryTokenStore final : public TokenStore {
public:
    explicit InMemoryTokenStore(std::optional<StoredToken> token = std::nullopt) : token_(std::move(token)) {}

    asio::awaitable<std::optional<StoredToken>> loadToken() override;
    asio::awaitable<void> saveToken(StoredToken token) override;
    asio::awaitable<void> clearToken() override;

private:
    std::mutex mutex_; // each operation is one step under it, so operations never interleave
    std::optional<StoredToken> token_;
};

} // namespace tarnwick::services
