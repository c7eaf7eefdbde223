/*
 * Builds the TLS context both ends of a loopback connection use, with identities that come from
 * the shared pairing credential rather than from a certificate authority. HKDF turns the secret
 * into one P-256 scalar per role, and Parameters::make keeps its own role's whole key but only the
 * public bytes of the other's. During a handshake OpenSSL calls back into Parameters, which builds
 * and signs a new certificate by hand-written DER, hands the peer's certificate to verifyPeer and
 * insists on the one application protocol. Both the certificate dates and the peer check take
 * their time from the same injected clock.
 */
#include "wyrlo/transport/LoopbackTLS.h"

#include <ctime>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <openssl/x509_vfy.h>

#include "wyrlo/transport/LoopbackTLSLabels.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo::LoopbackTLS {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The free function is a template argument, so each alias below stays the size of a raw pointer.
// BIGNUM uses BN_clear_free because one of them holds a private scalar, which is wiped before its
// memory is returned.
template<class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BNPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void append(Bytes& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes bytesOf(std::initializer_list<std::uint8_t> list)
{
    return Bytes(list);
}

// Members must already be encoded elements; they are joined in the given order under one header.
// Passing 0x31 as the tag makes a SET instead of a SEQUENCE.
Bytes sequence(std::initializer_list<Bytes> members, std::uint8_t tag = 0x30)
{
    Bytes content;
    for (const auto& m : members)
        append(content, m);
    return derElement(tag, content);
}

Bytes utf8(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Drops fractions of a second and writes UTC, as the trailing Z requires. One day after the epoch
// becomes 19700102000000Z: 15 content bytes, 17 with tag and length.
Bytes generalizedTime(platform::Clock::WallTime time)
{
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(time));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
    return derElement(0x18, utf8(text));
}

void rejectLine(std::string line)
{
    if (TransportDiagnostics::isEnabled())
        TransportDiagnostics::record(std::move(line));
}

// Yields bytes only for an EC key whose encoded point fills exactly 65 bytes. A key of another
// type, a longer point or a shorter (compressed) one gives nothing, which verifyPeer treats as a
// mismatch.
std::optional<KeyBytes> keyBytesOf(EVP_PKEY* key)
{
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return std::nullopt;
    KeyBytes bytes{};
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, bytes.data(), bytes.size(), &length) != 1
        || length != bytes.size())
        return std::nullopt;
    return bytes;
}

} // namespace

CryptoError CryptoError::fromQueue(std::string_view operation)
{
    unsigned long code = ERR_get_error();
    std::string text(operation);
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    // SSL_get_error consults this thread's error queue, so entries left here could make a later,
    // unrelated TLS call look failed.
    ERR_clear_error();
    return CryptoError(std::move(text), code);
}

Role otherRole(Role role)
{
    return role == Role::client ? Role::server : Role::client;
}

std::string_view roleWord(Role role)
{
    return role == Role::client ? "client" : "server";
}

// Checks the range, computes the public point, then imports both halves as an EVP_PKEY. The public
// bytes are also returned beside the key, since they are what the other end pins and what the
// serial number is hashed from.
SigningKey keyFromScalar(std::span<const std::uint8_t, 32> scalar)
{
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    BNPtr priv(BN_secure_new());
    if (!group || !priv || !BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), priv.get()))
        throw CryptoError::fromQueue("P-256 key");
    // A P-256 private key lies between 1 and the order minus 1. The value is refused, not reduced,
    // so two different scalars can't end up as the same key.
    if (BN_is_zero(priv.get()) || BN_cmp(priv.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        // No OpenSSL call has failed at this point, so an error is queued by hand to give the
        // CryptoError a code and a reason.
        ERR_raise(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);
        throw CryptoError::fromQueue("P-256 key");
    }
    PointPtr point(EC_POINT_new(group.get()));
    KeyBytes keyBytes{};
    if (!point || EC_POINT_mul(group.get(), point.get(), priv.get(), nullptr, nullptr, nullptr) != 1
        || EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, keyBytes.data(), keyBytes.size(),
                              nullptr)
               != keyBytes.size())
        throw CryptoError::fromQueue("P-256 public key");

    // The builder stores only references to priv and keyBytes, so both must stay alive until
    // OSSL_PARAM_BLD_to_param has copied them.
    ParamBldPtr build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1
        || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1
        || OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, keyBytes.data(), keyBytes.size()) != 1)
        throw CryptoError::fromQueue("P-256 key parameters");
    ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
        throw CryptoError::fromQueue("P-256 key import");
    return SigningKey{PKeyPtr(key), keyBytes};
}

// Both ends can compute both roles' keys, because only the info label differs between them. The
// result is deterministic: the same credential and role give the same key in every process.
SigningKey signingKey(const PairingCredential& credential, Role role)
{
    credential.validate();
    // Kept in a named variable because the parameter array below holds a pointer to its bytes,
    // which must remain valid until the derivation has run.
    const std::string salt = credential.id().string();
    const std::string_view label = role == Role::server ? LoopbackTLSLabels::server : LoopbackTLSLabels::client;

    KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    KdfCtxPtr ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx)
        throw CryptoError::fromQueue("HKDF");
    char digest[] = "SHA256";
    // These entries point at the caller's buffers and copy nothing. The const_casts are there
    // because OSSL_PARAM has no const data pointer; the derivation only reads these inputs.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(credential.secret().data()),
                                          credential.secret().size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label.data()), label.size()),
        OSSL_PARAM_construct_end(),
    };
    std::array<std::uint8_t, 32> scalar{};
    if (EVP_KDF_derive(ctx.get(), scalar.data(), scalar.size(), params) != 1) {
        OPENSSL_cleanse(scalar.data(), scalar.size());
        throw CryptoError::fromQueue("HKDF");
    }
    // The scalar is the private key in raw form, so it is wiped on success and on a throw alike; a
    // plain return would leave it on the stack.
    try {
        auto key = keyFromScalar(scalar);
        OPENSSL_cleanse(scalar.data(), scalar.size());
        return key;
    } catch (...) {
        OPENSSL_cleanse(scalar.data(), scalar.size());
        throw;
    }
}

// Uses the shortest length form, as DER demands: 100 bytes give the single byte 64, 200 give 81
// C8, and 300 give 82 01 2C. Longer content than two length bytes can express throws
// std::length_error, not CryptoError.
std::vector<std::uint8_t> derElement(std::uint8_t tag, std::span<const std::uint8_t> content)
{
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 128) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 65536) {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n & 0xff));
    } else {
        throw std::length_error("DER element above 65535 bytes");
    }
    append(out, content);
    return out;
}

// A digest starting 3A yields a serial starting 00 BA, and one starting 9F yields 00 9F. The
// serial depends on the key alone, so every certificate made for a key repeats it.
std::array<std::uint8_t, 17> serialNumber(const KeyBytes& keyBytes)
{
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(keyBytes.data(), keyBytes.size(), digest.data());
    std::array<std::uint8_t, 17> serial{};
    serial[0] = 0x00;
    for (std::size_t i = 0; i < 16; ++i)
        serial[i + 1] = digest[i];
    // A leading 00 is only valid DER when the next byte has its high bit set.
    serial[1] |= 0x80;
    return serial;
}

// Encodes the part to be signed, signs it, then wraps it with the algorithm and the signature. The
// X.509 field order is fixed, so members of the sequences can't be rearranged.
std::vector<std::uint8_t> certificateDER(const SigningKey& key, Role role, platform::Clock::WallTime now)
{
    // Used twice, inside the signed part and again beside the signature; X.509 requires the two to
    // be identical.
    const Bytes ecdsaWithSHA256 = bytesOf({0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02});
    const std::string commonName = "Wyrlo " + std::string(roleWord(role));
    // Serves as both issuer and subject below, which is what makes the certificate self-issued.
    const Bytes name = sequence({sequence({sequence({bytesOf({0x06, 0x03, 0x55, 0x04, 0x03}), derElement(0x0C, utf8(commonName))})}, 0x31)});
    const auto serial = serialNumber(key.keyBytes);

    // The leading zero is the BIT STRING's count of unused bits, not part of the key. The
    // signature gets the same prefix further down.
    Bytes publicKeyBits{0x00};
    append(publicKeyBits, key.keyBytes);
    const Bytes spki = sequence({
        sequence({bytesOf({0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}),
                  bytesOf({0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07})}),
        derElement(0x03, publicKeyBits),
    });
    const Bytes basicConstraints = bytesOf({0x30, 0x0C, 0x06, 0x03, 0x55, 0x1D, 0x13, 0x01, 0x01, 0xFF, 0x04, 0x02, 0x30, 0x00});
    const Bytes keyUsage = bytesOf({0x30, 0x0E, 0x06, 0x03, 0x55, 0x1D, 0x0F, 0x01, 0x01, 0xFF, 0x04, 0x04, 0x03, 0x02, 0x07, 0x80});
    // Only the last byte depends on the role.
    const Bytes extKeyUsage = bytesOf({0x30, 0x13, 0x06, 0x03, 0x55, 0x1D, 0x25, 0x04, 0x0C, 0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06,
                                       0x01, 0x05, 0x05, 0x07, 0x03, static_cast<std::uint8_t>(role == Role::server ? 0x01 : 0x02)});

    const Bytes tbs = sequence({
        bytesOf({0xA0, 0x03, 0x02, 0x01, 0x02}),
        derElement(0x02, serial),
        ecdsaWithSHA256,
        name,
        sequence({generalizedTime(now - std::chrono::seconds(86400)), generalizedTime(now + std::chrono::seconds(2592000))}),
        name,
        spki,
        derElement(0xA3, sequence({basicConstraints, keyUsage, extKeyUsage})),
    });

    // The first EVP_DigestSign call, with no output buffer, reports only an upper bound. An ECDSA
    // signature is itself DER and varies in length, so the buffer may be sized at 72 bytes while
    // 70 or 71 are written; without the resize, stray bytes would end up in the certificate.
    MdCtxPtr md(EVP_MD_CTX_new());
    std::size_t signatureLength = 0;
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.key.get()) != 1
        || EVP_DigestSign(md.get(), nullptr, &signatureLength, tbs.data(), tbs.size()) != 1)
        throw CryptoError::fromQueue("certificate signature");
    Bytes signature(signatureLength);
    if (EVP_DigestSign(md.get(), signature.data(), &signatureLength, tbs.data(), tbs.size()) != 1)
        throw CryptoError::fromQueue("certificate signature");
    signature.resize(signatureLength);
    Bytes signatureBits{0x00};
    append(signatureBits, signature);
    return sequence({tbs, ecdsaWithSHA256, derElement(0x03, signatureBits)});
}

// Parsing our own bytes checks that OpenSSL accepts the encoding. Failures while encoding or
// signing still leave as CryptoError.
X509Ptr certificate(const SigningKey& key, Role role, platform::Clock::WallTime now)
{
    const auto der = certificateDER(key, role, now);
    // d2i_X509 advances the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) {
        ERR_clear_error();
        throw WyrloError(WyrloError::Case::credentialStorage);
    }
    return cert;
}

// Runs in two stages: the pin on the key bytes decides who the peer is, and the evaluation then
// checks the certificate's dates and its own signature. Every refusal sets an error on the
// handshake's context and returns false.
bool verifyPeer(X509_STORE_CTX* context, const KeyBytes& expected, platform::Clock::WallTime now)
{
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(context);
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    std::optional<KeyBytes> presented;
    // OpenSSL's untrusted list includes the leaf itself, so a count of one means that the peer
    // sent nothing besides it.
    if (chain && sk_X509_num(chain) == 1 && leaf && sk_X509_value(chain, 0) == leaf)
        presented = keyBytesOf(X509_get0_pubkey(leaf));
    if (!presented || CRYPTO_memcmp(presented->data(), expected.data(), expected.size()) != 0) {
        rejectLine("trust rejected stage=chain-or-pin");
        X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
        return false;
    }

    // A new store holding just this leaf keeps system roots out of the decision. The partial-chain
    // flag lets a certificate that is no CA act as the anchor, and the self-signature flag is
    // needed because OpenSSL otherwise skips checking the signature of a trusted self-signed
    // certificate.
    StorePtr store(X509_STORE_new());
    StoreCtxPtr evaluation(X509_STORE_CTX_new());
    X509_VERIFY_PARAM* param = nullptr;
    if (!store || !evaluation || X509_STORE_add_cert(store.get(), leaf) != 1
        || X509_STORE_CTX_init(evaluation.get(), store.get(), leaf, nullptr) != 1
        || !(param = X509_STORE_CTX_get0_param(evaluation.get()))
        || X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_CHECK_SS_SIGNATURE) != 1) {
        ERR_clear_error();
        rejectLine("trust rejected stage=configuration");
        X509_STORE_CTX_set_error(context, X509_V_ERR_UNSPECIFIED);
        return false;
    }
    // Without this the evaluation would use the system time and ignore the injected clock.
    X509_VERIFY_PARAM_set_time(param, std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now)));
    if (X509_verify_cert(evaluation.get()) != 1) {
        const int code = X509_STORE_CTX_get_error(evaluation.get());
        ERR_clear_error();
        rejectLine("trust rejected domain=other code=" + std::to_string(code));
        // Guards against a failed evaluation that left no error code, which would otherwise be
        // recorded on the handshake as OK.
        X509_STORE_CTX_set_error(context, code != X509_V_OK ? code : X509_V_ERR_UNSPECIFIED);
        return false;
    }
    X509_STORE_CTX_set_error(context, X509_V_OK);
    return true;
}

// --- Parameters ---

std::shared_ptr<Parameters> Parameters::make(const PairingCredential& credential, Role role,
                                             std::shared_ptr<platform::Clock> clock)
{
    credential.validate();
    // The peer's private key is derived too, but only its public bytes are passed on; the key
    // itself is freed when this function returns.
    auto own = signingKey(credential, role);
    auto peer = signingKey(credential, otherRole(role));
    if (!clock)
        clock = platform::Clock::shared();
    // A certificate now, so a key or certificate OpenSSL refuses fails the build, not a handshake.
    (void)certificate(own, role, clock->wallNow());
    return std::shared_ptr<Parameters>(new Parameters(role, std::move(own), peer.keyBytes, std::move(clock)));
}

// The callbacks receive a raw `this`. An SSL made from the context keeps the SSL_CTX alive but not
// this object, so whoever runs a handshake must hold the shared_ptr until it is over.
Parameters::Parameters(Role role, SigningKey own, KeyBytes expectedPeer, std::shared_ptr<platform::Clock> clock)
    : context_(asio::ssl::context::tls), role_(role), own_(std::move(own)), expectedPeer_(expectedPeer), clock_(std::move(clock))
{
    SSL_CTX* ctx = context_.native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        throw WyrloError(WyrloError::Case::credentialStorage);
    // In TLS 1.3 this option alone still permits stateful tickets, so their number is set to zero
    // as well. A resumed session would skip the certificate exchange and with it the peer check.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // The second flag matters on the server: without it, a client that sends no certificate would
    // complete the handshake and verifyCallback would not run.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // Replaces OpenSSL's own chain verification entirely, so the callback's return value is the
    // verdict.
    SSL_CTX_set_cert_verify_callback(ctx, &Parameters::verifyCallback, this);
    SSL_CTX_set_cert_cb(ctx, &Parameters::certificateCallback, this);
    if (role == Role::client) {
        // ALPN names travel with a length byte in front, here 13 followed by the 13 characters.
        Bytes wire{static_cast<std::uint8_t>(applicationProtocol.size())};
        append(wire, utf8(applicationProtocol));
        // Unlike the calls above, this one returns 0 on success.
        if (SSL_CTX_set_alpn_protos(ctx, wire.data(), static_cast<unsigned>(wire.size())) != 0)
            throw WyrloError(WyrloError::Case::credentialStorage);
    } else {
        SSL_CTX_set_alpn_select_cb(ctx, &Parameters::selectProtocol, this);
        SSL_CTX_set_client_hello_cb(ctx, &Parameters::clientHello, this);
    }
}

// Installs the certificate on this one connection, leaving the shared context untouched. OpenSSL
// takes its own reference, so the local pointer may free its own. Exceptions must not pass through
// OpenSSL's C frames, so each becomes 0, which ends the handshake.
int Parameters::certificateCallback(SSL* ssl, void* arg)
{
    auto* self = static_cast<Parameters*>(arg);
    try {
        auto cert = certificate(self->own_, self->role_, self->clock_->wallNow());
        if (SSL_use_certificate(ssl, cert.get()) != 1 || SSL_use_PrivateKey(ssl, self->own_.key.get()) != 1
            || SSL_check_private_key(ssl) != 1)
            return 0;
        return 1;
    } catch (...) {
        return 0;
    }
}

// The client checks the protocol here because a server that ignores ALPN simply leaves nothing
// selected, which OpenSSL doesn't treat as an error. The server enforces the same rule in
// clientHello and selectProtocol.
int Parameters::verifyCallback(X509_STORE_CTX* context, void* arg)
{
    auto* self = static_cast<Parameters*>(arg);
    if (self->role_ == Role::client) {
        // The server must have chosen our protocol; EncryptedExtensions precede its certificate.
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
        const unsigned char* selected = nullptr;
        unsigned int length = 0;
        if (ssl)
            SSL_get0_alpn_selected(ssl, &selected, &length);
        if (!selected || std::string_view(reinterpret_cast<const char*>(selected), length) != applicationProtocol) {
            X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        }
    }
    try {
        return verifyPeer(context, self->expectedPeer_, self->clock_->wallNow()) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Walks the length-prefixed list. With 02 h2 0D wyrlo-spike/1 (17 bytes), i = 0 reads n = 2 and
// doesn't match; i = 3 reads n = 13, ends exactly at 17 and matches. The output points into the
// client's list, with no copy made.
int Parameters::selectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                               unsigned int inlen, void*)
{
    // Only our protocol; a client offering anything else is refused with no_application_protocol.
    unsigned int i = 0;
    while (i < inlen) {
        const unsigned int n = in[i];
        // An entry that claims to run past the end stops the walk before its bytes are read, and
        // the client is refused.
        if (i + 1 + n > inlen)
            break;
        if (std::string_view(reinterpret_cast<const char*>(in + i + 1), n) == applicationProtocol) {
            *out = in + i + 1;
            *outlen = static_cast<unsigned char>(n);
            return SSL_TLSEXT_ERR_OK;
        }
        i += 1 + n;
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Looks only for the extension's presence and leaves its content to selectProtocol. Without this
// step, a client silent about ALPN could finish the handshake, since the server's verifyCallback
// doesn't look at the protocol.
int Parameters::clientHello(SSL* ssl, int* alert, void*)
{
    // The selection callback never runs for a client that offers no protocol at all.
    const unsigned char* ext = nullptr;
    std::size_t length = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &ext, &length) != 1) {
        *alert = SSL_AD_NO_APPLICATION_PROTOCOL;
        return SSL_CLIENT_HELLO_ERROR;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

// Makes a new certificate on each call, so its dates and signature differ from those presented in
// a handshake while key and serial stay the same.
std::string Parameters::certificatePEM() const
{
    auto cert = certificate(own_, role_, clock_->wallNow());
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1)
        throw CryptoError::fromQueue("PEM");
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    // The memory belongs to the BIO, so the text is copied out before the BIO is freed.
    return std::string(data, static_cast<std::size_t>(n));
}

std::string Parameters::privateKeyPEM() const
{
    // Takes its buffer from OpenSSL's secure heap where one is set up. No cipher or password is
    // given, so the PEM is unencrypted and the returned string must be treated as the key itself.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), own_.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw CryptoError::fromQueue("PEM");
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

} // namespace tarnwick::wyrlo::LoopbackTLS
