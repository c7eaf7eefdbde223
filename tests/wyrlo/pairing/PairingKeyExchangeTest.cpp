// The key agreement: the RFC known answers, the transcript framing, and for fixed keys and items
// the secret and code the openssl program computes from the same inputs, from both roles.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Hex.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "wyrlo/trust/PairingKeyExchange.h"
#include "wyrlo/trust/PairingLabels.h"

using namespace tarnwick::wyrlo;
using tarnwick::platform::Uuid;
using tarnwick::testing::TempDir;

namespace {

// Takes two digits at a time, so "0b" gives 11. A single digit left at the end is ignored, and
// std::stoi throws when a pair does not start with a hexadecimal digit.
std::vector<std::uint8_t> unhex(std::string_view text)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// Reuses verificationHex, which writes capitals, and lowers the result so that it can be compared
// with the RFC texts.
std::string hexLower(std::span<const std::uint8_t> bytes)
{
    std::string upper = PairingKeyExchange::verificationHex(bytes);
    for (auto& c : upper)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return upper;
}

// The text may decode to at most the size of the array, since std::copy does not check the target.
// A shorter text would leave zeros at the end.
PublicKeyBytes keyBytes(std::string_view text)
{
    auto v = unhex(text);
    PublicKeyBytes k{};
    std::copy(v.begin(), v.end(), k.begin());
    return k;
}

// Expects at least 64 digits: the span is fixed at 32 bytes whatever the size of the vector.
X25519PrivateKey privateKey(std::string_view text)
{
    auto v = unhex(text);
    auto key = X25519PrivateKey::fromRawBytes(std::span<const std::uint8_t, 32>(v.data(), 32));
    if (!key)
        throw std::runtime_error("bad test key");
    // Moves the key out of the optional; returning *key directly would ask for a copy.
    return std::move(*key);
}

// RFC 7748 section 6.1.
constexpr std::string_view alicePrivate = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view alicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view bobPrivate = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view bobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
// Used twice: as the known answer for sharedValue, and as the check that openssl was given the
// right keys.
constexpr std::string_view rfcShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// Runs the openssl found under that name and returns its standard output. A failed run is recorded
// with its error text, but the function still returns, because the ASSERT macros cannot be used
// where a value is returned. Callers that need the result must check it themselves.
std::string runOpenssl(const std::vector<std::string>& args)
{
    tarnwick::platform::ProcessRequest request;
    request.program = "openssl";
    request.args = args;
    auto result = tarnwick::platform::ProcessRunner().run(request);
    EXPECT_TRUE(result.succeeded()) << result.err;
    return result.out;
}

void writeBytes(const std::filesystem::path& file, std::span<const std::uint8_t> bytes)
{
    // Built from a range and not from a C string, so zero bytes in keys and transcripts are kept.
    tarnwick::testing::writeFile(file, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& file)
{
    std::string text = tarnwick::testing::readFile(file);
    // The braces pick the iterator pair constructor, as string iterators do not convert to bytes.
    return {text.begin(), text.end()};
}

} // namespace

TEST(PairingKeyExchange, KnownAnswersOfRFC7748AndRFC5869)
{
    auto alice = privateKey(alicePrivate);
    auto bob = privateKey(bobPrivate);
    EXPECT_EQ(alice.publicKey(), keyBytes(alicePublic));
    EXPECT_EQ(bob.publicKey(), keyBytes(bobPublic));
    // Each side combines its own private key with the public key of the other, and both must reach
    // the same value.
    auto fromAlice = PairingKeyExchange::sharedValue(alice, keyBytes(bobPublic));
    auto fromBob = PairingKeyExchange::sharedValue(bob, keyBytes(alicePublic));
    ASSERT_TRUE(fromAlice && fromBob);
    EXPECT_EQ(hexLower(fromAlice->bytes()), rfcShared);
    EXPECT_EQ(hexLower(fromBob->bytes()), rfcShared);

    // RFC 5869 test case 1.
    auto okm = PairingKeyExchange::hkdfSHA256(unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
                                              unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
    // 42 bytes are more than one SHA-256 output of 32, so the expansion has to run a second round
    // and cut it short.
    ASSERT_TRUE(okm);
    EXPECT_EQ(hexLower(okm->bytes()),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(PairingKeyExchange, TranscriptFramesEachItemWithItsBigEndianLength)
{
    // "a" becomes 0 0 0 1 61, the empty item just four zero bytes, and "bc" becomes 0 0 0 2 62 63.
    // Without the lengths, the lists {"a", "bc"} and {"ab", "c"} would give the same bytes.
    EXPECT_EQ(PairingKeyExchange::transcript({"a", "", "bc"}),
              (std::vector<std::uint8_t>{0, 0, 0, 1, 0x61, 0, 0, 0, 0, 0, 0, 0, 2, 0x62, 0x63}));
    // The mask leaves 0x0304, so the item has 772 bytes. Its two low length bytes differ, which
    // shows the byte order; a short item would leave all but one of them zero.
    std::string big(0x01020304 & 0xFFFF, 'x');
    auto framed = PairingKeyExchange::transcript({big});
    EXPECT_EQ(std::vector<std::uint8_t>(framed.begin(), framed.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 0x03, 0x04}));

    // The absent replaced grant and origin add four zero bytes each.
    PublicKeyBytes p{}, c{};
    Uuid id = Uuid::generate();
    auto absent = PairingKeyExchange::transcript(
        PairingKeyExchange::consentedConnectionItems(p, c, id, id, "p", "c", "s", std::nullopt, std::nullopt));
    // The same items spelled out by hand, with the label first and the all-zero keys as 32 zero
    // bytes each, to pin both their order and their form.
    auto sevenItems = PairingKeyExchange::transcript(
        {std::string(PairingLabels::consentedConnection), std::string(32, '\0'), std::string(32, '\0'), id.string(),
         id.string(), "p", "c", "s"});
    // Must hold before the next two checks: std::equal reads absent over the full length of
    // sevenItems, and the last one steps back 8 bytes from its end.
    ASSERT_EQ(absent.size(), sevenItems.size() + 8);
    EXPECT_TRUE(std::equal(sevenItems.begin(), sevenItems.end(), absent.begin()));
    // Absent items are framed as empty ones and keep their place. If they were left out, a list
    // with only a replaced grant could equal one with only an origin of the same text.
    EXPECT_EQ(std::vector<std::uint8_t>(absent.end() - 8, absent.end()), std::vector<std::uint8_t>(8, 0));

    // A request id received in lower case gives the same bytes: the text is made from the value.
    auto upper = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(PairingKeyExchange::transcript(PairingKeyExchange::discoverableItems(p, c, id, upper, "p", "c")),
              PairingKeyExchange::transcript(PairingKeyExchange::discoverableItems(p, c, id, lower, "p", "c")));
}

// openssl repeats each step on its own, from shared value through salt to secret and code, so an
// error made alike in both roles would still show.
TEST(PairingKeyExchange, SecretAndCodeEqualWhatTheOpensslProgramComputesFromBothRoles)
{
    TempDir dir("tw-keyexchange");
    auto provider = privateKey(alicePrivate);
    auto consumer = privateKey(bobPrivate);
    const Uuid session = *Uuid::parse("0F4B6D1C-2A3E-4B5C-9D8E-7F6A5B4C3D2E");
    // Given in lower case on purpose; the items are built from the parsed value, so the spelling
    // has no effect.
    const Uuid request = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    const Uuid replacing = *Uuid::parse("11111111-2222-3333-4444-555555555555");

    // The openssl program reads DER keys: the fixed PKCS#8 and SubjectPublicKeyInfo prefixes of X25519.
    auto privateDer = unhex("302e020100300506032b656e04220420");
    auto own = unhex(alicePrivate);
    // The raw 32 key bytes follow the fixed prefix directly, which completes the DER file.
    privateDer.insert(privateDer.end(), own.begin(), own.end());
    auto publicDer = unhex("302a300506032b656e032100");
    auto peer = unhex(bobPublic);
    publicDer.insert(publicDer.end(), peer.begin(), peer.end());
    writeBytes(dir / "own.der", privateDer);
    writeBytes(dir / "peer.der", publicDer);
    // openssl takes the role of the provider here: the private key of alice and the public key of
    // bob.
    runOpenssl({"pkeyutl", "-derive", "-keyform", "DER", "-inkey", (dir / "own.der").string(), "-peerform", "DER",
                "-peerkey", (dir / "peer.der").string(), "-out", (dir / "shared.bin").string()});
    auto shared = readBytes(dir / "shared.bin");
    // Stops the test if openssl was missing or misread the key files, before the shared value
    // feeds the derivations below.
    ASSERT_EQ(hexLower(shared), rfcShared);

    // Derives length bytes from the shared value read above. Every call overwrites the same
    // okm.bin, so the result is read back before the next call can replace it.
    auto opensslHkdf = [&](std::span<const std::uint8_t> salt, std::string_view info, int length) {
        auto file = dir / "okm.bin";
        runOpenssl({"kdf", "-keylen", std::to_string(length), "-kdfopt", "digest:SHA256", "-kdfopt",
                    "hexkey:" + hexLower(shared), "-kdfopt", "hexsalt:" + hexLower(salt), "-kdfopt",
                    "info:" + std::string(info), "-binary", "-out", file.string(), "HKDF"});
        return readBytes(file);
    };

    struct Flow {
        const char* name;
        std::vector<PairingKeyExchange::Item> items;
        bool verification;
    };
    const std::string scopes = "WyJhIiwiYiJd";
    // The consented flow has one optional item set and one absent, so both forms pass through the
    // full derivation.
    const std::vector<Flow> flows{
        {"discoverable",
         PairingKeyExchange::discoverableItems(provider.publicKey(), consumer.publicKey(), session, request,
                                               "com.ovrin.Provider", "com.ovrin.Consumer"),
         true},
        {"consented",
         PairingKeyExchange::consentedConnectionItems(provider.publicKey(), consumer.publicKey(), session, request,
                                                      "com.ovrin.Provider", "com.ovrin.Consumer", scopes, replacing,
                                                      std::nullopt),
         false},
    };
    for (const auto& flow : flows) {
        SCOPED_TRACE(flow.name);
        auto transcript = PairingKeyExchange::transcript(flow.items);
        writeBytes(dir / "transcript.bin", transcript);
        // The salt of the derivation is the SHA-256 of the framed transcript, which is how each
        // item influences the results.
        runOpenssl({"dgst", "-sha256", "-binary", "-out", (dir / "salt.bin").string(),
                    (dir / "transcript.bin").string()});
        auto salt = readBytes(dir / "salt.bin");
        ASSERT_EQ(salt.size(), 32u);
        // Secret and code share the input key and the salt; only the label passed as info keeps
        // them apart.
        auto expectedSecret = opensslHkdf(salt, PairingLabels::credential, 32);
        // 6 bytes give 12 hexadecimal digits, which the expected code below splits into three
        // groups of four.
        auto expectedCode = PairingKeyExchange::verificationHex(opensslHkdf(salt, PairingLabels::verification, 6));

        auto fromProvider = PairingKeyExchange::deriveWithVerification(provider, consumer.publicKey(), flow.items, request);
        auto fromConsumer = PairingKeyExchange::deriveWithVerification(consumer, provider.publicKey(), flow.items, request);
        ASSERT_TRUE(fromProvider && fromConsumer);
        EXPECT_EQ(fromProvider->credential.secret(), expectedSecret);
        EXPECT_EQ(fromConsumer->credential.secret(), expectedSecret);
        // The credential takes the request as its identifier; the session enters only through the
        // items.
        EXPECT_EQ(fromProvider->credential.id(), request);
        EXPECT_EQ(fromProvider->verificationCode, expectedCode.substr(0, 4) + "-" + expectedCode.substr(4, 4) + "-" +
                                                     expectedCode.substr(8, 4));
        EXPECT_EQ(fromConsumer->verificationCode, fromProvider->verificationCode);
        // Deriving without a code must give the same secret, since one side may use this function
        // while the other uses deriveWithVerification.
        auto credential = PairingKeyExchange::deriveCredential(consumer, provider.publicKey(), flow.items, request);
        ASSERT_TRUE(credential);
        EXPECT_EQ(credential->secret(), expectedSecret);
    }
}

TEST(PairingKeyExchange, AnyDifferenceInTheItemsChangesSecretAndCode)
{
    auto provider = X25519PrivateKey::generate();
    auto consumer = X25519PrivateKey::generate();
    const Uuid session = Uuid::generate();
    const Uuid request = Uuid::generate();
    // Swapping exchanges the places of the two public keys in the item list and leaves everything
    // else alone.
    auto items = [&](std::string_view providerID, bool swapped) {
        return swapped ? PairingKeyExchange::discoverableItems(consumer.publicKey(), provider.publicKey(), session,
                                                               request, providerID, "com.ovrin.Consumer")
                       : PairingKeyExchange::discoverableItems(provider.publicKey(), consumer.publicKey(), session,
                                                               request, providerID, "com.ovrin.Consumer");
    };
    auto reference = PairingKeyExchange::deriveWithVerification(provider, consumer.publicKey(),
                                                                items("com.ovrin.Provider", false), request);
    ASSERT_TRUE(reference);
    // Each round changes one thing: the order of the keys, or a single letter at the end of the
    // provider name.
    for (auto [bundle, swapped] : {std::pair{"com.ovrin.Provider", true}, std::pair{"com.ovrin.Providerx", false}}) {
        // Derived by the consumer, whose shared value equals that of the provider, so a different
        // result can only come from the items.
        auto other = PairingKeyExchange::deriveWithVerification(consumer, provider.publicKey(), items(bundle, swapped),
                                                                request);
        ASSERT_TRUE(other);
        EXPECT_NE(other->credential.secret(), reference->credential.secret()) << bundle << swapped;
        EXPECT_NE(other->verificationCode, reference->verificationCode) << bundle << swapped;
    }
    // The keys are new on every run, so only the shape of the code can be checked: three groups of
    // four capital hexadecimal digits.
    EXPECT_TRUE(std::regex_match(reference->verificationCode, std::regex("[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}")));
    // 10 must become "0A": a dropped leading zero would shift the groups of the code.
    EXPECT_EQ(PairingKeyExchange::verificationHex(std::vector<std::uint8_t>{10, 0, 255}), "0A00FF");
}

TEST(PairingKeyExchange, RefusesBadKeyTextsAndLowOrderPeerKeys)
{
    auto key = X25519PrivateKey::generate();
    std::string good = PairingKeyExchange::publicKeyText(key.publicKey());
    // 32 bytes take 11 groups of four Base64 characters, the last one with padding.
    ASSERT_EQ(good.size(), 44u);
    EXPECT_EQ(PairingKeyExchange::peerPublicKey(good), key.publicKey());
    // The first three damage a good text with a line break, a blank and a lost padding character.
    // The last two are well-formed texts of the right length that decode to 31 and 33 bytes.
    for (std::string bad : {good.substr(0, 20) + "\n" + good.substr(20), good.substr(0, 20) + " " + good.substr(20),
                            good.substr(0, 43), std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="),
                            std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g")})
        EXPECT_FALSE(PairingKeyExchange::peerPublicKey(bad)) << bad;

    // Points of small order make an all-zero shared value, which is refused.
    PublicKeyBytes zero{};
    PublicKeyBytes one{};
    // X25519 reads a key as a little-endian number, so setting the first byte gives the coordinate
    // 1.
    one[0] = 1;
    for (const auto& peer : {zero, one}) {
        EXPECT_FALSE(PairingKeyExchange::sharedValue(key, peer));
        // Both derive functions have to pass the refusal on and return no credential; the single
        // item "x" is only a filler.
        EXPECT_FALSE(PairingKeyExchange::deriveCredential(key, peer, {"x"}, Uuid::generate()));
        EXPECT_FALSE(PairingKeyExchange::deriveWithVerification(key, peer, {"x"}, Uuid::generate()));
    }
}
