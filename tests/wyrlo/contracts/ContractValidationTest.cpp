/*
 * Checks which contract documents load and which message each broken one gives. The builders at
 * the top make the actions, events, enums and struct chains that the rows need. A row changes a
 * fresh base contract, and runRows dumps it to text, loads it and compares the outcome, which is
 * either the word loaded or the full failure text. The tests therefore also pin which of several
 * faults is reported first. The last test has its own tables and tries each suffix on three kinds
 * of value.
 */
#include <gtest/gtest.h>

#include "tests/wyrlo/support/ContractFixtures.h"

namespace tarnwick::wyrlo {
namespace {

using testing::baseContract;
using testing::Json;
using testing::loadOutcome;
using testing::structDTO;

// These two texts are the tails of failure messages and are joined directly to the path of the bad
// value, as in "name" + kNotIdentifier.
const std::string kNotIdentifier(contracttexts::notIdentifier);
const std::string kReserved(contracttexts::reservedType);

// Void for both input and output keeps the action independent of the types list, so a row can add
// many of these without declaring anything.
Json action(const std::string& id, const std::string& symbol, const std::string& method)
{
    return {{"id", id},         {"symbol", symbol}, {"method", method}, {"scope", "demo.scope"},
            {"input", "Void"}, {"output", "Void"}, {"mutation", false}};
}

Json event(const std::string& id, const std::string& symbol, const std::string& payload = "Color")
{
    return {{"id", id}, {"symbol", symbol}, {"payload", payload}};
}

// The running number goes into id, symbol and method alike, for example demo.a5, s5 and m5,
// because a repeat in any of the three is refused as a duplicate and would hide the count limit
// under test.
Json manyActions(int n)
{
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(action("demo.a" + std::to_string(i), "s" + std::to_string(i), "m" + std::to_string(i)));
    return list;
}

// Gives the cases c0, c1 and so on, all distinct so that only their number can be at fault.
Json enumDTO(const std::string& name, int cases)
{
    Json list = Json::array();
    for (int i = 0; i < cases; ++i)
        list.push_back("c" + std::to_string(i));
    return {{"name", name}, {"kind", "enum"}, {"cases", list}};
}

// A chain of n structs D0 -> D1 -> ... each holding the next.
Json chain(int n)
{
    Json types = Json::array();
    for (int i = 0; i < n; ++i) {
        std::string name = "D" + std::to_string(i);
        // The last struct gets no fields and ends the chain: chain(3) gives D0 holding D1, D1
        // holding D2, and an empty D2.
        types.push_back(i + 1 < n ? structDTO(name, {"D" + std::to_string(i + 1)}) : structDTO(name, {}));
    }
    return types;
}

// wrapped(2, "Int64") gives [[Int64]]. The count must not be negative, since the string
// constructor takes an unsigned size.
std::string wrapped(int arrays, const std::string& inner)
{
    return std::string(arrays, '[') + inner + std::string(arrays, ']');
}

struct ValidationRow {
    const char* name;
    std::function<void(Json&)> mutate;
    std::string outcome;
};

// Every row gets its own base contract, so no row sees the change of another, and a mismatch is
// recorded without stopping the rows after it.
void runRows(const std::vector<ValidationRow>& rows)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json j = baseContract();
        row.mutate(j);
        EXPECT_EQ(loadOutcome(j.dump()), row.outcome);
    }
}

// Rules on the document as a whole. Limits on names, IDs, actions and events come in pairs, the
// largest accepted size beside the first refused one: "a." plus 126 letters is an ID of 128 bytes
// and loads, one letter more does not.
TEST(ContractValidation, DocumentRules)
{
    // Order matters in some rows. The first breaks three members at once and expects only the
    // schemaVersion message; the two structs named 9x are both badly named and repeated, and the
    // repeat must be reported before the name.
    runRows({
        {"schemaVersion 2 first of all",
         [](Json& j) { j["schemaVersion"] = 2, j["contractVersion"] = "x", j["name"] = "1"; },
         "schemaVersion: only version 1 is supported"},
        {"version 0.0.0", [](Json& j) { j["contractVersion"] = "0.0.0"; }, "loaded"},
        {"version 10.20.30", [](Json& j) { j["contractVersion"] = "10.20.30"; }, "loaded"},
        {"version 1.0", [](Json& j) { j["contractVersion"] = "1.0"; },
         "contractVersion: expected major.minor.patch without prerelease suffix"},
        {"version 1.0.0-beta", [](Json& j) { j["contractVersion"] = "1.0.0-beta"; },
         "contractVersion: expected major.minor.patch without prerelease suffix"},
        {"version 01.0.0", [](Json& j) { j["contractVersion"] = "01.0.0"; },
         "contractVersion: expected major.minor.patch without prerelease suffix"},
        {"version 1.0.0.0", [](Json& j) { j["contractVersion"] = "1.0.0.0"; },
         "contractVersion: expected major.minor.patch without prerelease suffix"},
        {"version v1.0.0", [](Json& j) { j["contractVersion"] = "v1.0.0"; },
         "contractVersion: expected major.minor.patch without prerelease suffix"},
        {"name starting with a digit", [](Json& j) { j["name"] = "9Demo"; }, "name" + kNotIdentifier},
        {"name self", [](Json& j) { j["name"] = "self"; }, "name" + kNotIdentifier},
        {"name of 65 bytes", [](Json& j) { j["name"] = std::string(65, 'D'); }, "name" + kNotIdentifier},
        {"name of 64 bytes", [](Json& j) { j["name"] = std::string(64, 'D'); }, "loaded"},
        {"contractID with one segment", [](Json& j) { j["contractID"] = "docks"; },
         "contractID: expected stable dotted lowercase ID"},
        {"contractID with upper case", [](Json& j) { j["contractID"] = "com.Ovrin.docks"; },
         "contractID: expected stable dotted lowercase ID"},
        {"contractID of 129 bytes", [](Json& j) { j["contractID"] = "a." + std::string(127, 'b'); },
         "contractID: expected stable dotted lowercase ID"},
        {"contractID of 128 bytes", [](Json& j) { j["contractID"] = "a." + std::string(126, 'b'); }, "loaded"},
        {"no actions", [](Json& j) { j["actions"] = Json::array(); },
         "contract: declaration limit exceeded or no actions"},
        {"128 actions", [](Json& j) { j["actions"] = manyActions(128); }, "loaded"},
        {"129 actions", [](Json& j) { j["actions"] = manyActions(129); },
         "contract: declaration limit exceeded or no actions"},
        {"129 DTOs",
         [](Json& j) {
             // The base contract already has two types, so 127 more make 129. They have distinct
             // names and no fields, which leaves the count as the only fault.
             for (int i = 0; i < 127; ++i)
                 j["types"].push_back(structDTO("T" + std::to_string(i), {}));
         },
         "contract: declaration limit exceeded or no actions"},
        {"128 events",
         [](Json& j) {
             // Emptying the list first makes the loop bound the exact number of events, because
             // the base contract has an event of its own.
             j["events"] = Json::array();
             for (int i = 0; i < 128; ++i)
                 j["events"].push_back(event("demo.e" + std::to_string(i), "e" + std::to_string(i)));
         },
         "loaded"},
        {"129 events",
         [](Json& j) {
             j["events"] = Json::array();
             for (int i = 0; i < 129; ++i)
                 j["events"].push_back(event("demo.e" + std::to_string(i), "e" + std::to_string(i)));
         },
         "contract: declaration limit exceeded or no actions"},
        {"repeats before names", [](Json& j) { j["types"] = {structDTO("9x", {}), structDTO("9x", {})}; },
         "types: duplicate declaration"},
        {"action and event share an id", [](Json& j) { j["events"][0]["id"] = "demo.colors.read"; },
         "wire IDs: duplicate declaration"},
        {"action and event share a symbol", [](Json& j) { j["events"][0]["symbol"] = "read"; },
         "symbols: duplicate declaration"},
        {"two actions share a method", [](Json& j) { j["actions"][1]["method"] = "readColor"; },
         "methods: duplicate declaration"},
    });
}

// Rules on type declarations. Presence counts as well as content: a struct may have an empty
// fields array but not lack one, and an empty cases array in a struct, or an empty fields array in
// an enum, is refused too.
TEST(ContractValidation, DTORules)
{
    // Rows that edit in place rely on the order in the base contract: types[0] is the enum Color
    // and types[1] the struct Item, whose field at index 2 is color. Reordering the fixture would
    // shift what these rows break.
    runRows({
        {"DTO named Event", [](Json& j) { j["types"].push_back(structDTO("Event", {})); }, "types.Event" + kReserved},
        {"DTO named Int", [](Json& j) { j["types"].push_back(structDTO("Int", {})); }, "types.Int" + kReserved},
        {"DTO named after the client", [](Json& j) { j["types"].push_back(structDTO("DemoClient", {})); },
         "types.DemoClient" + kReserved},
        {"DTO named after the namespace", [](Json& j) { j["types"].push_back(structDTO("DemoAPI", {})); },
         "types.DemoAPI" + kReserved},
        {"DTO name not an identifier", [](Json& j) { j["types"].push_back(structDTO("my-type", {})); },
         "types.my-type" + kNotIdentifier},
        {"struct without fields", [](Json& j) { j["types"].push_back(structDTO("Empty", {})); }, "loaded"},
        {"struct with fields absent", [](Json& j) { j["types"][1].erase("fields"); },
         "Item: struct needs at most 64 fields and no cases"},
        {"struct with 65 fields",
         [](Json& j) {
             // Item starts with three fields, so g3 to g64 add 62 and make 65, the first refused
             // number. The next row stops at g63 and reaches exactly 64.
             for (int i = 3; i < 65; ++i)
                 j["types"][1]["fields"].push_back({{"name", "g" + std::to_string(i)}, {"type", "Int64"}});
         },
         "Item: struct needs at most 64 fields and no cases"},
        {"struct with 64 fields",
         [](Json& j) {
             for (int i = 3; i < 64; ++i)
                 j["types"][1]["fields"].push_back({{"name", "g" + std::to_string(i)}, {"type", "Int64"}});
         },
         "loaded"},
        {"struct with cases []", [](Json& j) { j["types"][1]["cases"] = Json::array(); },
         "Item: struct needs at most 64 fields and no cases"},
        {"repeated field", [](Json& j) { j["types"][1]["fields"][2]["name"] = "id"; }, "Item: duplicate declaration"},
        {"field named encode", [](Json& j) { j["types"][1]["fields"][2]["name"] = "encode"; },
         "Item.encode: reserved Codable member"},
        {"field named CodingKeys", [](Json& j) { j["types"][1]["fields"][2]["name"] = "CodingKeys"; },
         "Item.CodingKeys: reserved Codable member"},
        {"field name not an identifier", [](Json& j) { j["types"][1]["fields"][2]["name"] = "_x"; },
         "Item._x" + kNotIdentifier},
        {"enum with 64 cases", [](Json& j) { j["types"].push_back(enumDTO("Big", 64)); }, "loaded"},
        {"enum with 65 cases", [](Json& j) { j["types"].push_back(enumDTO("Big", 65)); },
         "Big: enum needs 1...64 string cases and no fields"},
        {"enum with no cases", [](Json& j) { j["types"][0]["cases"] = Json::array(); },
         "Color: enum needs 1...64 string cases and no fields"},
        {"enum with cases absent", [](Json& j) { j["types"][0].erase("cases"); },
         "Color: enum needs 1...64 string cases and no fields"},
        {"enum with fields []", [](Json& j) { j["types"][0]["fields"] = Json::array(); },
         "Color: enum needs 1...64 string cases and no fields"},
        {"repeated case", [](Json& j) { j["types"][0]["cases"][1] = "red"; }, "Color: duplicate declaration"},
        {"case 2nd", [](Json& j) { j["types"][0]["cases"][1] = "2nd"; }, "Color" + kNotIdentifier},
        {"case rawValue", [](Json& j) { j["types"][0]["cases"][1] = "rawValue"; },
         "Color.rawValue: reserved enum member"},
        {"case allCases", [](Json& j) { j["types"][0]["cases"][1] = "allCases"; },
         "Color.allCases: reserved enum member"},
        {"other kind", [](Json& j) { j["types"][0]["kind"] = "Enum"; },
         "Color: unsupported DTO kind; use struct or string enum"},
    });
}

// A bad id is reported under action.id or event.id, while the later checks use the id itself as
// the path, as in demo.colors.read.scope. The wyrlo prefix is refused for an action but accepted
// for an event. The method init fails as an identifier, whereas connect fails as a reserved
// member.
TEST(ContractValidation, ActionAndEventRules)
{
    runRows({
        {"action id wyrlo.ping", [](Json& j) { j["actions"][0]["id"] = "wyrlo.ping"; },
         "action.id: wyrlo namespace is reserved"},
        {"event id wyrlo.ping", [](Json& j) { j["events"][0]["id"] = "wyrlo.ping"; }, "loaded"},
        {"action id upper case", [](Json& j) { j["actions"][0]["id"] = "Demo.read"; },
         "action.id: expected stable dotted lowercase ID"},
        {"scope with one segment", [](Json& j) { j["actions"][0]["scope"] = "read"; },
         "demo.colors.read.scope: expected stable dotted lowercase ID"},
        {"symbol not an identifier", [](Json& j) { j["actions"][0]["symbol"] = "re ad"; },
         "demo.colors.read.symbol" + kNotIdentifier},
        {"method init", [](Json& j) { j["actions"][0]["method"] = "init"; },
         "demo.colors.read.method" + kNotIdentifier},
        {"method connect", [](Json& j) { j["actions"][0]["method"] = "connect"; },
         "demo.colors.read: reserved generated member"},
        {"symbol requirement", [](Json& j) { j["actions"][0]["symbol"] = "requirement"; },
         "demo.colors.read: reserved generated member"},
        {"event symbol schema", [](Json& j) { j["events"][0]["symbol"] = "schema"; },
         "demo.items.changed: reserved generated member"},
        {"event id one segment", [](Json& j) { j["events"][0]["id"] = "changed"; },
         "event.id: expected stable dotted lowercase ID"},
        {"event symbol not an identifier", [](Json& j) { j["events"][0]["symbol"] = "1x"; },
         "demo.items.changed.symbol" + kNotIdentifier},
    });
}

// Void is accepted bare as an action's input, but not inside an array, as an optional or as an
// event payload. An optional may not directly wrap another, yet [String?]? loads because the array
// stands between the two.
TEST(ContractValidation, TypeExpressions)
{
    // The message quotes the innermost name and not the whole expression: for [Void] it names
    // Void, and for [] it names the empty text between the brackets.
    auto unsupported = [](const std::string& path, const std::string& t) {
        return path + ": unsupported DTO type '" + t
               + "'; use String, Bool, Int64, UUID, declared DTO, array, or optional";
    };
    // The inner lambda captures t by value because it runs later from the row table, after this
    // call has returned and its parameter is gone.
    auto setInput = [](std::string t) { return [t](Json& j) { j["actions"][1]["input"] = t; }; };
    // Eight arrays load and nine do not; seven arrays and a final question mark also make eight
    // wrappers and load. The 129-byte expression, 1 + 127 + 1, is only one array deep yet gives
    // the same nesting message, so length is limited as well.
    runRows({
        {"input Void", setInput("Void"), "loaded"},
        {"input [Void]", setInput("[Void]"), unsupported("demo.items.put.input", "Void")},
        {"input Void?", setInput("Void?"), unsupported("demo.items.put.input", "Void")},
        {"event payload Void", [](Json& j) { j["events"][0]["payload"] = "Void"; },
         unsupported("demo.items.changed.payload", "Void")},
        {"String??", setInput("String??"), "demo.items.put.input: nested optionals unsupported"},
        {"[String]?", setInput("[String]?"), "loaded"},
        {"[String?]", setInput("[String?]"), "loaded"},
        {"[String?]?", setInput("[String?]?"), "loaded"},
        {"eight arrays", setInput(wrapped(8, "Int64")), "loaded"},
        {"nine arrays", setInput(wrapped(9, "Int64")), "demo.items.put.input: type nesting exceeds limit"},
        {"eight wrappers ending optional", setInput(wrapped(7, "Int64") + "?"), "loaded"},
        {"expression of 129 bytes", setInput("[" + std::string(127, 'X') + "]"),
         "demo.items.put.input: type nesting exceeds limit"},
        {"[Item]? with Item undeclared",
         [](Json& j) {
             // Removing index 1 drops Item. The output and the payload are then moved to other
             // types, so that the input is the place where the lost type is reported.
             j["types"].erase(1);
             j["actions"][1]["input"] = "[Item]?";
             j["actions"][1]["output"] = "Void";
             j["events"][0]["payload"] = "Color";
         },
         unsupported("demo.items.put.input", "Item")},
        {"[]", setInput("[]"), unsupported("demo.items.put.input", "")},
        {"field of unknown type", [](Json& j) { j["types"][1]["fields"][2]["type"] = "Colour"; },
         unsupported("Item.color", "Colour")},
        {"output of a scalar-like name", [](Json& j) { j["actions"][0]["output"] = "Int"; },
         unsupported("demo.colors.read.output", "Int")},
    });
}

// A cycle is refused even when it passes through an array or an optional. Rows that swap the whole
// types list must also repoint or drop the references to the base types, or an unknown type could
// be reported instead of the nesting.
TEST(ContractValidation, Containment)
{
    runRows({
        {"Node holding [Node]", [](Json& j) { j["types"].push_back(structDTO("Node", {"[Node]"})); },
         "Node: recursive DTOs are unsupported"},
        {"Node holding Node?", [](Json& j) { j["types"].push_back(structDTO("Node", {"Node?"})); },
         "Node: recursive DTOs are unsupported"},
        {"two structs holding each other",
         [](Json& j) {
             // A holds B and B holds an optional array of A, so the cycle spans two types; the
             // message names A, the one declared first.
             j["types"].push_back(structDTO("A", {"B"}));
             j["types"].push_back(structDTO("B", {"[A]?"}));
         },
         "A: recursive DTOs are unsupported"},
        {"chain of 32", [](Json& j) { j["types"] = chain(32), j["actions"][1]["input"] = "D0", j["actions"][1]["output"] = "Void", j["events"] = Json::array(), j["actions"][0]["output"] = "D31"; }, "loaded"},
        {"chain of 33 from its top",
         [](Json& j) { j["types"] = chain(33), j["actions"][1]["input"] = "D0", j["actions"][1]["output"] = "Void", j["events"] = Json::array(), j["actions"][0]["output"] = "D32"; },
         "D32: DTO nesting exceeds 32"},
        {"chain of 33 met from below",
         [](Json& j) {
             // The same 33 structs as in the row before, but declared deepest first, from D32 to
             // D0. This order loads, so the outcome depends on where the check meets the chain and
             // not on its length alone.
             Json types = chain(33);
             Json reversed = Json::array();
             for (auto it = types.rbegin(); it != types.rend(); ++it)
                 reversed.push_back(*it);
             j["types"] = reversed;
             j["actions"][1]["input"] = "D0";
             j["actions"][1]["output"] = "Void";
             j["actions"][0]["output"] = "D32";
             j["events"] = Json::array();
         },
         "loaded"},
    });
}

// ICU's end anchor also matches before one line terminator that ends the value, so such names
// load; two terminators, or one in the middle, do not.
TEST(ContractValidation, LineTerminatorsBeforeTheEndAnchor)
{
    // Hides the type of the same name above within this test; here a row is a suffix for a value
    // and whether the value still loads with it.
    struct ValidationRow {
        const char* name;
        std::string suffix;
        bool loads;
    };
    // CR LF is two characters but counts as one terminator, so it passes where two line feeds
    // fail. The space shows that trailing whitespace in general is not accepted.
    const ValidationRow rows[] = {
        {"line feed", "\n", true},
        {"CR LF", "\r\n", true},
        {"carriage return", "\r", true},
        {"line separator", "\xE2\x80\xA8", true},
        {"vertical tab", "\x0B", true},
        {"two line feeds", "\n\n", false},
        {"space", " ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        struct Target {
            const char* what;
            std::function<void(Json&, const std::string&)> set;
            std::string failure;
        };
        const Target targets[] = {
            {"version", [](Json& j, const std::string& s) { j["contractVersion"] = "1.2.0" + s; },
             "contractVersion: expected major.minor.patch without prerelease suffix"},
            {"identifier", [](Json& j, const std::string& s) { j["name"] = "Demo" + s; }, "name" + kNotIdentifier},
            {"stable id", [](Json& j, const std::string& s) { j["contractID"] = "demo.colors" + s; },
             "contractID: expected stable dotted lowercase ID"},
        };
        for (const auto& target : targets) {
            SCOPED_TRACE(target.what);
            Json j = baseContract();
            target.set(j, row.suffix);
            EXPECT_EQ(loadOutcome(j.dump()), row.loads ? "loaded" : target.failure);
        }
    }
    // In the middle of a value a terminator never passes.
    Json j = baseContract();
    j["name"] = "De\nmo";
    EXPECT_EQ(loadOutcome(j.dump()), "name" + kNotIdentifier);
}

} // namespace
} // namespace tarnwick::wyrlo
