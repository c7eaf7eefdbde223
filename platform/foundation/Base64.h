#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding) as Foundation's Data(base64Encoded:) reads it
// without options: strict, so a bad character, bad padding or a wrong length fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view bytes);

// nullopt for any character outside the alphabet (white space included), padding anywhere but
// at the end, or a length that is not a multiple of four (unpadded text included).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);
// The same, with the bytes in a string.
std::optional<std::string> base64DecodeToString(std::string_view text);

} // namespace tarnwick::platform
