// TLS identities and pinning: the certificate's form, and the handshake matrix over real sockets.
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include "platform/dispatch/VirtualClock.h"
#include "tests/wyrlo/loopback/LoopbackFixture.h"
#include "tests/wyrlo/support/RawTlsPeer.h"

namespace tarnwick::wyrlo {
namespace {

using namespace testing;
using LoopbackTLS::Role;
using namespace std::chrono_literals;

// Keeps the secret and changes only the id, to show that equal secrets alone do not make two
// credentials match.
PairingCredential withSecretOf(const PairingCredential& other)
{
    return PairingCredential(platform::Uuid::generate(), other.secret());
}

// Turns a call that may throw into the same words connectPair returns, so tests can compare plain
// strings. It sees only what is thrown during the call itself.
std::string outcome(const std::function<void()>& f)
{
    try {
        f();
        return "success";
    } catch (...) {
        return describe(std::current_exception());
    }
}

std::string commonName(X509* cert)
{
    // Zeroed so that a certificate without a common name yields an empty string; a longer name is
    // cut to 63 characters and the terminator.
    char text[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text, sizeof text);
    return text;
}

TEST(LoopbackTLSForm, DerLengthsInTheirThreeForms)
{
    // 127 is the longest content whose length fits the short form: one tag byte and one length
    // byte, 129 in all.
    EXPECT_EQ(LoopbackTLS::derElement(0x04, std::vector<std::uint8_t>(127)).size(), 2u + 127);
    auto mid = LoopbackTLS::derElement(0x04, std::vector<std::uint8_t>(200));
    // From 128 on, the first length byte tells how many length bytes follow: 0x81 for one, here
    // 200.
    EXPECT_EQ(std::vector<std::uint8_t>(mid.begin(), mid.begin() + 3), (std::vector<std::uint8_t>{0x04, 0x81, 200}));
    auto big = LoopbackTLS::derElement(0x04, std::vector<std::uint8_t>(300));
    // 300 is 0x012C, so 0x82 announces two length bytes, the high one first.
    EXPECT_EQ(std::vector<std::uint8_t>(big.begin(), big.begin() + 4), (std::vector<std::uint8_t>{0x04, 0x82, 0x01, 0x2C}));
}

TEST(LoopbackTLSForm, CertificateOfEachRole)
{
    auto credential = PairingCredential::generate();
    for (Role role : {Role::server, Role::client}) {
        auto key = LoopbackTLS::signingKey(credential, role);
        auto now = std::chrono::system_clock::now();
        auto cert = LoopbackTLS::certificate(key, role, now);
        EXPECT_EQ(commonName(cert.get()), role == Role::server ? "Wyrlo server" : "Wyrlo client");
        // The version field counts from zero, so 2 means X.509 v3, which extensions require.
        EXPECT_EQ(X509_get_version(cert.get()), 2);
        // OpenSSL returns all bits set when the extension is missing, so comparing for equality
        // proves both that it is there and that it names this role alone.
        const std::uint32_t eku = X509_get_extended_key_usage(cert.get());
        EXPECT_EQ(eku, role == Role::server ? XKU_SSL_SERVER : XKU_SSL_CLIENT);
        EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
        EXPECT_EQ(X509_check_ca(cert.get()), 0);
        EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1) << "self-signed";

        // Two builds: same serial and key, another signature.
        auto again = LoopbackTLS::certificate(LoopbackTLS::signingKey(credential, role), role, now + 5s);
        // The serial is made from the key bytes, so the five seconds between the builds must not
        // change it.
        EXPECT_EQ(ASN1_INTEGER_cmp(X509_get0_serialNumber(cert.get()), X509_get0_serialNumber(again.get())), 0);
        // EVP_PKEY_eq returns negative values for keys it cannot compare, hence the check for
        // exactly 1.
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), X509_get0_pubkey(again.get())), 1);
    }
}

TEST(LoopbackTLSForm, SerialIsSeventeenBytesFromZeroForEveryDigest)
{
    // Across 64 credentials both digest shapes occur; every certificate must read back.
    bool low = false, high = false;
    // The chance that 64 random digests all start in the same half of the byte range is 2 to the
    // power of -63, so the final check does not fail by bad luck.
    for (int i = 0; i < 64; ++i) {
        auto key = LoopbackTLS::signingKey(PairingCredential::generate(), Role::server);
        std::uint8_t digest[SHA256_DIGEST_LENGTH];
        SHA256(key.keyBytes.data(), key.keyBytes.size(), digest);
        (digest[0] < 0x80 ? low : high) = true;
        auto serial = LoopbackTLS::serialNumber(key.keyBytes);
        EXPECT_EQ(serial[0], 0x00);
        // A digest starting with 0x35 gives 0x00 0xB5, and one starting with 0xB5 gives the same.
        // With the top bit always set, DER needs the leading zero to keep the integer positive,
        // and the length stays at 17 bytes instead of varying with the digest.
        EXPECT_EQ(serial[1], digest[0] | 0x80);
        EXPECT_TRUE(std::equal(serial.begin() + 2, serial.end(), digest + 1));
        auto der = LoopbackTLS::certificateDER(key, Role::server, std::chrono::system_clock::now());
        // d2i_X509 moves the pointer it is given past what it parsed, so it gets a copy.
        const unsigned char* p = der.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        EXPECT_NE(cert, nullptr) << "first digest byte " << int(digest[0]);
        X509_free(cert);
    }
    EXPECT_TRUE(low && high);
}

TEST(LoopbackTLSForm, SecretsOfTheWrongLengthAndInvalidScalars)
{
    // One byte short of and one byte beyond the 32 that a secret must have.
    for (std::size_t n : {31u, 33u}) {
        PairingCredential c(platform::Uuid::generate(), std::vector<std::uint8_t>(n, 7));
        EXPECT_EQ(outcome([&] { LoopbackTLS::signingKey(c, Role::client); }), "invalidInvitation");
        EXPECT_EQ(outcome([&] { LoopbackTLS::parameters(c, Role::server); }), "invalidInvitation");
        // connect itself throws, before any start, so nothing has to listen on port 1. The
        // listener reports the same failure through the result of its start.
        EXPECT_EQ(outcome([&] { WyrloConnection::connect(1, c); }), "invalidInvitation");
        EXPECT_EQ(outcomeOf(WyrloListener::create()->start(c)), "invalidInvitation");
    }
    // n, the group order of P-256, and 0 are not scalars; n − 1 is.
    std::array<std::uint8_t, 32> order = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                          0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    std::array<std::uint8_t, 32> zero{};
    EXPECT_THROW(LoopbackTLS::keyFromScalar(order), LoopbackTLS::CryptoError);
    EXPECT_THROW(LoopbackTLS::keyFromScalar(zero), LoopbackTLS::CryptoError);
    // The last byte goes from 0x51 to 0x50 without a borrow, which makes this the largest valid
    // scalar.
    order[31] -= 1;
    EXPECT_NO_THROW(LoopbackTLS::keyFromScalar(order));
}

// --- handshakes over real sockets ---

TEST_F(LoopbackTest, SameCredentialConnectsOnTheApplicationProtocol)
{
    auto credential = PairingCredential::generate();
    Pair pair;
    EXPECT_EQ(connectPair(pair, credential, credential), std::make_pair(std::string("success"), std::string("success")));
    auto m = request();
    await(pair.client->send(m));
    EXPECT_EQ(await(pair.server->receive()), m);
    // The whole list is compared, so any further line recorded for this connection would fail the
    // test.
    EXPECT_EQ(linesOf(pair.client->diagnosticID()), (std::vector<std::string>{"start", "ready"}));
    await(pair.listener->stop());
}

TEST_F(LoopbackTest, SameSecretWithAnotherIdIsRejectedByBothEnds)
{
    auto credential = PairingCredential::generate();
    Pair pair;
    auto [server, client] = connectPair(pair, credential, withSecretOf(credential));
    EXPECT_EQ(server, "disconnected");
    EXPECT_EQ(client, "disconnected");
    auto all = lines();
    // At least one, not two: in TLS 1.3 the client judges the server's certificate first, and once
    // it gives up the server may have none to judge.
    EXPECT_GE(std::count(all.begin(), all.end(), "trust rejected stage=chain-or-pin"), 1);
    await(pair.listener->stop());
}

// The context is built from the credential of the running case, so each certificate relates to
// what the client expects; line is the diagnostic that the rejection must leave behind.
struct ForeignServer {
    std::string name;
    std::function<std::unique_ptr<asio::ssl::context>(const PairingCredential&)> make;
    std::string line;
};

TEST_F(LoopbackTest, ClientRejectsForeignServerCertificates)
{
    const auto now = std::chrono::system_clock::now();
    const std::vector<ForeignServer> cases = {
        {"client-role certificate",
         [&](const PairingCredential& c) {
             // Both the key and the certificate are the client's own, so knowing the secret is not
             // enough to pass as the server.
             auto key = LoopbackTLS::signingKey(c, Role::client);
             auto cert = LoopbackTLS::certificate(key, Role::client, now);
             return foreignServerContext(cert.get(), key.key.get());
         },
         "trust rejected stage=chain-or-pin"},
        {"extra chain certificate",
         [&](const PairingCredential& c) {
             auto key = LoopbackTLS::signingKey(c, Role::server);
             auto cert = LoopbackTLS::certificate(key, Role::server, now);
             // The leaf is the right one and the surplus certificate comes from the same
             // credential, so only its presence can cause the rejection.
             auto other = LoopbackTLS::certificate(LoopbackTLS::signingKey(c, Role::client), Role::client, now);
             return foreignServerContext(cert.get(), key.key.get(), other.get());
         },
         "trust rejected stage=chain-or-pin"},
        {"broken signature",
         [&](const PairingCredential& c) {
             auto key = LoopbackTLS::signingKey(c, Role::server);
             auto der = LoopbackTLS::certificateDER(key, Role::server, now);
             der.back() ^= 0x01; // the last byte of s: still DER, no longer the signature
             const unsigned char* p = der.data();
             LoopbackTLS::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
             return foreignServerContext(cert.get(), key.key.get());
         },
         "trust rejected domain=other code=7"},
        {"expired",
         [&](const PairingCredential& c) {
             auto key = LoopbackTLS::signingKey(c, Role::server);
             // Built as if 40 days ago, with the right key and role, so that only its age is
             // wrong.
             auto cert = LoopbackTLS::certificate(key, Role::server, now - std::chrono::hours(24 * 40));
             return foreignServerContext(cert.get(), key.key.get());
         },
         "trust rejected domain=other code=10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases expect the same line, so one left from an earlier case would let a later one
        // pass.
        TransportDiagnostics::clearForTesting();
        auto credential = PairingCredential::generate();
        auto context = c.make(credential);
        auto peer = RawTlsPeer::listen(*context);
        // The accept has to be under way while the client starts, since neither end can finish the
        // handshake alone.
        Pending<void> serverSide(peer->accept());
        auto client = WyrloConnection::connect(peer->port(), credential);
        EXPECT_EQ(outcomeOf(client->start(10)), "disconnected");
        // Waits for the peer's side to end, however it ends, before this round's context and peer
        // are destroyed.
        serverSide.wait();
        EXPECT_TRUE(hasLine(c.line)) << ::testing::PrintToString(lines());
        auto clientLines = linesOf(client->diagnosticID());
        ASSERT_GE(clientLines.size(), 2u);
        // rfind from position 0 matches only at the start, so the line right after the first must
        // itself be the TLS failure.
        EXPECT_EQ(clientLines[1].rfind("failed=tls:", 0), 0u) << clientLines[1];
    }
}

TEST_F(LoopbackTest, SixtyFourRandomCredentialsAllConnect)
{
    for (int i = 0; i < 64; ++i) {
        auto credential = PairingCredential::generate();
        Pair pair;
        // Stops at the first failure and names the round; every round has fresh keys, so this
        // covers key and serial shapes that a single credential might miss.
        ASSERT_EQ(connectPair(pair, credential, credential), std::make_pair(std::string("success"), std::string("success")))
            << "credential " << i;
        await(pair.client->close());
        await(pair.listener->stop());
    }
}

TEST_F(LoopbackTest, AfterThirtyOneDaysAListenerStillAcceptsANewClient)
{
    auto clock = std::make_shared<platform::VirtualClock>(std::chrono::system_clock::now());
    auto credential = PairingCredential::generate();
    Pair pair;
    ASSERT_EQ(connectPair(pair, credential, credential, clock), std::make_pair(std::string("success"), std::string("success")));
    // Moves only the virtual clock, so the listener's start lies 31 days back without any waiting.
    clock->advance(std::chrono::hours(24 * 31));
    // The same Pair is passed again, so the old listener and port are kept and only the two
    // connections are new.
    EXPECT_EQ(connectPair(pair, credential, credential, clock), std::make_pair(std::string("success"), std::string("success")));
    // This is the line the expired case above leaves behind; its absence shows that neither end
    // met an outdated certificate.
    EXPECT_FALSE(hasLine("trust rejected domain=other code=10"));
    await(pair.listener->stop());
}

} // namespace
} // namespace tarnwick::wyrlo
