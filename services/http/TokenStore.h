#pragma once
// Where the services client keeps its bearer token between requests and launches.
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "services/coding/Encoding.h"

namespace tarnwick::services {

// The token and the user it belongs to. Stored as a plain JSON object with the members
// "userID" and "plainTextToken" (no key conversion).
struct StoredToken {
    static constexpr std::string_view kTypeName = "StoredToken";
    std::string userID;
    std::string plainTextToken;

    static StoredToken decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const StoredToken&) const = default;
};

// Each store runs its operations one at a time. Operations fail by throwing: OvrinError for
// Keychain failures, DecodingFailure for an item that holds no stored token.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored token, or none.
    virtual asio::awaitable<std::optional<StoredToken>> loadToken() = 0;
    // Replaces any token stored before.
    virtual asio::awaitable<void> saveToken(StoredToken token) = 0;
    // Succeeds when nothing is stored.
    virtual asio::awaitable<void> clearToken() = 0;
};

} // namespace tarnwick::services
