#pragma once
// The TLS identity of one pairing credential in one role, and the check of the peer. Both ends
// derive two P-256 keys from the credential (one per role), present a fresh self-signed
// certificate for their own role's key and accept only a peer that presents exactly one
// certificate carrying the other role's key, which then passes an X.509 evaluation with itself as
// the only anchor. TLS 1.3 only, ALPN "wyrlo-spike/1" required both ways, no tickets, no
// resumption, certificates required in both directions.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ssl/context.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/dispatch/Clock.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo::LoopbackTLS {

enum class Role { client, server };
Role otherRole(Role role);
std::string_view roleWord(Role role);

inline constexpr std::string_view applicationProtocol = "wyrlo-spike/1";
inline constexpr std::size_t keyBytesLength = 65;
using KeyBytes = std::array<std::uint8_t, keyBytesLength>;

// An error of the cryptography library, passed on unchanged: its OpenSSL error code (0 when the
// library left none) and reason text. It never carries key material.
class CryptoError : public std::runtime_error {
public:
    CryptoError(std::string what, unsigned long code) : std::runtime_error(std::move(what)), code_(code) {}
    unsigned long code() const { return code_; }
    // Takes the oldest error off OpenSSL's queue (clearing the rest).
    static CryptoError fromQueue(std::string_view operation);

private:
    unsigned long code_;
};

struct PKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct SigningKey {
    PKeyPtr key;
    KeyBytes keyBytes; // 0x04 ‖ X ‖ Y
};

// The P-256 key of a raw big-endian scalar; CryptoError for 0 or a value not below the order.
SigningKey keyFromScalar(std::span<const std::uint8_t, 32> scalar);
// HKDF-SHA256(secret, salt = the id's upper-case text, info = the role's label) as a P-256 key.
// invalidInvitation for a secret that is not 32 bytes; the derived bytes are wiped after use.
SigningKey signingKey(const PairingCredential& credential, Role role);

std::vector<std::uint8_t> derElement(std::uint8_t tag, std::span<const std::uint8_t> content);
// The 17 content bytes of the serial number: 00, then the first 16 bytes of SHA-256 of the key
// bytes with the high bit of the first set, so the leading 00 is the minimal DER form.
std::array<std::uint8_t, 17> serialNumber(const KeyBytes& keyBytes);
// The signed DER certificate of `key` for `role`, valid from `now` − 1 day to `now` + 30 days.
std::vector<std::uint8_t> certificateDER(const SigningKey& key, Role role, platform::Clock::WallTime now);
// The same, read with d2i_X509; credentialStorage when OpenSSL refuses the bytes.
X509Ptr certificate(const SigningKey& key, Role role, platform::Clock::WallTime now);

// The peer check of one handshake: exactly one certificate whose key bytes equal `expected`, which
// passes evaluation with itself as the only anchor at `now`. Fails closed; records its line.
bool verifyPeer(X509_STORE_CTX* context, const KeyBytes& expected, platform::Clock::WallTime now);

// The TLS parameters of one credential in one role: the context every connection (client role)
// or every listener start (server role) builds afresh. Each handshake presents a freshly made
// certificate, so a listener that runs for months still presents a valid one.
class Parameters {
public:
    // invalidInvitation before anything else; CryptoError for an invalid derived key; credentialStorage
    // when the identity cannot be made. The clock gives the certificates' and the check's time
    // (Clock::shared() unless given).
    static std::shared_ptr<Parameters> make(const PairingCredential& credential, Role role,
                                            std::shared_ptr<platform::Clock> clock = nullptr);

    asio::ssl::context& context() { return context_; }
    Role role() const { return role_; }
    const KeyBytes& ownKeyBytes() const { return own_.keyBytes; }
    const KeyBytes& expectedPeerKey() const { return expectedPeer_; }
    // The role's certificate at the clock's current time, and the key, as PEM (for foreign-peer tests).
    std::string certificatePEM() const;
    std::string privateKeyPEM() const;

private:
    Parameters(Role role, SigningKey own, KeyBytes expectedPeer, std::shared_ptr<platform::Clock> clock);
    static int certificateCallback(SSL* ssl, void* arg);
    static int verifyCallback(X509_STORE_CTX* context, void* arg);
    static int selectProtocol(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                              unsigned int inlen, void* arg);
    static int clientHello(SSL* ssl, int* alert, void* arg);

    asio::ssl::context context_;
    Role role_;
    SigningKey own_;
    KeyBytes expectedPeer_;
    std::shared_ptr<platform::Clock> clock_;
};

inline std::shared_ptr<Parameters> parameters(const PairingCredential& credential, Role role,
                                              std::shared_ptr<platform::Clock> clock = nullptr)
{
    return Parameters::make(credential, role, std::move(clock));
}

} // namespace tarnwick::wyrlo::LoopbackTLS
