/*
 * Keeps the token as JSON in a Keychain item and runs each operation as a job on one serial queue.
 * A job holds a share of the state, so it can finish after the store itself is gone. Statuses
 * other than success become network errors, except that a missing item is an ordinary outcome.
 */
#include "services/http/KeychainTokenStore.h"

#include "platform/dispatch/QueueAwait.h"
#include "services/http/OvrinError.h"

namespace tarnwick::services {

using platform::errSecItemNotFound;
using platform::errSecSuccess;
using platform::OSStatus;

struct KeychainTokenStore::State {
    State(std::string service, platform::Keychain& keychain)
        : service(std::move(service)), keychain(keychain), strand("com.ovrin.services.tokenstore")
    {
    }

    std::optional<StoredToken> load()
    {
        platform::GenericPasswordItem item;
        OSStatus status = keychain.copyMatching({service, std::nullopt}, &item);
        if (status == errSecItemNotFound)
            return std::nullopt;
        if (status != errSecSuccess)
            throw OvrinError::network("Keychain read failed with status " + std::to_string(status) + ".");
        // Only the item's data is read: the JSON contains the user's identifier as well, so the
        // account is not needed here.
        auto token = decodeJSON<StoredToken>(item.data, false);
        if (!token)
            throw DecodingFailure(token.error());
        return *token;
    }

    // Updates first and adds only when there was no item. The update matches the service alone and
    // rewrites account and data together, so a second user's token replaces the first's instead of
    // standing beside it.
    void save(const StoredToken& token)
    {
        std::string data = encodeJSON(token, false);
        OSStatus status = keychain.update({service, std::nullopt}, {token.userID, data});
        if (status == errSecSuccess)
            return;
        if (status != errSecItemNotFound)
            throw OvrinError::network("Keychain update failed with status " + std::to_string(status) + ".");
        status = keychain.add({service, token.userID, data});
        if (status != errSecSuccess)
            throw OvrinError::network("Keychain save failed with status " + std::to_string(status) + ".");
    }

    void clear()
    {
        // A missing item counts as cleared, so clearing twice succeeds.
        OSStatus status = keychain.remove({service, std::nullopt});
        if (status != errSecSuccess && status != errSecItemNotFound)
            throw OvrinError::network("Keychain delete failed with status " + std::to_string(status) + ".");
    }

    std::string service;
    // Not owned: the Keychain must outlive this state, including jobs still queued.
    platform::Keychain& keychain;
    // Keeps the update and the add of one save from mixing with this store's other operations.
    platform::SerialQueue strand;
};

KeychainTokenStore::KeychainTokenStore(std::string service, platform::Keychain& keychain)
    : state_(std::make_shared<State>(std::move(service), keychain))
{
}

// Plain functions rather than coroutines: each hands its work, which owns what it needs, to the
// strand and returns the awaitable of its result.
asio::awaitable<std::optional<StoredToken>> KeychainTokenStore::loadToken()
{
    return platform::awaitOnQueue(state_->strand, [state = state_] { return state->load(); });
}

asio::awaitable<void> KeychainTokenStore::saveToken(StoredToken token)
{
    return platform::awaitOnQueue(state_->strand, [state = state_, token = std::move(token)] { state->save(token); });
}

asio::awaitable<void> KeychainTokenStore::clearToken()
{
    return platform::awaitOnQueue(state_->strand, [state = state_] { state->clear(); });
}

} // namespace tarnwick::services
