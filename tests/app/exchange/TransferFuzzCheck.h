#pragma once
// The property the transfer reader must hold for any bytes: no crash, and every accepted input
// re-encodes and decodes to equal records. Shared by the libFuzzer target and the corpus replay.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// Why the property failed for `bytes`; none when it held (accepted or refused alike).
std::optional<std::string> checkTransferBytes(std::string_view bytes);

} // namespace tarnwick::testing
