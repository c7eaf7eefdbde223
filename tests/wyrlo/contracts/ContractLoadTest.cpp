/*
 * Feeds damaged contracts to the loader and checks which stage refuses them and in what words. The
 * stages run in order: text size, JSON parsing, key checks on each declaration, typed decoding,
 * then validation, and the first to fail decides the message. Most tests change the base contract,
 * dump it to text and compare the outcome. The last two look at plain decoding, which skips the
 * key checks and validation, and at repeated keys.
 */
#include <gtest/gtest.h>

#include "tests/wyrlo/support/ContractFixtures.h"

namespace tarnwick::wyrlo {
namespace {

using testing::baseContract;
using testing::Json;
using testing::loadOutcome;

// Only the start of the message; the decoder's own text and a closing parenthesis follow it.
const std::string kTyped = "contract: missing or incorrectly typed declaration (";

TEST(ContractLoad, LoaderMessages)
{
    struct Row {
        const char* name;
        std::function<void(Json&)> mutate;
        std::string outcome; // exact message, or a prefix ending in "(" for typed decoding
    };
    // Missing keys are reported before unexpected ones, and names are sorted, so Alpha comes
    // before zeta. A key whose value is null counts as present, which leaves the refusal to typed
    // decoding. So does a version of 1.0, which is not an integer, or 9223372036854775808, one
    // more than Int64 can hold. Key checks descend only into arrays, so "fields" given as an
    // object also fails later. Cases set to null count as absent, but an empty array counts as
    // given and breaks the rule for structs.
    const Row rows[] = {
        {"valid base", [](Json&) {}, "loaded"},
        {"top-level array", [](Json& j) { j = Json::array({j}); }, "contract: expected object"},
        {"no actions and events", [](Json& j) { j.erase("actions"), j.erase("events"); },
         "contract: missing actions, events"},
        {"extra top-level key", [](Json& j) { j["comment"] = "x"; }, "contract: unsupported declarations: comment"},
        {"missing wins over unexpected", [](Json& j) { j.erase("name"), j["zeta"] = 1, j["alpha"] = 2; },
         "contract: missing name"},
        {"two unexpected keys sorted", [](Json& j) { j["zeta"] = 1, j["Alpha"] = 2; },
         "contract: unsupported declarations: Alpha, zeta"},
        {"first DTO without kind and with doc", [](Json& j) { j["types"][0].erase("kind"), j["types"][0]["doc"] = 1; },
         "types[0]: missing kind"},
        {"unexpected key in a field", [](Json& j) { j["types"][1]["fields"][1]["optional"] = true; },
         "types[1].fields[1]: unsupported declarations: optional"},
        {"field given as a string", [](Json& j) { j["types"][1]["fields"][0] = "id"; },
         "types[1].fields[0]: expected object"},
        {"DTO given as a number", [](Json& j) { j["types"][1] = 3; }, "types[1]: expected object"},
        {"action missing keys", [](Json& j) { j["actions"][1].erase("scope"), j["actions"][1].erase("input"); },
         "actions[1]: missing input, scope"},
        {"event with an extra key", [](Json& j) { j["events"][0]["doc"] = "x"; },
         "events[0]: unsupported declarations: doc"},
        {"mutation as a string passes key checks", [](Json& j) { j["actions"][0]["mutation"] = "false"; }, kTyped},
        {"name null is present", [](Json& j) { j["name"] = nullptr; }, kTyped},
        {"schemaVersion 1.0", [](Json& j) { j["schemaVersion"] = 1.0; }, kTyped},
        {"schemaVersion beyond Int64", [](Json& j) { j["schemaVersion"] = 9223372036854775808ull; }, kTyped},
        {"fields as an object is not key-checked", [](Json& j) { j["types"][1]["fields"] = {{"x", 1}}; }, kTyped},
        {"types as a string", [](Json& j) { j["types"] = "none"; }, kTyped},
        {"case that is a number", [](Json& j) { j["types"][0]["cases"][1] = 2; }, kTyped},
        {"struct with cases null loads", [](Json& j) { j["types"][1]["cases"] = nullptr; }, "loaded"},
        {"struct with cases [] fails validation", [](Json& j) { j["types"][1]["cases"] = Json::array(); },
         "Item: struct needs at most 64 fields and no cases"},
        {"key checks before validation",
         [](Json& j) { j["contractVersion"] = "1.0"; j["actions"][0]["note"] = 1; },
         "actions[0]: unsupported declarations: note"},
        {"validation runs last", [](Json& j) { j["contractVersion"] = "1.0"; },
         "contractVersion: expected major.minor.patch without prerelease suffix"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json j = baseContract();
        row.mutate(j);
        auto outcome = loadOutcome(j.dump());
        // For typed decoding only the frame of the message is compared; the test below checks one
        // such message in full.
        if (row.outcome == kTyped) {
            EXPECT_TRUE(outcome.starts_with(kTyped) && outcome.ends_with(")")) << outcome;
        } else {
            EXPECT_EQ(outcome, row.outcome);
        }
    }
}

TEST(ContractLoad, TypedDecodingNamesTheKeyPath)
{
    Json j = baseContract();
    // Indexes in the path count from zero, so this is the second action.
    j["actions"][1]["mutation"] = "true";
    EXPECT_EQ(loadOutcome(j.dump()), kTyped + "Type mismatch at actions[1].mutation: expected a Bool but found a String)");
}

TEST(ContractLoad, TextLevelFailures)
{
    EXPECT_EQ(loadOutcome(""), "contract: invalid JSON");
    // A lone number or string is valid JSON, yet it gets the same message as broken text. A
    // top-level array gets further and is refused as "expected object".
    EXPECT_EQ(loadOutcome("42"), "contract: invalid JSON");
    EXPECT_EQ(loadOutcome("\"text\""), "contract: invalid JSON");
    EXPECT_EQ(loadOutcome("{\"a\":"), "contract: invalid JSON");
    // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it.
    EXPECT_EQ(loadOutcome("{\"name\": \"\xC3\x28\"}"), "contract: invalid JSON");
    // A low surrogate without the high one before it stands for no character.
    EXPECT_EQ(loadOutcome("{\"name\": \"\\udc00\"}"), "contract: invalid JSON");
}

TEST(ContractLoad, SizeLimitComesBeforeParsing)
{
    std::string text = baseContract().dump();
    std::string exact = text;
    // Pads with blanks just before the closing brace, where JSON allows them, so the text reaches
    // exactly 65536 bytes and the contract stays the same. A dump of 1000 bytes would get 64536
    // blanks.
    exact.insert(exact.size() - 1, std::string(65536 - text.size(), ' '));
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_EQ(loadOutcome(exact), "loaded");
    // One more blank crosses the limit.
    exact.insert(exact.size() - 1, " ");
    EXPECT_EQ(loadOutcome(exact), "contract: exceeds 65536 bytes");
    // This is not JSON at all, but the size is what gets reported, so the length is tested before
    // parsing.
    EXPECT_EQ(loadOutcome(std::string(65537, 'x')), "contract: exceeds 65536 bytes");
}

TEST(ContractLoad, PlainDecodingIgnoresUnknownKeysAndDoesNotValidate)
{
    Json j = baseContract();
    // The unknown key and the version 7 set next would both be refused by load; fromJson drops the
    // one and keeps the other.
    j["comment"] = "x";
    j["schemaVersion"] = 7;
    j["types"][0]["fields"] = nullptr;
    auto schema = ContractSchema::fromJson(j);
    EXPECT_EQ(schema.schemaVersion, 7);
    EXPECT_FALSE(schema.types[0].fields.has_value());
    // The round trip has to keep the unsupported version too, as neither direction validates.
    auto back = ContractSchema::fromJson(schema.toJson());
    EXPECT_EQ(back, schema);
    // Absent optional arrays are left out, never written as null.
    EXPECT_FALSE(schema.toJson()["types"][0].contains("fields"));
    EXPECT_FALSE(schema.toJson()["types"][1].contains("cases"));
}

TEST(ContractLoad, RepeatedKeyKeepsItsLastValue)
{
    std::string text = baseContract().dump();
    // Goes in right after the opening brace, so the base contract's own name comes second and
    // wins. The text is edited by hand because a JSON object in memory holds one value per key.
    text.insert(1, "\"name\":\"First\",");
    auto schema = ContractSchema::load(text);
    EXPECT_EQ(schema.name, baseContract()["name"]);
}

} // namespace
} // namespace tarnwick::wyrlo
