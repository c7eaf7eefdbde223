#pragma once
// The text form in which a pairing invitation leaves the application: "wyrlo-pair-v1:" and the
// padded standard Base64 of the invitation's compact JSON. The code carries the pairing secret in
// the clear, so it is a bearer secret until it expires: callers never log or store it, and show
// it only when asked to.
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"
#include "wyrlo/trust/PairingInvitation.h"

namespace tarnwick::wyrlo {

inline constexpr std::string_view invitationCodePrefix = "wyrlo-pair-v1:";
// The longest code read, after trimming, in UTF-8 bytes.
inline constexpr std::size_t maximumInvitationCodeBytes = 4096;

// Writes the code without checking the invitation ("expiresAt" in seconds since 2001-01-01).
std::string encodeInvitation(const PairingInvitation& invitation);

// Reads and checks a code: invalidInvitation for anything malformed (never the decoder's own
// error), invitationExpired for a well-formed code whose expiry is not later than `now`.
PairingInvitation parseInvitation(std::string_view text, platform::Clock::WallTime now);

} // namespace tarnwick::wyrlo
