#pragma once
// The HKDF info labels of the two role keys: 23 bytes common to both roles, then 6 that name the
// role (29 bytes each). Every peer uses these exact bytes; changing them breaks every pairing.
#include <string_view>

namespace tarnwick::wyrlo::LoopbackTLSLabels {
inline constexpr std::string_view common = "com.ovrin.wyrlo.tls.v1/";
inline constexpr std::string_view server = "com.ovrin.wyrlo.tls.v1/server";
inline constexpr std::string_view client = "com.ovrin.wyrlo.tls.v1/client";
static_assert(common.size() == 23 && server.size() == 29 && client.size() == 29);
} // namespace tarnwick::wyrlo::LoopbackTLSLabels
