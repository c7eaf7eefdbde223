/*
 * Checks a detached Ed25519 signature over a file with OpenSSL's EVP calls; a malformed key, a
 * wrong signature and a file that cannot be opened all give the same plain false.
 */
#include "platform/update/UpdateSignature.h"

#include "platform/foundation/Base64.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace tarnwick::update {

bool verifyEdSignature(const std::filesystem::path& archive, std::string_view signatureBase64,
                       std::string_view publicKeyBase64)
{
    const auto key = platform::base64Decode(publicKeyBase64);
    const auto signature = platform::base64Decode(signatureBase64);
    if (!key || key->size() != 32 || !signature || signature->size() != 64)
        return false;
    std::ifstream in(archive, std::ios::binary);
    if (!in)
        return false;
    // OpenSSL verifies Ed25519 in one call, without chunked updates, so the whole archive is held
    // in memory.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest stays null because Ed25519 does its own hashing.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Errors can come back as negative numbers, which would convert to true, so only 1 passes.
    return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size())
        == 1;
}

} // namespace tarnwick::update
