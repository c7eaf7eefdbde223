#pragma once
// The fixed texts that keep the uses of one X25519 shared value apart. Every application that
// takes part must use the same bytes, so these never change.
#include <string_view>

namespace tarnwick::wyrlo::PairingLabels {

// First transcript item of discoverable pairing.
inline constexpr std::string_view discoverable = "com.ovrin.wyrlo.discoverable";
// First transcript item of the consented connection.
inline constexpr std::string_view consentedConnection = "com.ovrin.wyrlo.consented-connection";
// HKDF info of the 32-byte pairing secret, in both flows.
inline constexpr std::string_view credential = "wyrlo.credential.v01";
// HKDF info of the six verification bytes (discoverable pairing).
inline constexpr std::string_view verification = "wyrlo.verification.1";

static_assert(discoverable.size() == 28);
static_assert(consentedConnection.size() == 36);
static_assert(credential.size() == 20);
static_assert(verification.size() == 20);

} // namespace tarnwick::wyrlo::PairingLabels
