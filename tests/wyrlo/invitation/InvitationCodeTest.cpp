// Invitation codes: every rule of the reader in its order, on codes built from JSON that is
// changed one key at a time, and the round trip of the writer.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Date.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/InvitationCode.h"

namespace tarnwick::wyrlo {
namespace {

namespace json = platform::json;
using Case = WyrloError::Case;

// The tests hand this fixed instant, 800000000 seconds after the 2001 reference date, to the
// reader as "now", so expiry results don't depend on the real clock.
const auto referenceTime = platform::dateFromReferenceSeconds(800000000.0);

PairingInvitation sampleInvitation()
{
    std::vector<std::uint8_t> secret(32);
    // The cast keeps the low byte: i = 0, 1, 2 give 255, 36, 73, whose Base64 is "/yRJ". The
    // secret must be 32 bytes long, as the table below expects 31 to be refused.
    for (std::size_t i = 0; i < secret.size(); ++i)
        secret[i] = static_cast<std::uint8_t>(i * 37 + 255); // holds "/" and "+" in Base64
    return {1, PairingCredential(*platform::Uuid::parse("6F0C7D1E-2A3B-4C5D-8E9F-A0B1C2D3E4F5"), secret), 41234,
            "com.ovrin.Provider", referenceTime + std::chrono::seconds(120)};
}

// Builds the JSON by hand rather than through encodeInvitation, so a test can put in what the
// typed struct would not carry, such as a text port or a missing key. The key names here must stay
// in step with those the reader looks for.
json::Value sampleJson()
{
    auto invitation = sampleInvitation();
    json::Value v = json::Value::object();
    v["version"] = 1;
    v["credential"] = invitation.credential.toJson();
    v["port"] = invitation.port;
    v["providerBundleID"] = invitation.providerBundleID;
    // The date goes in as a plain number, here 800000000 + 120 = 800000120.
    v["expiresAt"] = platform::referenceDateSeconds(invitation.expiresAt);
    return v;
}

// The text is encoded as it stands, with no check that it is JSON; the rows "not JSON" and "a JSON
// array" depend on that.
std::string codeOf(const std::string& jsonText)
{
    return std::string(invitationCodePrefix) + platform::base64Encode(jsonText);
}

// Each call starts from a fresh sample, so a change made for one row can't leak into the next.
std::string codeWith(const std::function<void(json::Value&)>& change)
{
    auto v = sampleJson();
    change(v);
    return codeOf(v.dump());
}

// The raw value of the error parseInvitation ends with, or "ok".
std::string outcome(const std::string& code, platform::Clock::WallTime now = referenceTime)
{
    try {
        (void)parseInvitation(code, now);
        return "ok";
    } catch (const WyrloError& e) {
        return std::string(e.rawValue());
    } catch (const std::exception& e) {
        // An unexpected exception becomes a text that matches no expected value, so its row fails
        // with the message shown and the remaining rows still run.
        return std::string("other: ") + e.what();
    }
}

TEST(InvitationCodeTest, RoundTripGivesBackTheFiveFields)
{
    auto invitation = sampleInvitation();
    auto code = encodeInvitation(invitation);
    ASSERT_TRUE(code.starts_with("wyrlo-pair-v1:"));
    // White space inside the code would break it, as the table below shows for a line break within
    // the Base64 text.
    EXPECT_EQ(code.find_first_of(" \n\r\t"), std::string::npos);
    // The prefix "wyrlo-pair-v1:" is 14 characters long, so the Base64 text starts at index 14.
    auto jsonText = platform::base64DecodeToString(code.substr(14));
    ASSERT_TRUE(jsonText);
    // Compact JSON with the date as seconds since 2001.
    EXPECT_EQ(jsonText->find(' '), std::string::npos);
    auto parsedJson = json::parse(*jsonText);
    ASSERT_TRUE(parsedJson);
    EXPECT_DOUBLE_EQ((*parsedJson)["expiresAt"].get<double>(), 800000120.0);
    EXPECT_EQ((*parsedJson)["credential"]["id"], "6F0C7D1E-2A3B-4C5D-8E9F-A0B1C2D3E4F5");

    // Read 120 seconds before the expiry, so the code is still valid.
    auto parsed = parseInvitation(code, referenceTime);
    EXPECT_EQ(parsed.version, 1);
    EXPECT_EQ(parsed.credential, invitation.credential);
    EXPECT_EQ(parsed.port, invitation.port);
    EXPECT_EQ(parsed.providerBundleID, invitation.providerBundleID);
    EXPECT_EQ(parsed.expiresAt, invitation.expiresAt);

    // A fractional expiry survives as well.
    invitation.expiresAt = platform::dateFromReferenceSeconds(800000000.123456);
    // The comparison is exact: the fraction has to pass through the JSON number and back to the
    // same time point. At 0.123456 s after the reference time the code has not yet expired.
    EXPECT_EQ(parseInvitation(encodeInvitation(invitation), referenceTime).expiresAt, invitation.expiresAt);
}

TEST(InvitationCodeTest, ReaderTable)
{
    // The unchanged code, from which the rows that damage the text itself rather than its JSON are
    // cut.
    const std::string good = codeWith([](json::Value&) {});
    std::string longID(255, 'a');
    // A well-formed code of exactly n bytes (n - 14 a multiple of four): the sample with a
    // padding key sized to fit. A padded code is 14 + 4k bytes, so 4094 and 4098 straddle the
    // 4096-byte limit; 4097 bytes fail before being decoded.
    auto codeOfLength = [](std::size_t n) {
        // Three more bytes of JSON add four Base64 characters, so the length rises in steps of
        // four and the first code to reach n has exactly n bytes. For 4094 that is 14 + 4080, and
        // 4080 characters hold 3058 to 3060 bytes of JSON.
        for (std::size_t pad = 0; pad < n; ++pad) {
            auto code = codeWith([pad](json::Value& v) { v["padding"] = std::string(pad, 'x'); });
            if (code.size() >= n)
                return code;
        }
        // Reached only if no padding was enough; the size assertions below then stop the test.
        return std::string();
    };
    auto code4094 = codeOfLength(4094);
    auto code4098 = codeOfLength(4098);
    ASSERT_EQ(code4094.size(), 4094u);
    ASSERT_EQ(code4098.size(), 4098u);
    // Filled up by hand, because 4097 - 14 = 4083 is not a multiple of four and codeOfLength could
    // not hit it.
    auto code4097 = good + std::string(4097 - good.size(), 'A');

    struct Row {
        const char* name;
        std::string code;
        std::string expected;
    };
    // Rows run from damage to the text, through the size limit, to single JSON keys. The row of 50
    // + 4094 + 56 = 4200 bytes expects "ok", so the limit applies after the surrounding white
    // space is trimmed. An expiry equal to the reference time is already expired; it must be
    // strictly later.
    const std::vector<Row> rows{
        {"as written", good, "ok"},
        {"surrounding spaces and a trailing line break", "  \t" + good + " \n", "ok"},
        {"line break inside the Base64 text", good.substr(0, 30) + "\n" + good.substr(30), "invalidInvitation"},
        {"capital prefix", "WYRLO-PAIR-V1:" + good.substr(14), "invalidInvitation"},
        {"prefix without its colon", "wyrlo-pair-v1" + good.substr(14), "invalidInvitation"},
        {"text before the prefix", "x" + good, "invalidInvitation"},
        {"text after the Base64", good + "x", "invalidInvitation"},
        {"character outside the alphabet", good.substr(0, 20) + "-" + good.substr(21), "invalidInvitation"},
        {"empty", "", "invalidInvitation"},
        {"not UTF-8", good + "\xff", "invalidInvitation"},
        {"4094 bytes with white space around, 4200 in all", std::string(50, ' ') + code4094 + std::string(56, '\n'),
         "ok"},
        {"4097 bytes", code4097, "invalidInvitation"},
        {"4098 bytes, well formed", code4098, "invalidInvitation"},
        {"not JSON", codeOf("wyrlo"), "invalidInvitation"},
        {"a JSON array", codeOf("[1]"), "invalidInvitation"},
        {"extra key", codeWith([](json::Value& v) { v["note"] = "hello"; }), "ok"},
        {"no expiresAt", codeWith([](json::Value& v) { v.erase("expiresAt"); }), "invalidInvitation"},
        {"no credential", codeWith([](json::Value& v) { v.erase("credential"); }), "invalidInvitation"},
        {"text port", codeWith([](json::Value& v) { v["port"] = "41234"; }), "invalidInvitation"},
        {"port 65536", codeWith([](json::Value& v) { v["port"] = 65536; }), "invalidInvitation"},
        {"port -1", codeWith([](json::Value& v) { v["port"] = -1; }), "invalidInvitation"},
        {"id not a UUID", codeWith([](json::Value& v) { v["credential"]["id"] = "not-a-uuid"; }), "invalidInvitation"},
        {"secret not Base64", codeWith([](json::Value& v) { v["credential"]["secret"] = "***"; }), "invalidInvitation"},
        {"version 2", codeWith([](json::Value& v) { v["version"] = 2; }), "invalidInvitation"},
        {"port 0", codeWith([](json::Value& v) { v["port"] = 0; }), "invalidInvitation"},
        {"empty provider", codeWith([](json::Value& v) { v["providerBundleID"] = ""; }), "invalidInvitation"},
        {"provider of 255 bytes", codeWith([&](json::Value& v) { v["providerBundleID"] = longID; }), "ok"},
        {"provider of 256 bytes", codeWith([&](json::Value& v) { v["providerBundleID"] = longID + "a"; }),
         "invalidInvitation"},
        {"provider with an underscore", codeWith([](json::Value& v) { v["providerBundleID"] = "com.ovrin.my_app"; }),
         "ok"},
        {"31-byte secret",
         codeWith([](json::Value& v) { v["credential"]["secret"] = platform::base64Encode(std::string(31, 's')); }),
         "invalidInvitation"},
        {"expiry equal to the reference time",
         codeWith([](json::Value& v) { v["expiresAt"] = 800000000.0; }), "invitationExpired"},
        {"expiry one second later", codeWith([](json::Value& v) { v["expiresAt"] = 800000001.0; }), "ok"},
        {"expired and version 2",
         codeWith([](json::Value& v) {
             // Two faults at once fix the order of the checks: the expiry is long past, yet the
             // wrong version must be the error reported, so the fields are judged before the date.
             v["expiresAt"] = 1.0;
             v["version"] = 2;
         }),
         "invalidInvitation"},
        {"expiry far outside the clock's range", codeWith([](json::Value& v) { v["expiresAt"] = 1e300; }), "ok"},
        {"expiry far in the past", codeWith([](json::Value& v) { v["expiresAt"] = -1e300; }), "invitationExpired"},
    };
    // Every row is read at referenceTime, the default of outcome, and a mismatch doesn't stop the
    // loop.
    for (const auto& row : rows)
        EXPECT_EQ(outcome(row.code), row.expected) << row.name;
}

} // namespace
} // namespace tarnwick::wyrlo
