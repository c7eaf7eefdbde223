/*
 * Guards one optional token with a mutex; no coroutine here awaits while holding the lock, so the
 * thread that took it also releases it.
 */
#include "services/http/InMemoryTokenStore.h"

namespace tarnwick::services {

asio::awaitable<std::optional<StoredToken>> InMemoryTokenStore::loadToken()
{
    std::lock_guard lock(mutex_);
    co_return token_;
}

asio::awaitable<void> InMemoryTokenStore::saveToken(StoredToken token)
{
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    co_return;
}

asio::awaitable<void> InMemoryTokenStore::clearToken()
{
    std::lock_guard lock(mutex_);
    token_.reset();
    co_return;
}

} // namespace tarnwick::services
