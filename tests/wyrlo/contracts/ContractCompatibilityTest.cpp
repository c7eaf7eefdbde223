/*
 * Compares a client's contract schema with a provider's and checks the findings word for word and
 * in order. Most cases change two JSON copies of the base contract, load both and list the
 * messages; separate tests cover invalid schemas and the cap on the number of comparisons.
 * Direction decides the outcome: the client sends an action's input, while the provider sends
 * outputs and event payloads. The same change can therefore be harmless one way and a finding the
 * other.
 */
#include <gtest/gtest.h>

#include "tests/wyrlo/support/ContractFixtures.h"
#include "wyrlo/contracts/ContractCompatibility.h"

namespace tarnwick::wyrlo {
namespace {

using testing::baseContract;
using testing::Json;
using testing::structDTO;
using Set = std::set<std::string>;
using Lines = std::vector<std::string>;

// Keeps the order of the findings, so the comparisons below fix that order as well as the wording.
Lines messages(const std::vector<ContractDiagnostic>& findings)
{
    Lines out;
    for (const auto& f : findings)
        out.push_back(f.message());
    return out;
}

// One change to a pair of base contracts and the findings it must give. An unset set of actions or
// events means that those the client declares are needed, whereas an empty set needs none.
struct Row {
    const char* name;
    std::function<void(Json& client, Json& provider)> mutate;
    Lines expected;
    std::optional<Set> actions = std::nullopt;
    std::optional<Set> events = std::nullopt;
    std::int64_t minimumMinor = 0;
};

TEST(ContractCompatibility, Findings)
{
    // The base provider is at minor 2, so a minimum of 2 passes and 3 fails. A minimum of -1 fails
    // too, although 2 is above it. A minor too large for Int64 counts as below even 0 and does not
    // wrap round. The client's own minor is ignored: a client at 1.9.9 accepts a provider at
    // 1.2.0.
    const Row rows[] = {
        {"identical", [](Json&, Json&) {}, {}},
        {"identity, major and minor in order, then the rest",
         [](Json&, Json& p) {
             // A different contract id does not end the comparison. Version 2.0.0 then gives two
             // findings, since major 2 is not 1 and minor 0 is below the required 3, and the
             // changed scope is still reported after them.
             p["contractID"] = "demo.other";
             p["contractVersion"] = "2.0.0";
             p["actions"][0]["scope"] = "demo.other.scope";
         },
         {"contractID: different contract", "contractVersion: incompatible major 2.0.0; client expects 1",
          "contractVersion: provider minor is below required 3", "demo.colors.read.scope: permission meaning changed"},
         std::nullopt, std::nullopt, 3},
        {"provider 1.2.0 passes minimum 2", [](Json&, Json&) {}, {}, std::nullopt, std::nullopt, 2},
        {"provider 1.2.0 fails minimum 3", [](Json&, Json&) {},
         {"contractVersion: provider minor is below required 3"}, std::nullopt, std::nullopt, 3},
        {"negative minimum always fails", [](Json&, Json&) {},
         {"contractVersion: provider minor is below required -1"}, std::nullopt, std::nullopt, -1},
        {"provider minor beyond Int64", [](Json&, Json& p) { p["contractVersion"] = "1.99999999999999999999.0"; },
         {"contractVersion: provider minor is below required 0"}},
        {"client's own minor and patches take no part",
         [](Json& c, Json& p) { c["contractVersion"] = "1.9.9", p["contractVersion"] = "1.2.0"; }, {}},
        {"required capability absent from client",
         [](Json&, Json&) {}, {"demo.zzz.call: required capability absent from client schema"},
         Set{"demo.zzz.call"}, Set{}},
        {"action unavailable on provider", [](Json&, Json& p) { p["actions"].erase(1); },
         {"demo.items.put: required action unavailable on provider"}},
        {"empty required sets need nothing", [](Json&, Json& p) { p["actions"].erase(1), p["events"] = Json::array(); },
         {}, Set{}, Set{}},
        {"event absent from client", [](Json&, Json&) {}, {"demo.zz.event: required event absent from client schema"},
         Set{}, Set{"demo.zz.event"}},
        {"event unavailable on provider", [](Json&, Json& p) { p["events"] = Json::array(); },
         {"demo.items.changed: required event unavailable on provider"}},
        {"scope then mutation, types still compared",
         [](Json&, Json& p) {
             // All three changes hit one action, and a changed scope or mutation flag does not
             // hide the type finding. That message names the sender's type first: the client sends
             // Void where the provider now expects Color.
             p["actions"][0]["scope"] = "demo.x.y";
             p["actions"][0]["mutation"] = true;
             p["actions"][0]["input"] = "Color";
         },
         {"demo.colors.read.scope: permission meaning changed",
          "demo.colors.read.mutation: mutation classification changed",
          "demo.colors.read.input: wire type Void cannot be decoded as Color"}},
        {"provider adds output fields, optional or not",
         [](Json&, Json& p) {
             // As output, added fields do no harm because the client skips what it does not know.
             // As input, the client never sends them, so the required "extra" is a finding and the
             // optional "more" is not.
             p["types"][1]["fields"].push_back({{"name", "extra"}, {"type", "Int64"}});
             p["types"][1]["fields"].push_back({{"name", "more"}, {"type", "Bool?"}});
         },
         {"demo.items.put.input.extra: required field is absent from sender"}},
        {"provider drops a required output field",
         [](Json&, Json& p) { p["types"][1]["fields"].erase(0); },
         {"demo.items.put.output[].id: required field is absent from sender",
          "demo.items.changed.event.id: required field is absent from sender"}},
        {"provider drops a field the client holds optional",
         [](Json&, Json& p) { p["types"][1]["fields"].erase(1); }, {}},
        {"client's optional input field is required by the provider",
         [](Json&, Json& p) { p["types"][1]["fields"][1]["type"] = "String"; },
         {"demo.items.put.input.label: sender may omit/null a required value"}},
        {"enum case added by the provider, two cases sorted",
         [](Json&, Json& p) { p["types"][0]["cases"] = {"red", "blue", "green", "amber"}; },
         {"demo.colors.read.output: receiver does not accept enum cases: amber, green",
          "demo.items.put.output[].color: receiver does not accept enum cases: amber, green",
          "demo.items.changed.event.color: receiver does not accept enum cases: amber, green"}},
        {"enum case added to an input-only enum",
         [](Json& c, Json& p) {
             // Both sides get the new enum, used only as an input, so the client is its sender
             // everywhere.
             for (Json* j : {&c, &p}) {
                 (*j)["types"].push_back({{"name", "Mode"}, {"kind", "enum"}, {"cases", {"a"}}});
                 (*j)["actions"][0]["input"] = "Mode";
             }
             // The base contract has two types, so the new enum is at index 2. The provider now
             // accepts "b" as well, which is harmless: a receiver must know each case the sender
             // may use, not the reverse.
             p["types"][2]["cases"].push_back("b");
         },
         {}},
        {"UUID array against String array",
         [](Json& c, Json& p) {
             // A UUID also travels as a JSON string, yet the types are compared as declared and
             // not by their encoding. The brackets in the path mark the array's element.
             c["actions"][0]["output"] = "[String]";
             p["actions"][0]["output"] = "[UUID]";
         },
         {"demo.colors.read.output[]: wire type UUID cannot be decoded as String"}},
        {"struct became an enum",
         [](Json&, Json& p) {
             // One changed type is reported at each place that reaches it: as an input, as an
             // array element and as an event payload.
             p["types"][1] = {{"name", "Item"}, {"kind", "enum"}, {"cases", {"x"}}};
         },
         {"demo.items.put.input: DTO kind changed", "demo.items.put.output[]: DTO kind changed",
          "demo.items.changed.event: DTO kind changed"}},
        {"DTOs match by shape, not name",
         [](Json&, Json& p) {
             // The type and its references are renamed together, because a reference to a missing
             // type would not describe the same contract. Only the name differs then, and names
             // are not compared.
             p["types"][1]["name"] = "Entry";
             p["actions"][1]["input"] = "Entry";
             p["actions"][1]["output"] = "[Entry]";
             p["events"][0]["payload"] = "Entry";
         },
         {}},
        {"Void against a DTO", [](Json&, Json& p) { p["actions"][1]["output"] = "Void"; },
         {"demo.items.put.output: wire type Void cannot be decoded as [Item]"}},
        {"sender optional, receiver not", [](Json&, Json& p) { p["actions"][0]["output"] = "Color?"; },
         {"demo.colors.read.output: sender may omit/null a required value"}},
        {"receiver optional unwraps both", [](Json& c, Json& p) {
             // Both sides may be null, so the optional marks cancel out and the inner types are
             // compared. That is why the message says String and Color without question marks.
             c["actions"][0]["output"] = "Color?";
             p["actions"][0]["output"] = "String?";
         },
         {"demo.colors.read.output: wire type String cannot be decoded as Color"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from fresh copies, so one row's changes cannot reach the next.
        Json client = baseContract();
        Json provider = baseContract();
        row.mutate(client, provider);
        // Both sides go through the loader, so a change that made a schema invalid would throw
        // here before any comparison.
        auto c = ContractSchema::load(client.dump());
        auto p = ContractSchema::load(provider.dump());
        EXPECT_EQ(messages(ContractCompatibility::diagnostics(c, p, row.actions, row.events, row.minimumMinor)),
                  row.expected);
    }
}

TEST(ContractCompatibility, InvalidSchemasThrowClientFirst)
{
    // The schemas are spoiled after loading, since the loader itself would refuse them. The two
    // faults differ so that the message shows which side was checked first.
    auto good = ContractSchema::load(baseContract().dump());
    auto badClient = good;
    badClient.name = "self";
    auto badProvider = good;
    badProvider.schemaVersion = 2;
    try {
        ContractCompatibility::diagnostics(badClient, badProvider, std::nullopt, std::nullopt, 0);
        // Reached only if nothing was thrown.
        ADD_FAILURE();
    } catch (const ContractDiagnostic& d) {
        EXPECT_EQ(d.message(), std::string("name") + std::string(contracttexts::notIdentifier));
    }
    // With a valid client, the provider's fault must still be found.
    EXPECT_THROW(ContractCompatibility::diagnostics(good, badProvider, std::nullopt, std::nullopt, 0),
                 ContractDiagnostic);
}

// Many actions sharing one wide, deep output: the budget ends the type comparisons once, and
// the presence, scope and mutation findings of later ids still appear.
TEST(ContractCompatibility, BudgetIsReportedOnceAndLaterFindingsStillAppear)
{
    // Builds both sides from the same code, so the types match everywhere and the only type
    // finding possible is the one about the limit.
    auto build = [](bool provider) {
        Json j = baseContract();
        j["types"] = Json::array();
        // W0 holds 60 fields of W1, W1 60 Int64 fields: 1 + 60 * 61 comparisons per output.
        for (int level = 0; level < 2; ++level) {
            Json fields = Json::array();
            for (int f = 0; f < 60; ++f)
                fields.push_back({{"name", "f" + std::to_string(f)}, {"type", level < 1 ? "W" + std::to_string(level + 1) : "Int64"}});
            j["types"].push_back({{"name", "W" + std::to_string(level)}, {"kind", "struct"}, {"fields", fields}});
        }
        j["actions"] = Json::array();
        for (int i = 0; i < 3; ++i)
            j["actions"].push_back({{"id", "demo.a" + std::to_string(i)}, {"symbol", "s" + std::to_string(i)},
                                    {"method", "m" + std::to_string(i)}, {"scope", "demo.scope"},
                                    {"input", "Void"}, {"output", "W0"}, {"mutation", false}});
        // No events, so the count of comparisons depends on the three actions alone.
        j["events"] = Json::array();
        // A scope finding costs no type comparison, and a2 comes after the budget has run out in
        // a1. It shows that the checks go on for later ids.
        if (provider)
            j["actions"][2]["scope"] = "demo.other";
        return ContractSchema::load(j.dump());
    };
    // a0 takes 1 + 3661; a1's input 1, its output 1, then 7 fields of 61, f7, f7.f0 to f7.f3:
    // f7.f4 is the 4097th comparison.
    auto findings = messages(ContractCompatibility::diagnostics(build(false), build(true), std::nullopt, std::nullopt, 0));
    // The running count is 3662 after a0, 3664 after the input and the top of the output of a1,
    // 4091 after f0 to f6, and 4096 after f7.f3. The next one is refused, and a2 adds no second
    // line about the limit.
    EXPECT_EQ(findings, (Lines{"demo.a1.output.f7.f4: compatibility complexity limit exceeded",
                               "demo.a2.scope: permission meaning changed"}));
}

} // namespace
} // namespace tarnwick::wyrlo
