#pragma once
// The services wire form names keys in snake_case; the records name their fields in camel case.
// These two conversions are the only bridge between them (map keys are never converted).
#include <string>
#include <string_view>

namespace tarnwick::services {

// deviceFingerprint -> device_fingerprint, clientDataJSON -> client_data_json,
// checksumSha256 -> checksum_sha256; leading and trailing "_" are kept.
std::string convertToSnakeCase(std::string_view key);

// presigned_put_url -> presignedPutUrl. A key without "_" between its first and last other
// character is kept as it is, so a wire key already spelled like the field still matches.
// Runs of capitals are not restored: client_data_json -> clientDataJson.
std::string convertFromSnakeCase(std::string_view key);

} // namespace tarnwick::services
