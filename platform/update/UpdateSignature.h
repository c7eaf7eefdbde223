#pragma once
// The Ed25519 signature of a downloaded archive, checked with OpenSSL before anything of it is
// unpacked.
#include <filesystem>
#include <string_view>

namespace tarnwick::update {

// True only when `publicKeyBase64` is a 32-byte Ed25519 key, `signatureBase64` a 64-byte
// signature and the signature is valid over the whole file.
bool verifyEdSignature(const std::filesystem::path& archive, std::string_view signatureBase64,
                       std::string_view publicKeyBase64);

} // namespace tarnwick::update
