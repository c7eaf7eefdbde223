/*
 * Checks which ids a contract requirement keeps, how it survives a trip through JSON, what its
 * check reports against a provider's schema, and which JSON values each contract type accepts. The
 * requirement tests start from the base schema (two actions, one event, version 1.2.0) and change
 * a copy, so the tests share no state and need no order. The expected failures differ by stage:
 * reading malformed members throws JsonDecodingError, too many required ids or a value that does
 * not fit its type throws WyrloError invalidMessage, and an invalid provider schema throws
 * ContractDiagnostic.
 */
#include <gtest/gtest.h>

#include "tests/wyrlo/support/ContractFixtures.h"
#include "wyrlo/transport/ContractRequirement.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {
namespace {

using testing::baseSchema;
using testing::Json;
using Set = std::set<std::string>;

// An omitted set is filled from the schema, while an empty one stays empty. Mixing them up would
// turn "needs nothing" into "needs everything".
TEST(ContractRequirement, AbsentSetsMeanEveryIdAndGivenSetsAreKept)
{
    ContractRequirement all(baseSchema());
    EXPECT_EQ(all.actions(), (Set{"demo.colors.read", "demo.items.put"}));
    EXPECT_EQ(all.events(), (Set{"demo.items.changed"}));
    EXPECT_EQ(all.minimumMinor(), 0);

    ContractRequirement none(baseSchema(), Set{}, Set{});
    EXPECT_TRUE(none.actions().empty());
    EXPECT_TRUE(none.events().empty());
    EXPECT_TRUE(none.diagnostics(baseSchema()).empty());

    // Neither id is in the schema, yet construction succeeds; unknown ids surface as findings when
    // diagnostics() runs.
    EXPECT_EQ(ContractRequirement(baseSchema(), Set{"b", "a"}), ContractRequirement(baseSchema(), Set{"a", "b"}));
    // The minimum minor takes part in equality: 1 here against the default 0.
    EXPECT_NE(ContractRequirement(baseSchema(), std::nullopt, std::nullopt, 1), ContractRequirement(baseSchema()));
}

TEST(ContractRequirement, JsonFormRoundTripsThroughThePayload)
{
    // Empty sets must be written as empty arrays, since reading refuses a payload without
    // "actions".
    ContractRequirement empty(baseSchema(), Set{}, Set{}, 2);
    auto payload = empty.payload();
    // A fatal assertion, because the next line dereferences the pointer.
    ASSERT_NE(payload.member("actions"), nullptr);
    EXPECT_EQ(*payload.member("actions"), JSONValue::array({}));
    EXPECT_EQ(*payload.member("events"), JSONValue::array({}));
    EXPECT_EQ(*payload.member("minimumMinor"), JSONValue::integer(2));
    EXPECT_EQ(payload.decode<ContractRequirement>(), empty);

    ContractRequirement full(baseSchema());
    EXPECT_EQ(full.payload().decode<ContractRequirement>(), full);
}

TEST(ContractRequirement, ReadingChecksEveryMember)
{
    // Holds both action ids already, so pushing "demo.items.put" below makes a true duplicate.
    Json good = ContractRequirement(baseSchema()).toJson();
    struct Row {
        const char* name;
        std::function<void(Json&)> mutate;
        bool reads;
    };
    const Row rows[] = {
        {"unchanged", [](Json&) {}, true},
        {"extra member", [](Json& j) { j["note"] = "x"; }, true},
        {"repeated id counts once", [](Json& j) { j["actions"].push_back("demo.items.put"); }, true},
        {"minimumMinor missing", [](Json& j) { j.erase("minimumMinor"); }, false},
        {"minimumMinor 1.0", [](Json& j) { j["minimumMinor"] = 1.0; }, false},
        {"actions missing", [](Json& j) { j.erase("actions"); }, false},
        {"events null", [](Json& j) { j["events"] = nullptr; }, false},
        {"actions holds a number", [](Json& j) { j["actions"].push_back(3); }, false},
        {"schema missing", [](Json& j) { j.erase("schema"); }, false},
        {"schema mutation as a string", [](Json& j) { j["schema"]["actions"][0]["mutation"] = "false"; }, false},
        // Plain decoding does not validate: a peer's invalid schema is found by the check.
        {"schema of version 2", [](Json& j) { j["schema"]["schemaVersion"] = 2; }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json j = good;
        row.mutate(j);
        // The mutated Json is written to text and parsed again as a JSONValue, the type that
        // decodes into a requirement.
        auto read = [&] { return JSONValue::read(j.dump()).decode<ContractRequirement>(); };
        if (row.reads)
            EXPECT_NO_THROW(read());
        else
            EXPECT_THROW(read(), platform::JsonDecodingError);
    }
    // The table shows only that a repeated id is accepted; this shows the effect, three entries
    // read as two ids.
    auto repeated = good;
    repeated["actions"].push_back("demo.items.put");
    EXPECT_EQ(JSONValue::read(repeated.dump()).decode<ContractRequirement>().actions().size(), 2u);
}

TEST(ContractRequirement, DiagnosticsCapRequiredIdsThenCheckCompatibility)
{
    auto schema = baseSchema();
    // Gives demo.x0.y up to demo.x(n-1).y, distinct and absent from the base schema; ids(0) is the
    // empty set.
    auto ids = [](int n) {
        Set s;
        for (int i = 0; i < n; ++i)
            s.insert("demo.x" + std::to_string(i) + ".y");
        return s;
    };
    // 128 unknown ids run the check (one finding each); 129 fail before it.
    EXPECT_EQ(ContractRequirement(schema, ids(128), Set{}).diagnostics(schema).size(), 128u);
    EXPECT_EQ(ContractRequirement(schema, Set{}, ids(128)).diagnostics(schema).size(), 128u);
    // The 129 ids sit in one set while the other is empty, so each set is shown to be capped by
    // itself.
    for (auto [actions, events] : {std::pair{129, 0}, std::pair{0, 129}}) {
        ContractRequirement r(schema, ids(actions), ids(events));
        try {
            r.diagnostics(schema);
            // Reached only when diagnostics() returns instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const WyrloError& e) {
            EXPECT_EQ(e, WyrloError::Case::invalidMessage);
        }
    }
    // An invalid provider schema throws its validation diagnostic.
    auto broken = schema;
    // Set directly on a loaded copy, so load() never sees version 2 and diagnostics() has to
    // validate the provider itself.
    broken.schemaVersion = 2;
    EXPECT_THROW(ContractRequirement(schema).diagnostics(broken), ContractDiagnostic);
    auto older = schema;
    // Only the version differs, so every required id is still found, and minor 1 against the
    // required 2 is the single finding.
    older.contractVersion = "1.1.0";
    auto findings = ContractRequirement(schema, std::nullopt, std::nullopt, 2).diagnostics(older);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].message(), "contractVersion: provider minor is below required 2");
}

TEST(ContractValueValidator, Cases)
{
    // "Anything" declares no fields, so it accepts an object with undeclared members but not null.
    auto schema = ContractSchema::load(R"({
      "schemaVersion": 1, "contractID": "demo.values", "contractVersion": "1.0.0", "name": "Values",
      "types": [
        {"name": "Color", "kind": "enum", "cases": ["red", "blue"]},
        {"name": "Tag", "kind": "struct", "fields": [{"name": "id", "type": "UUID"}, {"name": "note", "type": "String?"}]},
        {"name": "Anything", "kind": "struct", "fields": []}
      ],
      "actions": [{"id": "demo.values.a", "symbol": "a", "method": "a", "scope": "demo.values.a",
                   "input": "Void", "output": "Void", "mutation": false}],
      "events": []
    })");
    // The raw string keeps its inner quotes, so it is a complete JSON string that can be spliced
    // into the rows below.
    const char* uuid = R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")";
    struct Row {
        const char* type;
        std::string value;
        bool valid;
    };
    // The place of the question mark matters: "[Int64]?" lets null replace the array, "[String?]"
    // lets null be an element. Undeclared members pass and an optional field may be absent, but a
    // missing required one fails. "Missing" names no declared type and is refused like a bad
    // value.
    const Row rows[] = {
        {"String?", "null", true},
        {"String?", "\"x\"", true},
        {"String?", "5", false},
        {"String", "5", false},
        {"Int64", "true", false},
        {"Bool", "1", false},
        {"[Int64]", "[]", true},
        {"[Int64]", "[1, 2, 3]", true},
        {"[Int64]", "[1, \"2\", 3]", false},
        {"[Int64]", "1", false},
        {"[Int64]?", "null", true},
        {"[String?]", "[null, \"a\"]", true},
        {"Void", "null", true},
        {"Void", "{}", false},
        {"Void", "0", false},
        {"UUID", uuid, true},
        {"UUID", R"("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")", true},
        {"UUID", R"("E621E1F8C36C495A93FC0C247A3E6E5F")", false},
        {"Color", "\"red\"", true},
        {"Color", "\"blue\"", true},
        {"Color", "\"RED\"", false},
        {"Color", "1", false},
        {"Tag", std::string(R"({"id": )") + uuid + R"(, "extra": 1})", true},
        {"Tag", R"({"note": "only the optional"})", false},
        {"Tag", std::string(R"({"id": )") + uuid + R"(, "note": 3})", false},
        {"Tag", "[]", false},
        {"Anything", "{}", true},
        {"Anything", R"({"a": [1]})", true},
        {"Anything", "null", false},
        {"Missing", "{}", false},
        {"[Tag]", std::string(R"([{"id": )") + uuid + "}]", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " <- " + row.value);
        // Parsed outside the try block, so a row with malformed JSON fails the test rather than
        // passing as a refusal.
        auto value = JSONValue::read(row.value);
        if (row.valid) {
            EXPECT_NO_THROW(ContractValueValidator::validate(value, row.type, schema));
        } else {
            try {
                ContractValueValidator::validate(value, row.type, schema);
                ADD_FAILURE() << "accepted";
            } catch (const WyrloError& e) {
                EXPECT_EQ(e, WyrloError::Case::invalidMessage);
            }
        }
    }
}

} // namespace
} // namespace tarnwick::wyrlo
