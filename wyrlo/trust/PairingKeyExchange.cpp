/*
 * Turns an X25519 key pair and the peer's public key into a pairing credential that both sides
 * compute alike without sending it. The flow's item builder lists what both sides know, transcript
 * frames that list, and its SHA-256 digest salts the HKDF over the shared value. The result is the
 * credential's secret and, on request, a short verification code. Both sides must build the same
 * items in the same order, or their secrets differ. Apart from key generation and exporting the
 * public key, which throw, OpenSSL failures come back as nullopt. Intermediate secrets sit in
 * SecretBytes, which clears them.
 */
#include "wyrlo/trust/PairingKeyExchange.h"

#include <algorithm>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "wyrlo/trust/PairingLabels.h"

namespace tarnwick::wyrlo {

using platform::Uuid;

namespace {

// One deleter with an overload for each OpenSSL handle type used here, so a single alias serves
// them all.
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// Frees the handle on each early return, which the functions below have many of.
template<class T>
using Owned = std::unique_ptr<T, CtxFree>;

// A view without a copy; the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Common path of both public derive functions. Each early return drops the SecretBytes made so
// far, which wipes them.
std::optional<PairingKeyExchange::Result> derive(const X25519PrivateKey& own, const PublicKeyBytes& peer,
                                                 const std::vector<PairingKeyExchange::Item>& items,
                                                 const Uuid& credentialID, bool withVerification)
{
    auto shared = PairingKeyExchange::sharedValue(own, peer);
    if (!shared)
        return std::nullopt;
    auto framed = PairingKeyExchange::transcript(items);
    // Salting with the transcript digest ties the keys to every item: one changed byte in an
    // identifier or key gives an unrelated secret.
    std::uint8_t salt[SHA256_DIGEST_LENGTH];
    SHA256(framed.data(), framed.size(), salt);
    auto secret = PairingKeyExchange::hkdfSHA256(shared->bytes(), salt, bytesOf(PairingLabels::credential),
                                                 PairingCredential::secretBytes);
    if (!secret || secret->bytes().size() != PairingCredential::secretBytes)
        return std::nullopt;
    std::string code;
    // The same input and salt with another label gives an independent output, so the code is not a
    // piece of the credential's secret. Without verification the code stays empty.
    if (withVerification) {
        auto verification = PairingKeyExchange::hkdfSHA256(shared->bytes(), salt,
                                                           bytesOf(PairingLabels::verification), 6);
        if (!verification)
            return std::nullopt;
        std::string hex = PairingKeyExchange::verificationHex(verification->bytes());
        // Six bytes give twelve digits, cut at 0, 4 and 8: 01 AB 23 CD 45 EF becomes
        // 01AB-23CD-45EF.
        code = hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4);
    }
    // release empties the SecretBytes, so the credential now owns the only copy made here.
    return PairingKeyExchange::Result{PairingCredential(credentialID, secret->release()), std::move(code)};
}

} // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Without this test a self-move would wipe the object's own bytes.
    if (this != &other) {
        // The old bytes are wiped before the vector is replaced, since the vector would free its
        // memory without clearing it.
        if (!bytes_.empty())
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_ = std::exchange(other.bytes_, {});
    }
    return *this;
}

// Uses OPENSSL_cleanse because a compiler may drop a plain memset on memory about to be freed. A
// moved-from or released object is empty and skips it.
SecretBytes::~SecretBytes()
{
    if (!bytes_.empty())
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

void X25519PrivateKey::Free::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

X25519PrivateKey::~X25519PrivateKey() = default;

X25519PrivateKey X25519PrivateKey::generate()
{
    std::uint8_t raw[32];
    if (RAND_priv_bytes(raw, sizeof raw) != 1) {
        // The buffer may be partly filled even on failure, so it is wiped before the throw.
        OPENSSL_cleanse(raw, sizeof raw);
        throw WyrloError(WyrloError::Case::credentialStorage);
    }
    auto key = fromRawBytes(std::span<const std::uint8_t, 32>(raw, 32));
    // Wiped before the key is checked, so both outcomes are covered; OpenSSL holds its own copy by
    // now.
    OPENSSL_cleanse(raw, sizeof raw);
    if (!key)
        throw WyrloError(WyrloError::Case::credentialStorage);
    return std::move(*key);
}

std::optional<X25519PrivateKey> X25519PrivateKey::fromRawBytes(std::span<const std::uint8_t, 32> bytes)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size());
    if (!key)
        return std::nullopt;
    // The private constructor takes ownership of the handle, which is freed with the object.
    return X25519PrivateKey(key);
}

PublicKeyBytes X25519PrivateKey::publicKey() const
{
    PublicKeyBytes out{};
    // Passed in as the buffer size and returned as the number of bytes written. Any count but 32
    // is an error, so a partly filled key is not returned.
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length) != 1 || length != out.size())
        throw WyrloError(WyrloError::Case::credentialStorage);
    return out;
}

namespace PairingKeyExchange {

std::string publicKeyText(const PublicKeyBytes& key)
{
    return BootstrapMessages::keyText(key);
}

std::optional<PublicKeyBytes> peerPublicKey(std::string_view text)
{
    auto key = BootstrapMessages::parseKey(text);
    if (!key)
        return std::nullopt;
    // The parsed key is a check only and is dropped at once. OpenSSL does not test for low-order
    // points here; sharedValue catches those.
    Owned<EVP_PKEY> parsed(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, key->data(), key->size()));
    if (!parsed)
        return std::nullopt;
    return key;
}

// The lengths keep item borders distinct: "ab", "c" and "a", "bc" would both join to "abc", but
// framed they begin 00 00 00 02 and 00 00 00 01. Lengths are written high byte first, so 300 is 00
// 00 01 2C. An item must be shorter than 2^32 bytes for its length to fit.
std::vector<std::uint8_t> transcript(const std::vector<Item>& items)
{
    std::vector<std::uint8_t> out;
    for (const auto& item : items) {
        auto length = static_cast<std::uint32_t>(item.size());
        out.push_back(static_cast<std::uint8_t>(length >> 24));
        out.push_back(static_cast<std::uint8_t>(length >> 16));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), item.begin(), item.end());
    }
    return out;
}

Item identifierItem(const Uuid& id)
{
    return id.string();
}

// An absent id still takes its place as four zero length bytes, so a value in replacing cannot be
// mistaken for one in origin.
Item optionalIdentifierItem(const std::optional<Uuid>& id)
{
    return id ? id->string() : Item();
}

// The raw 32 bytes, not the Base64 text that travels between the sides.
Item keyItem(const PublicKeyBytes& key)
{
    return Item(key.begin(), key.end());
}

// The leading label keeps this flow's transcripts apart from those of the consented connection.
// Order and number of items are part of the agreement: changing them on one side alone makes the
// secrets differ.
std::vector<Item> discoverableItems(const PublicKeyBytes& providerKey, const PublicKeyBytes& consumerKey,
                                    const Uuid& session, const Uuid& request, std::string_view providerBundleID,
                                    std::string_view consumerBundleID)
{
    return {Item(PairingLabels::discoverable), keyItem(providerKey), keyItem(consumerKey), identifierItem(session),
            identifierItem(request), Item(providerBundleID), Item(consumerBundleID)};
}

// Covers the scopes and the two optional ids besides the items of the discoverable flow, so both
// sides must also agree on those to reach the same secret.
std::vector<Item> consentedConnectionItems(const PublicKeyBytes& providerKey, const PublicKeyBytes& consumerKey,
                                           const Uuid& session, const Uuid& request, std::string_view providerBundleID,
                                           std::string_view consumerBundleID, std::string_view scopesText,
                                           const std::optional<Uuid>& replacing, const std::optional<Uuid>& origin)
{
    return {Item(PairingLabels::consentedConnection),
            keyItem(providerKey),
            keyItem(consumerKey),
            identifierItem(session),
            identifierItem(request),
            Item(providerBundleID),
            Item(consumerBundleID),
            Item(scopesText),
            optionalIdentifierItem(replacing),
            optionalIdentifierItem(origin)};
}

std::optional<SecretBytes> sharedValue(const X25519PrivateKey& own, const PublicKeyBytes& peer)
{
    Owned<EVP_PKEY> peerKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!peerKey)
        return std::nullopt;
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(own.native(), nullptr));
    // The order matters: the context must be initialised for derivation before it accepts a peer
    // key.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1)
        return std::nullopt;
    std::size_t length = 32;
    // The output is wrapped before OpenSSL writes to it, so it is wiped even when the derivation
    // fails. The const_cast is valid because the vector itself is not const.
    SecretBytes shared{std::vector<std::uint8_t>(length)};
    int ok = EVP_PKEY_derive(ctx.get(), const_cast<std::uint8_t*>(shared.bytes().data()), &length);
    if (ok != 1 || length != 32)
        return std::nullopt;
    // A low-order peer key gives all zeros; the exchange would then not depend on our key.
    const auto& value = shared.bytes();
    if (std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; }))
        return std::nullopt;
    return shared;
}

// Runs extract and expand in one call, which is OpenSSL's default HKDF mode. With SHA-256 the
// output can be at most 255 * 32 = 8160 bytes; a longer request fails and gives nullopt.
std::optional<SecretBytes> hkdfSHA256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                                      std::span<const std::uint8_t> info, std::size_t length)
{
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return std::nullopt;
    Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        return std::nullopt;
    // A writable array because OSSL_PARAM takes non-const pointers; the size 0 below makes OpenSSL
    // measure the string itself.
    char digest[] = "SHA256";
    // The parameters point at the callers' buffers without copying, so those must stay valid until
    // the derive call returns. The casts drop const for the interface alone; the inputs are just
    // read. The end entry marks where OpenSSL stops reading the array.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(inputKey.data()),
                                          inputKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes out{std::vector<std::uint8_t>(length)};
    int ok = EVP_KDF_derive(ctx.get(), const_cast<std::uint8_t*>(out.bytes().data()), length, params);
    if (ok != 1)
        return std::nullopt;
    return out;
}

std::optional<PairingCredential> deriveCredential(const X25519PrivateKey& own, const PublicKeyBytes& peer,
                                                  const std::vector<Item>& items, const Uuid& credentialID)
{
    auto result = derive(own, peer, items, credentialID, false);
    if (!result)
        return std::nullopt;
    return std::move(result->credential);
}

std::optional<Result> deriveWithVerification(const X25519PrivateKey& own, const PublicKeyBytes& peer,
                                             const std::vector<Item>& items, const Uuid& credentialID)
{
    // Gives the same credential as deriveCredential for the same arguments, because the code comes
    // from a second HKDF call and leaves the first unchanged.
    return derive(own, peer, items, credentialID, true);
}

std::string verificationHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: B4 gives index 11, then 4, so "B4".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

} // namespace PairingKeyExchange
} // namespace tarnwick::wyrlo
