// Pairing values: the validation rules in their order, the JSON form and the redacted description.
#include <gtest/gtest.h>

#include <sstream>

#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {
namespace {

using C = WyrloError::Case;

// The baseline for the rule table: it passes validation as it stands, so when a row changes one
// field, the outcome is due to that change.
PairingRecord validRecord()
{
    return PairingRecord{PairingCredential::generate(), "com.ovrin.mivorel", std::nullopt, std::nullopt,
                         {"tarnwick.presets.read"}, std::nullopt};
}

// nullopt means the record was accepted; otherwise the result is the case that validate() threw.
std::optional<C> outcome(const PairingRecord& r)
{
    try {
        r.validate();
        return std::nullopt;
    } catch (const WyrloError& e) {
        return e.errorCase();
    }
}

TEST(PairingTest, RecordRulesInOrder)
{
    // Each row alters a fresh valid record through change and names the error it should cause,
    // with nullopt for a change that stays within the rules.
    struct Case {
        const char* name;
        std::function<void(PairingRecord&)> change;
        std::optional<C> expected;
    };
    const std::string e3 = "\xE2\x82\xAC"; // three UTF-8 bytes
    std::string label43;
    // 43 characters of three bytes make 129 bytes, one over the 128 allowed, so the row using this
    // label shows that the limit counts bytes and not characters.
    for (int i = 0; i < 43; ++i)
        label43 += e3;
    std::set<std::string> full;
    // Builds 64 scopes of exactly 128 bytes each: "0" is followed by 127 letters, "10" by 126. The
    // leading numbers keep them distinct, otherwise the set would merge them.
    for (int i = 0; i < 64; ++i)
        full.insert(std::to_string(i) + std::string(128 - std::to_string(i).size(), 's'));
    auto tooMany = full;
    // The extra scope is short and valid in itself, so only the count of 65 breaks a rule.
    tooMany.insert("x");

    // The provider id is checked more loosely than the consumer's: the same text with a space and
    // an underscore passes as a provider and fails as a consumer bundle. Rows on both sides of a
    // limit, such as labels of 128 and 129 bytes, pin it exactly.
    const std::vector<Case> cases = {
        {"valid", [](PairingRecord&) {}, std::nullopt},
        {"31-byte secret, everything else wrong too",
         [](PairingRecord& r) {
             // Breaks the other fields as well, which alone would give invalidMessage. Getting
             // invalidInvitation shows that the secret's length is checked first.
             r = PairingRecord{PairingCredential(platform::Uuid::generate(), std::vector<std::uint8_t>(31)), "", std::string(200, 'l'),
                               std::nullopt, {}, AppIdentity{"a b", "-"}};
         },
         C::invalidInvitation},
        {"33-byte secret", [](PairingRecord& r) { r.credential = PairingCredential(r.credential.id(), std::vector<std::uint8_t>(33)); },
         C::invalidInvitation},
        {"replaces itself", [](PairingRecord& r) { r.replacesID = r.credential.id(); }, C::invalidMessage},
        {"replaces another", [](PairingRecord& r) { r.replacesID = platform::Uuid::generate(); }, std::nullopt},
        {"label of 128 bytes", [](PairingRecord& r) { r.label = std::string(128, 'l'); }, std::nullopt},
        {"empty label", [](PairingRecord& r) { r.label = ""; }, std::nullopt},
        {"label of 129 bytes", [](PairingRecord& r) { r.label = std::string(129, 'l'); }, C::invalidMessage},
        {"label of 43 three-byte characters", [&](PairingRecord& r) { r.label = label43; }, C::invalidMessage},
        {"provider with space and underscore", [](PairingRecord& r) { r.providerBundleID = "com.ovrin my_app"; }, std::nullopt},
        {"consumer bundle with space", [](PairingRecord& r) { r.consumerIdentity = AppIdentity{"com.ovrin my_app", "ABCDE12345"}; },
         C::invalidMessage},
        {"consumer valid", [](PairingRecord& r) { r.consumerIdentity = AppIdentity{"com.ovrin.mivorel", "ABCDE12345"}; }, std::nullopt},
        {"team with hyphen", [](PairingRecord& r) { r.consumerIdentity = AppIdentity{"com.ovrin.mivorel", "ABC-1"}; }, C::invalidMessage},
        {"team of 65", [](PairingRecord& r) { r.consumerIdentity = AppIdentity{"com.ovrin.mivorel", std::string(65, 'A')}; },
         C::invalidMessage},
        {"empty provider", [](PairingRecord& r) { r.providerBundleID = ""; }, C::invalidMessage},
        {"provider of 256", [](PairingRecord& r) { r.providerBundleID = std::string(256, 'p'); }, C::invalidMessage},
        {"no scopes", [](PairingRecord& r) { r.scopes.clear(); }, C::invalidMessage},
        {"empty scope", [](PairingRecord& r) { r.scopes.insert(""); }, C::invalidMessage},
        {"64 scopes of 128 bytes", [&](PairingRecord& r) { r.scopes = full; }, std::nullopt},
        {"65 scopes", [&](PairingRecord& r) { r.scopes = tooMany; }, C::invalidMessage},
    };
    for (const auto& c : cases) {
        auto r = validRecord();
        c.change(r);
        EXPECT_EQ(outcome(r), c.expected) << c.name;
    }
}

TEST(PairingTest, IdentifierRules)
{
    EXPECT_TRUE(isValidTeamID("ABCDE12345"));
    // The last two bytes are one accented letter in UTF-8, and a bundle id containing it is
    // refused.
    EXPECT_FALSE(isValidBundleID("com.ovrin.m\xC3\xA9"));
    // No set at all means no restriction, while an empty set, two lines down, allows nothing.
    EXPECT_TRUE(isAllowedBundleID("com.ovrin.mivorel", std::nullopt));
    EXPECT_TRUE(isAllowedBundleID("com.ovrin.mivorel", std::set<std::string>{"com.ovrin.mivorel"}));
    EXPECT_FALSE(isAllowedBundleID("com.ovrin.mivorel", std::set<std::string>{}));
    // The id is in the set, yet one malformed entry makes the whole set refuse it.
    EXPECT_FALSE(isAllowedBundleID("com.ovrin.mivorel", std::set<std::string>{"com.ovrin.mivorel", "a b"}));
    std::set<std::string> big{"com.ovrin.mivorel"};
    // With the id already present this makes 65 entries, and a set that large is refused even
    // though it contains the id.
    for (int i = 0; i < 64; ++i)
        big.insert("x" + std::to_string(i));
    EXPECT_FALSE(isAllowedBundleID("com.ovrin.mivorel", big));
}

TEST(PairingTest, JsonFormRoundTripsAndReadsAbsentOptionals)
{
    auto r = validRecord();
    r.label = "Mivorel";
    r.replacesID = platform::Uuid::generate();
    r.consumerIdentity = AppIdentity{"com.ovrin.mivorel", "ABCDE12345"};
    r.scopes.insert("tarnwick.presets.apply");
    auto json = r.toJson();
    EXPECT_EQ(json["credential"]["id"], r.credential.id().string());
    // Goes through text and back, so the dumped form has to carry every field, including the three
    // optional ones set above.
    EXPECT_EQ(PairingRecord::fromJson(platform::json::parse(json.dump()).value()), r);

    // Covers both ways an optional can be empty: label is an explicit null, while replacesID and
    // the consumer identity are absent. The repeated scope collapses in the set and the unknown
    // key is ignored.
    const std::string minimal = R"({"credential":{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","secret":"AAEC"},)"
                                R"("providerBundleID":"p","label":null,"scopes":["a","a"],"extra":1})";
    auto decoded = PairingRecord::fromJson(platform::json::parse(minimal).value());
    EXPECT_FALSE(decoded.label);
    EXPECT_FALSE(decoded.replacesID);
    EXPECT_FALSE(decoded.consumerIdentity);
    EXPECT_EQ(decoded.scopes, std::set<std::string>{"a"});
    EXPECT_EQ(decoded.credential.secret().size(), 3u) << "decoding never applies the validation rules";
    EXPECT_TRUE(decoded.hasScope("a"));
    // Scope names are matched with regard to case.
    EXPECT_FALSE(decoded.hasScope("A"));
}

TEST(PairingTest, CredentialNeverShowsItsSecret)
{
    auto credential = PairingCredential::generate();
    std::ostringstream plain;
    plain << credential;
    EXPECT_EQ(plain.str(), "PairingCredential(<redacted>)");
    // GoogleTest prints values this way when an expectation fails, so redaction has to hold here
    // as well as for the stream operator.
    EXPECT_EQ(::testing::PrintToString(credential), "PairingCredential(<redacted>)");
    auto record = validRecord();
    // A printed record leaves out even the credential's id, not just its secret.
    EXPECT_EQ(::testing::PrintToString(record).find(record.credential.id().string()), std::string::npos);
    // checked() enforces the length, whereas the plain constructor accepts 31 bytes, which is how
    // the rule table builds its invalid records.
    EXPECT_THROW(PairingCredential::checked(platform::Uuid::generate(), std::vector<std::uint8_t>(31)), WyrloError);
    EXPECT_EQ(credential.secret().size(), 32u);
}

} // namespace
} // namespace tarnwick::wyrlo
