/*
 * Maps a token to two members; renaming a key here would leave tokens saved earlier unreadable.
 */
#include "services/http/TokenStore.h"

namespace tarnwick::services {

StoredToken StoredToken::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("userID"), k.decode<std::string>("plainTextToken")};
}

void StoredToken::encode(KeyedEncoder& e) const
{
    e.encode("userID", userID);
    e.encode("plainTextToken", plainTextToken);
}

} // namespace tarnwick::services
