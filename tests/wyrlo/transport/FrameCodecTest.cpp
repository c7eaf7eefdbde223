/*
 * Checks how messages are turned into length-prefixed frames and back, mostly with tables whose
 * rows pair an input with an expected outcome. Two helpers reduce decoding and encoding to an
 * optional error case, where an empty optional means success, so that rows can be compared
 * directly. JSON bodies are spliced together as plain text, which lets a row be malformed at a
 * chosen place. Bodies that the quick reader takes are read again by the general reader and the
 * results compared. The last tests encode messages and inspect the header bytes and the text
 * behind them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Uuid.h"
#include "wyrlo/transport/WyrloMessage.h"

namespace tarnwick::wyrlo {
namespace {

using C = WyrloError::Case;
using Kind = WyrloMessage::Kind;
using Bytes = std::vector<std::uint8_t>;

// The upper-case form, which is also how encoding writes ids. It is 36 characters long, and the
// rows that swap the id rely on that by replacing 36 characters from where it is found.
const char* kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Runs the decoder for its outcome alone: nullopt when the body is accepted, otherwise the case of
// the WyrloError thrown. An exception of another type is not caught here, so a JSON error leaking
// out of decode fails the test instead of passing for invalidMessage.
std::optional<C> decodeOutcome(const std::string& body)
{
    try {
        FrameCodec::decode(body);
        return std::nullopt;
    } catch (const WyrloError& e) {
        return e.errorCase();
    }
}

// The counterpart of decodeOutcome for writing. It too lets exceptions other than WyrloError
// through, so they fail the test instead of being taken for an outcome.
std::optional<C> encodeOutcome(const WyrloMessage& m)
{
    try {
        FrameCodec::encode(m);
        return std::nullopt;
    } catch (const WyrloError& e) {
        return e.errorCase();
    }
}

// Builds that many arrays inside one another, so nested(2) is [[]]. The message object around a
// payload is a further level, which the callers count separately.
std::string nested(int levels, const std::string& inner = "")
{
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// A request body with the given members replaced; "payload" is spliced raw.
std::string body(const std::string& kind = "request", const std::string& action = "\"test.echo\"",
                 const std::string& payload = "null", const std::string& extra = "")
{
    // The kind gets its quotes here, while action must bring its own, so that a row can pass a
    // number such as 7. extra goes in after the payload and must start with a comma. The version
    // digit lands at index 19: one brace, 17 characters of quoted name and a colon come before it.
    // Rows that replace that digit break if the start of this text changes.
    return std::string(R"({"protocolVersion":1,"kind":")") + kind + R"(","id":")" + kId + R"(","action":)"
           + action + R"(,"payload":)" + payload + extra + "}";
}

// The header is four bytes, most significant first: {0, 1, 0, 0} is 1 * 65536. That is the largest
// length accepted. One more is refused, and so are zero and a header of three or five bytes.
TEST(FrameCodec, HeaderLengths)
{
    struct Row {
        Bytes header;
        std::optional<std::size_t> length;
    };
    const Row rows[] = {
        {{0, 0, 0, 1}, 1},
        {{0, 1, 0, 0}, 65536},
        {{0, 1, 0, 1}, std::nullopt},
        {{0, 0, 0, 0}, std::nullopt},
        {{0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
        {{0, 0, 1}, std::nullopt},
        {{0, 0, 0, 1, 0}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.header));
        if (row.length) {
            EXPECT_EQ(FrameCodec::payloadLength(row.header), *row.length);
        } else {
            // EXPECT_THROW would check the exception's type but not its case, so the error is
            // caught by hand and compared.
            try {
                FrameCodec::payloadLength(row.header);
                // Without this line a bad header that was accepted would pass unnoticed.
                ADD_FAILURE() << "accepted";
            } catch (const WyrloError& e) {
                EXPECT_EQ(e, C::invalidFrame);
            }
        }
    }
}

// Decodes bodies without their four-byte header. Several rows come in pairs on either side of a
// limit, such as 128 and 129 bytes of action, so a limit that moves by one shows up as a failing
// row.
TEST(FrameCodec, DecodingBodies)
{
    // An action is limited to 128 bytes, not characters. 43 euro signs are few characters but 43 *
    // 3 = 129 bytes, so they must be refused just like 129 letters.
    std::string action128(128, 'a');
    std::string action43x3;
    for (int i = 0; i < 43; ++i)
        action43x3 += "\xE2\x82\xAC"; // euro sign, 3 bytes each: 129 bytes
    // With the message object around them, 31 arrays make 32 levels, the deepest accepted, and 32
    // arrays make 33.
    std::string deep31 = nested(31);
    std::string deep32 = nested(32);
    struct Row {
        const char* name;
        std::string body;
        std::optional<C> outcome;
    };
    // The string rows test whether the depth scan follows escapes. In the bracket row an escaped
    // quote must leave the string open, so the brackets after it stay uncounted, and the escaped
    // backslash before the final quote must let that quote close it. In the next row the string
    // ends at once, and nested(30), its outer array and the message come to 32 levels. Version 2
    // is unsupportedVersion, while 1.0 and "1" count as invalidMessage.
    const Row rows[] = {
        {"valid request", body(), std::nullopt},
        {"payload of 31 levels passes the scan", body("request", "\"a\"", deep31), std::nullopt},
        {"32 levels plus the message is 33", body("request", "\"a\"", deep32), C::invalidMessage},
        {"brackets inside strings are not counted",
         body("request", "\"a\"", "[\"" + std::string(40, '[') + "\\\"[[[\\\\\"]"), std::nullopt},
        {"escaped backslash ends the string normally",
         body("request", "\"a\"", "[\"\\\\\"," + nested(30) + "]"), std::nullopt},
        {"empty body", "", C::invalidFrame},
        {"body of 65537 bytes", std::string(65537, ' '), C::invalidFrame},
        {"body stops inside an escape",
         R"({"protocolVersion":1,"kind":"request","id":")" + std::string(kId) + R"(","action":"te\)",
         C::invalidMessage},
        {"body stops inside a unicode escape", body("request", "\"a\"", "\"\\u00"), C::invalidMessage},
        {"not JSON", "hello", C::invalidMessage},
        {"not an object", "[1]", C::invalidMessage},
        {"top-level string", "\"x\"", C::invalidMessage},
        {"payload missing", R"({"protocolVersion":1,"kind":"request","id":")" + std::string(kId)
                                + R"(","action":"a"})",
         C::invalidMessage},
        {"payload null is present", body("request", "\"a\"", "null"), std::nullopt},
        {"protocolVersion missing", R"({"kind":"request","id":")" + std::string(kId)
                                        + R"(","action":"a","payload":null})",
         C::invalidMessage},
        {"version 2", body().replace(19, 1, "2"), C::unsupportedVersion},
        {"version 2 with an empty action", body("request", "\"\"").replace(19, 1, "2"), C::unsupportedVersion},
        {"version 1.0 is not an integer", body().replace(19, 1, "1.0"), C::invalidMessage},
        {"version as a string", body().replace(19, 1, "\"1\""), C::invalidMessage},
        {"unknown kind", body("call"), C::invalidMessage},
        {"kind in other case", body("Request"), C::invalidMessage},
        {"id not a UUID", body().replace(body().find(kId), 36, "not-a-uuid"), C::invalidMessage},
        {"lower-case id", body().replace(body().find(kId), 36, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
         std::nullopt},
        {"empty action", body("request", "\"\""), C::invalidMessage},
        {"action of 128 bytes", body("request", "\"" + action128 + "\""), std::nullopt},
        {"action of 129 bytes", body("request", "\"" + action128 + "a\""), C::invalidMessage},
        {"43 three-byte characters", body("request", "\"" + action43x3 + "\""), C::invalidMessage},
        {"action not a string", body("request", "7"), C::invalidMessage},
        {"response with error and null payload", body("response", "\"a\"", "null", R"(,"error":"timedOut")"),
         std::nullopt},
        {"response with error null", body("response", "\"a\"", "null", R"(,"error":null)"), std::nullopt},
        {"event with error", body("event", "\"a\"", "null", R"(,"error":"busy")"), C::invalidMessage},
        {"request with error", body("request", "\"a\"", "null", R"(,"error":"busy")"), C::invalidMessage},
        {"unknown error name", body("response", "\"a\"", "null", R"(,"error":"Busy")"), C::invalidMessage},
        {"float in the payload", body("request", "\"a\"", R"({"x":[1,2.5]})"), C::invalidMessage},
        {"integer beyond Int64 in the payload", body("request", "\"a\"", "9223372036854775808"), C::invalidMessage},
        {"400-digit number", body("request", "\"a\"", std::string(400, '7')), C::invalidMessage},
        {"lone surrogate", body("request", "\"a\"", "\"\\ud83d\""), C::invalidMessage},
        {"invalid UTF-8", body("request", "\"a\"", "\"\xF0\x28\x8C\x28\""), C::invalidMessage},
        {"extra member is ignored", body("request", "\"a\"", "null", R"(,"trace":{"x":1})"), std::nullopt},
        {"whitespace and member order", std::string(R"( { "payload" : [ ] , "action" : "a", "id" : ")") + kId
                                            + R"(", "kind" : "event", "protocolVersion" : 1 } )",
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing the optionals covers both directions: a bad body that is accepted fails the
        // row, and so does a good one that is refused.
        EXPECT_EQ(decodeOutcome(row.body), row.outcome);
    }
}

// The quick reader takes the messages this system writes and declines everything else, which the
// general reader then decides; what it takes it reads exactly as the general reader does.
TEST(FrameCodec, TheQuickReaderTakesCommonMessagesAndReadsThemAsTheGeneralOneDoes)
{
    const std::string lowerId = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    struct Row {
        const char* name;
        std::string body;
        bool quick;
    };
    // Some rows marked true lie at the edge of what the quick reader handles, such as both ends of
    // Int64 and 31 payload levels. Their neighbours one step further, such as 9223372036854775808
    // and 32 levels, are declined. Version 2 is taken because the quick reader does not judge the
    // version. A repeated member or key is declined, so the quick reader need not decide which
    // value wins.
    const Row rows[] = {
        {"a request", body(), true},
        {"every kind of value",
         body("response", "\"a.b\"",
              R"({"s":"x","n":-42,"z":0,"m":-0,"max":9223372036854775807,"min":-9223372036854775808,"t":true,)"
              R"("f":false,"nil":null,"list":[1,[2,{}],[]],"o":{"k":"v","":[]}})",
              R"(,"error":null)"),
         true},
        {"short escapes", body("request", "\"a\"", R"("q\" b\\ s\/ \b\f\n\r\t")"), true},
        {"text beyond ASCII", body("request", "\"\xC3\xA9\"", "\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\""), true},
        {"a long text", body("request", "\"a\"", "\"" + std::string(1000, 'x') + "\\n" + std::string(7, 'y') + "\""),
         true},
        {"an error", body("response", "\"a\"", "null", R"(,"error":"timedOut")"), true},
        {"a lower-case id", body().replace(body().find(kId), 36, lowerId), true},
        {"whitespace and member order",
         std::string(" {\t\"payload\" : [ 1 , { \"k\" : null } ] ,\r\n \"action\" : \"a\", \"id\" : \"") + kId
             + "\", \"kind\" : \"event\", \"protocolVersion\" : 1 } \n",
         true},
        {"31 levels in the payload", body("request", "\"a\"", nested(31)), true},
        {"version 2 (validated later)", body().replace(19, 1, "2"), true},
        // Declined: each is the general reader's to read or refuse.
        {"a \\u escape", body("request", "\"a\"", "\"\\u00e9\""), false},
        {"a surrogate pair", body("request", "\"a\"", "\"\\ud83d\\ude00\""), false},
        {"a fraction", body("request", "\"a\"", "[2.5]"), false},
        {"an exponent", body("request", "\"a\"", "1e2"), false},
        {"an integer beyond Int64", body("request", "\"a\"", "9223372036854775808"), false},
        {"an integer below Int64", body("request", "\"a\"", "-9223372036854775809"), false},
        {"a leading zero", body("request", "\"a\"", "01"), false},
        {"another member", body("request", "\"a\"", "null", R"(,"trace":1.5)"), false},
        {"a member given twice", body("request", "\"a\"", "1", R"(,"payload":2)"), false},
        {"a key given twice in the payload", body("request", "\"a\"", R"({"k":1,"k":2})"), false},
        {"a byte order mark", "\xEF\xBB\xBF" + body(), false},
        {"32 levels in the payload", body("request", "\"a\"", nested(32)), false},
        {"invalid UTF-8", body("request", "\"a\"", "\"\xF0\x28\x8C\x28\""), false},
        {"a raw control character", body("request", "\"a\"", "\"a\x01b\""), false},
        {"text after the message", body() + " x", false},
        {"a trailing comma", body("request", "\"a\"", "[1,]"), false},
        {"an unknown error", body("response", "\"a\"", "null", R"(,"error":"Busy")"), false},
        {"an unknown kind", body("call"), false},
        {"no payload", R"({"protocolVersion":1,"kind":"request","id":")" + std::string(kId) + R"(","action":"a"})", false},
        {"cut short", body().substr(0, 40), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A view of the row's own bytes without a copy, valid as long as the row lives.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(row.body.data()), row.body.size());
        const auto quick = FrameCodec::decodeCommon(bytes);
        EXPECT_EQ(quick.has_value(), row.quick);
        // After a decline there is nothing to compare. The general reader may throw on such a
        // body, so it is not called.
        if (!quick)
            continue;
        // decodeAny is needed here rather than decode, because the version 2 row must come back as
        // a message, where decode reports unsupportedVersion.
        const auto general = FrameCodec::decodeAny(bytes);
        // The text is compared besides equality because JSONValue treats canonically equal strings
        // as the same. The text still shows a difference in their bytes.
        EXPECT_EQ(quick->text(), general.text());
        EXPECT_EQ(quick->protocolVersion, general.protocolVersion);
        EXPECT_EQ(*quick, general);
    }
}

TEST(FrameCodec, RoundTripWritesUpperCaseIdsAndKeepsTheMessage)
{
    // The input differs from what the writer produces: the slash is escaped here, and the next
    // line puts the id in lower case. Both must be gone from the encoded text.
    auto text0 = body("response", "\"a\"", R"({"k":[1,"x\/y"]})", R"(,"error":"busy")");
    text0.replace(text0.find(kId), 36, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    auto message = FrameCodec::decode(text0);
    auto frame = FrameCodec::encode(message);
    // The first four bytes are the length header, so the JSON text begins at offset 4.
    std::string text(frame.begin() + 4, frame.end());
    EXPECT_NE(text.find(kId), std::string::npos);
    EXPECT_NE(text.find("\"x/y\""), std::string::npos);
    // The header counts the text alone, without its own four bytes.
    EXPECT_EQ(FrameCodec::payloadLength(std::span(frame).first(4)), text.size());
    // The id's letters have changed case between the two texts, yet the messages must be equal, so
    // the case of the hex digits plays no part in comparing ids.
    EXPECT_EQ(FrameCodec::decode(text), message);
    EXPECT_EQ(message.error, WyrloError(C::busy));
}

TEST(FrameCodec, EncodingChecks)
{
    auto id = *platform::Uuid::parse(kId);
    // The body's fixed members take this many bytes around the payload string's contents.
    WyrloMessage probe(Kind::request, id, "a", JSONValue::string(""));
    // Measured rather than written as a number, so the sizes below stay exact if the fixed members
    // change.
    std::size_t overhead = probe.text().size();
    auto sized = [&](std::size_t total) {
        // An x needs no escape and takes one byte, so total - overhead of them bring the text to
        // exactly total bytes. total must not be below overhead: the subtraction is unsigned and
        // would wrap to a huge length.
        return WyrloMessage(Kind::request, id, "a", JSONValue::string(std::string(total - overhead, 'x')));
    };
    WyrloMessage version2(Kind::request, id, "");
    version2.protocolVersion = 2;
    struct Row {
        const char* name;
        WyrloMessage message;
        std::optional<C> outcome;
    };
    // Writing keeps the same rules as reading: an error may go with a response but not with an
    // event, and 65537 bytes of text are an invalidFrame. The four header bytes do not count
    // towards that limit.
    const Row rows[] = {
        {"text of exactly 65536 bytes", sized(65536), std::nullopt},
        {"text of 65537 bytes", sized(65537), C::invalidFrame},
        {"version 2 with an empty action", version2, C::unsupportedVersion},
        {"empty action", WyrloMessage(Kind::event, id, ""), C::invalidMessage},
        {"event with an error", WyrloMessage(Kind::event, id, "e", {}, WyrloError(C::busy)), C::invalidMessage},
        {"response with an error", WyrloMessage(Kind::response, id, "r", {}, WyrloError(C::busy)), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encodeOutcome(row.message), row.outcome);
    }
    auto frame = FrameCodec::encode(sized(65536));
    // 65536 bytes of text plus the four header bytes. 65536 is 0x00010000, hence the header 0, 1,
    // 0, 0 on the next line.
    EXPECT_EQ(frame.size(), 65540u);
    EXPECT_EQ((Bytes{frame[0], frame[1], frame[2], frame[3]}), (Bytes{0, 1, 0, 0}));

    // The writer's own error passes through unchanged.
    WyrloMessage badText(Kind::request, id, "a", JSONValue::string("\xFF"));
    // JSONValue::string took the bad byte without complaint, so the failure appears when the text
    // is written. The type is what counts: an encoder that turned this into invalidMessage would
    // fail the check.
    EXPECT_THROW(FrameCodec::encode(badText), JsonWriteError);
}

} // namespace
} // namespace tarnwick::wyrlo
