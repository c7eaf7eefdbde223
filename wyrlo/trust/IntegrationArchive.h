#pragma once
// The grant archive, apart from the store so that readers of stored bytes need no runtime.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {

// The archive document a persistence keeps: {"version": 2, "records": [...]}, at most 128 KiB.
namespace IntegrationArchive {
constexpr std::size_t maximumBytes = 131072;
constexpr std::size_t maximumRecords = 16;
// credentialStorage for more than 16 records or a repeated credential id; then each record's own
// validation error.
void validate(const std::vector<PairingRecord>& records);
std::vector<PairingRecord> decode(std::string_view bytes);
std::string encode(const std::vector<PairingRecord>& records);
} // namespace IntegrationArchive

} // namespace tarnwick::wyrlo
