#pragma once
// The key agreement shared by the consented connection and discoverable pairing: a fresh X25519
// key pair per exchange, the peer's public key as padded Base64, a length-framed transcript of
// everything both sides know, and HKDF-SHA256 of the shared value salted with the transcript's
// digest. Pure computations; any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Uuid.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/Pairing.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace tarnwick::wyrlo {

// The private half of one exchange's key pair. Kept in memory only, never copied; OpenSSL wipes
// the key when it is freed.
class X25519PrivateKey {
public:
    // 32 bytes from the system's secure generator; credentialStorage when that fails.
    static X25519PrivateKey generate();
    // A key from its raw 32 bytes (fixed test keys); nullopt when OpenSSL refuses them.
    static std::optional<X25519PrivateKey> fromRawBytes(std::span<const std::uint8_t, 32> bytes);

    X25519PrivateKey(X25519PrivateKey&&) noexcept = default;
    X25519PrivateKey& operator=(X25519PrivateKey&&) noexcept = default;
    X25519PrivateKey(const X25519PrivateKey&) = delete;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;
    ~X25519PrivateKey();

    PublicKeyBytes publicKey() const;
    EVP_PKEY* native() const { return key_.get(); }

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    explicit X25519PrivateKey(EVP_PKEY* key) : key_(key) {}
    std::unique_ptr<EVP_PKEY, Free> key_;
};

// Bytes of a secret (a shared value, a derived key), wiped when dropped.
class SecretBytes {
public:
    explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(SecretBytes&&) noexcept = default;
    SecretBytes& operator=(SecretBytes&&) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // Hands the bytes to a new owner, which must wipe them in turn.
    std::vector<std::uint8_t> release() { return std::exchange(bytes_, {}); }

private:
    std::vector<std::uint8_t> bytes_;
};

namespace PairingKeyExchange {

// One transcript item's bytes.
using Item = std::string;

struct Result {
    PairingCredential credential;
    // Three groups of four upper-case hexadecimal digits joined by "-" (14 characters).
    std::string verificationCode;
};

// The 44-character padded Base64 text of a public key.
std::string publicKeyText(const PublicKeyBytes& key);
// A received key text: padded standard Base64, nothing skipped, exactly 32 bytes.
std::optional<PublicKeyBytes> peerPublicKey(std::string_view text);

// Each item as its length (unsigned 32-bit big-endian) followed by its bytes.
std::vector<std::uint8_t> transcript(const std::vector<Item>& items);

// A UUID item: the canonical upper-case text made from the value, never the text received.
Item identifierItem(const platform::Uuid& id);
// The empty item when absent.
Item optionalIdentifierItem(const std::optional<platform::Uuid>& id);
Item keyItem(const PublicKeyBytes& key);

// The items of the two flows, in transcript order (provider's key before the consumer's on both
// sides).
std::vector<Item> discoverableItems(const PublicKeyBytes& providerKey, const PublicKeyBytes& consumerKey,
                                    const platform::Uuid& session, const platform::Uuid& request,
                                    std::string_view providerBundleID, std::string_view consumerBundleID);
std::vector<Item> consentedConnectionItems(const PublicKeyBytes& providerKey, const PublicKeyBytes& consumerKey,
                                           const platform::Uuid& session, const platform::Uuid& request,
                                           std::string_view providerBundleID, std::string_view consumerBundleID,
                                           std::string_view scopesText,
                                           const std::optional<platform::Uuid>& replacing,
                                           const std::optional<platform::Uuid>& origin);

// The credential (id = the request id, secret = HKDF of the shared value). nullopt when the key
// agreement is refused (a key OpenSSL refuses, or an all-zero shared value).
std::optional<PairingCredential> deriveCredential(const X25519PrivateKey& own, const PublicKeyBytes& peer,
                                                  const std::vector<Item>& items, const platform::Uuid& credentialID);
// The same plus the six verification bytes, a separate HKDF output.
std::optional<Result> deriveWithVerification(const X25519PrivateKey& own, const PublicKeyBytes& peer,
                                             const std::vector<Item>& items, const platform::Uuid& credentialID);

// Two upper-case hexadecimal digits per byte.
std::string verificationHex(std::span<const std::uint8_t> bytes);

// HKDF-SHA256 (RFC 5869), exposed for the known-answer tests; nullopt when OpenSSL fails.
std::optional<SecretBytes> hkdfSHA256(std::span<const std::uint8_t> inputKey,
                                                    std::span<const std::uint8_t> salt,
                                                    std::span<const std::uint8_t> info, std::size_t length);
// The raw X25519 shared value; nullopt when refused (all zero included).
std::optional<SecretBytes> sharedValue(const X25519PrivateKey& own, const PublicKeyBytes& peer);

} // namespace PairingKeyExchange
} // namespace tarnwick::wyrlo
