#pragma once
// The token in one generic-password item of the Keychain, scoped by a service name. Searches,
// updates and deletions match the service only, so a service holds the token of whichever user
// signed in last; the item's account is that user's identifier.
#include <memory>
#include <string>

#include "platform/dispatch/SerialQueue.h"
#include "platform/keychain/Keychain.h"
#include "services/http/TokenStore.h"

namespace tarnwick::services {

class KeychainTokenStore final : public TokenStore {
public:
    explicit KeychainTokenStore(std::string service, platform::Keychain& keychain = platform::Keychain::shared());

    asio::awaitable<std::optional<StoredToken>> loadToken() override;
    asio::awaitable<void> saveToken(StoredToken token) override;
    asio::awaitable<void> clearToken() override;

private:
    struct State;
    // Shared with operations under way, which run on the state's strand.
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::services
