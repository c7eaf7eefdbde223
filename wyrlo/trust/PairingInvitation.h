#pragma once
// What a consumer needs to reach a pairing listener: the pairing credential, the loopback port,
// the provider it must answer for, and the listener's expiry. It holds a secret, so it never
// prints more than its type name.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {

struct PairingInvitation {
    std::int64_t version = 1;
    // Empty until filled (awaitables need a default value).
    PairingCredential credential{platform::Uuid(), {}};
    std::uint16_t port = 0;
    std::string providerBundleID;
    platform::Clock::WallTime expiresAt;

    static constexpr std::string_view description = "PairingInvitation(<redacted>)";
};

inline std::ostream& operator<<(std::ostream& os, const PairingInvitation&)
{
    return os << PairingInvitation::description;
}
inline void PrintTo(const PairingInvitation& invitation, std::ostream* os)
{
    *os << invitation;
}

} // namespace tarnwick::wyrlo
