/*
 * Checks the C++ that WyrloClientGenerator writes from a contract schema, both as text generated
 * at run time and as generated headers compiled into this program. Tests of the text load a JSON
 * fixture, sometimes alter the schema in memory, and compare the output or the diagnostic with
 * what is expected. Tests of the compiled headers build records, enums and events and check their
 * JSON against the contract's names. Signatures and name lookup are held by static_assert, so a
 * break there stops the build instead of failing a test. One test sends typed calls through a
 * client to a running server.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "tests/wyrlo/gen/Hostile.generated.h"
#include "tests/wyrlo/gen/Literal.generated.h"
#include "tests/wyrlo/gen/Small.generated.h"
#include "wyrlo/contracts/PellorayWyrloContract/PellorayWyrlo.h"
#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"
#include "wyrlo/contracts/gen/WyrloClientGenerator.h"
#include "wyrlo/transport/WyrloServer.h"

namespace tarnwick::wyrlo {
namespace {

using namespace contracts::Small;

// Reads in binary mode, so line ends and other bytes arrive unchanged for the exact comparisons
// below. A file that can't be opened gives an empty string and no exception, so the failure shows
// up only in the caller.
std::string fixture(const std::string& name)
{
    std::ifstream in(tarnwick::testing::sourceDir() / "tests/fixtures/wyrlo/gen" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Satisfied when T has a nested type called Event. It is used negated, to show that a contract
// without events gives a client without that type.
template<class T>
concept HasEvents = requires { typename T::Event; };

// Turns the outcome into a string, "ok" or the diagnostic's message, so that two calls can be
// compared with one EXPECT_EQ. Only ContractDiagnostic is caught; another exception leaves this
// function and fails the test.
std::string describe(const std::function<void()>& work)
{
    try {
        work();
        return "ok";
    } catch (const ContractDiagnostic& d) {
        return d.message();
    }
}

TEST(GeneratorTest, SmallContractMatchesItsGoldenText)
{
    const auto generated = WyrloClientGenerator::generate(ContractSchema::load(fixture("Small.wyrlo.json")));
    // The match is byte for byte, so a deliberate change to the generator's output, even in white
    // space, needs the golden file changed with it.
    EXPECT_EQ(generated, fixture("Small.expected.h"));
}

TEST(GeneratorTest, PresetsContractNamesItsNamespaceAndClient)
{
    auto schema = ContractSchema::load(fixture("Small.wyrlo.json"));
    // Only the name is replaced, which is enough to show that the namespace and the client class
    // both take theirs from it.
    schema.name = "TarnwickPresets";
    const auto text = WyrloClientGenerator::generate(schema);
    EXPECT_NE(text.find("\nnamespace TarnwickPresetsAPI {\n"), std::string::npos);
    EXPECT_NE(text.find("\nclass TarnwickPresetsClient {\n"), std::string::npos);
    // Together these two checks require exactly one newline at the end of the text.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
}

// Records that hold each other (by value, or through an optional or an array) can be written in no
// order; the generator throws validation's diagnostic, which names the record the cycle closes on.
TEST(GeneratorTest, InvalidSchemaThrowsItsValidationDiagnostic)
{
    // An empty expected skips the check of the exact wording; the generator must still report the
    // same message as validation.
    struct Case {
        const char* what;
        std::function<void(ContractSchema&)> change;
        std::string expected;
    };
    // Builds a change that closes a cycle of two records: a new record Pair gets a field of the
    // given type, and the record at types[3], Board, gets a field of type Pair. With "[Board]" the
    // path runs from Board through pair to Pair, then through other back to Board. type is
    // captured by value because the returned lambda outlives this call.
    const auto holding = [](std::string type) {
        return [type](ContractSchema& s) {
            s.types.push_back({"Pair", "struct", std::vector<ContractSchema::Field>{{"other", type}}, std::nullopt});
            s.types[3].fields->push_back({"pair", "Pair"});
        };
    };
    const std::vector<Case> cases{
        {"undeclared input", [](ContractSchema& s) { s.actions[1].input = "Missing"; }, ""},
        {"cycle by value", holding("Board"), "Board: recursive DTOs are unsupported"},
        {"cycle through an optional", holding("Board?"), "Board: recursive DTOs are unsupported"},
        {"cycle through an array", holding("[Board]"), "Board: recursive DTOs are unsupported"},
    };
    for (const auto& c : cases) {
        auto schema = ContractSchema::load(fixture("Small.wyrlo.json"));
        c.change(schema);
        const auto validation = describe([&] { schema.validate(); });
        // Without this check the comparison below would also pass when validation and generator
        // both accepted the schema.
        ASSERT_NE(validation, "ok") << c.what;
        if (!c.expected.empty()) {
            EXPECT_EQ(validation, c.expected) << c.what;
        }
        EXPECT_EQ(describe([&] { WyrloClientGenerator::generate(schema); }), validation) << c.what;
    }
}

// Validation lets a name end in one line terminator; C++ has no escaped form for it.
TEST(GeneratorTest, NamesThatAreNoPlainIdentifierAreRefused)
{
    // Each change must leave the schema valid, or validation would answer before the generator's
    // own check of names is reached. That is why the struct name case also renames Tag inside the
    // field type "[Tag\n]?" that refers to it. The double underscore needs no line terminator to
    // be refused: C++ reserves names containing one for the implementation.
    struct Case {
        const char* what;
        std::function<void(ContractSchema&)> change;
    };
    const std::vector<Case> cases{
        {"struct name", [](ContractSchema& s) { s.types[1].name = "Tag\n"; s.types[3].fields->at(2).type = "[Tag\n]?"; }},
        {"field name", [](ContractSchema& s) { s.types[1].fields->at(0).name = "class\n"; }},
        {"case name", [](ContractSchema& s) { s.types[2].cases->at(0) = "light\n"; }},
        {"method", [](ContractSchema& s) { s.actions[0].method = "ping\n"; }},
        {"symbol", [](ContractSchema& s) { s.actions[0].symbol = "ping\n"; }},
        {"contract name", [](ContractSchema& s) { s.name = "Small\n"; }},
        {"double underscore", [](ContractSchema& s) { s.types[1].fields->at(1).name = "weight__kg"; }},
    };
    for (const auto& c : cases) {
        auto schema = ContractSchema::load(fixture("Small.wyrlo.json"));
        c.change(schema);
        std::string validation = "ok";
        try {
            schema.validate();
        } catch (const ContractDiagnostic& d) {
            validation = d.message();
        }
        // Validation lets each of these through; only the generator stands in the way.
        EXPECT_EQ(validation, "ok") << c.what;
        const auto outcome = describe([&] { WyrloClientGenerator::generate(schema); });
        // The diagnostic only has to contain the shared text, so it may also say which name was
        // refused.
        EXPECT_NE(outcome.find(contracttexts::notIdentifier), std::string::npos) << c.what << ": " << outcome;
    }
}

TEST(GeneratorTest, KeywordsAndMacroNamesGetAnUnderscoreWhileJsonKeepsTheName)
{
    Tag tag("bold", std::nullopt);
    EXPECT_EQ(tag.class_, "bold");
    // An optional without a value is left out of the JSON, while the next check shows that an
    // explicit null is read back as no value.
    EXPECT_EQ(tag.toJson().dump(), R"({"class":"bold"})");
    EXPECT_EQ(Tag::fromJson(platform::json::Value::parse(R"({"class":"x","weight":null})")), Tag("x", std::nullopt));
    EXPECT_EQ(Shade(Shade::unix_).rawValue(), "unix");
    EXPECT_EQ(Shade::fromRawValue("default"), Shade(Shade::default_));
    // Reading takes the contract's spelling only: "default" is a case, but its C++ name default_
    // is not.
    EXPECT_EQ(Shade::fromRawValue("default_"), std::nullopt);
    EXPECT_EQ(Shade::allCases, (std::array<Shade, 3>{Shade::light, Shade::unix_, Shade::default_}));
}

TEST(GeneratorTest, OptionalArrayOfARecordAndTheEmptyStruct)
{
    const auto id = *platform::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    Board bare(id, Shade::light, std::nullopt, false);
    // The ID was parsed from lower case and is written in upper case. The keys come out sorted,
    // not in the order of the constructor's arguments, and the missing list of tags has no key at
    // all.
    EXPECT_EQ(bare.toJson().dump(), R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","pinned":false,"shade":"light"})");
    Board tagged(id, Shade::default_, std::vector<Tag>{Tag("a", 2)}, true);
    EXPECT_EQ(Board::fromJson(tagged.toJson()), tagged);
    EXPECT_EQ(Empty().toJson().dump(), "{}");
    // A key the record doesn't know is ignored when reading.
    EXPECT_EQ(Empty::fromJson(platform::json::Value::parse(R"({"extra":1})")), Empty());
    // Each of these two documents has a single bad value, an ID that is no UUID here and a shade
    // outside the enum below, so each error can be traced to one field.
    EXPECT_THROW(Board::fromJson(platform::json::Value::parse(R"({"id":"x","shade":"light","pinned":true})")),
                 platform::JsonDecodingError);
    EXPECT_THROW(Board::fromJson(platform::json::Value::parse(
                     R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","shade":"dark","pinned":true})")),
                 platform::JsonDecodingError);
}

TEST(GeneratorTest, TheApiNamespaceAndAClientWithoutEvents)
{
    // Compares the schema built into the compiled header with the fixture read now, so a header
    // generated from an older fixture fails here.
    EXPECT_EQ(SmallAPI::schema(), ContractSchema::load(fixture("Small.wyrlo.json")));
    EXPECT_EQ(SmallAPI::requirement(), ContractRequirement(SmallAPI::schema()));
    EXPECT_STREQ(SmallAPI::contractID, "com.example.small");
    EXPECT_STREQ(SmallAPI::contractVersion, "2.1.0");
    EXPECT_EQ(*SmallAPI::scopes, (std::set<std::string>{"small.admin", "small.use"}));
    EXPECT_EQ(*SmallAPI::actions, (std::map<std::string, std::string>{
                                     {"small.ping", "small.use"}, {"small.clear", "small.admin"}, {"small.board", "small.use"}}));
    // An action carries two names: its symbol becomes the constant here, and its method becomes
    // the client's function below. They needn't agree, so a constant can't be used to guess the
    // function.
    EXPECT_STREQ(SmallAPI::board, "small.board");
    static_assert(!HasEvents<SmallClient>);
    // declval inside decltype is never evaluated, so these lines check parameter and result types
    // without building a client or sending anything.
    static_assert(std::is_same_v<decltype(std::declval<SmallClient>().ping()), asio::awaitable<void>>);
    static_assert(std::is_same_v<decltype(std::declval<SmallClient>().clear(Empty())), asio::awaitable<void>>);
    static_assert(std::is_same_v<decltype(std::declval<SmallClient>().delete_(1.5)), asio::awaitable<Board>>);
}

TEST(GeneratorTest, StringLiteralHoldsExactlyTheBytes)
{
    const auto bytes = fixture("literal.bin");
    // Stops the test if the fixture is missing or cut short, since fixture() would then return too
    // little to prove anything.
    ASSERT_GT(bytes.size(), 20u);
    // The size is passed explicitly because building a string from the pointer alone would stop at
    // the first zero byte.
    EXPECT_EQ(std::string(kLiteral, kLiteralSize), bytes);
}

// ---- A hostile contract ------------------------------------------------------------------------
// Hostile.wyrlo.json is valid and says everything that once broke the output: records named
// further down (by value too), fields named like their type, records, fields, cases, symbols and
// methods named like keywords, macros of the standard headers, names of the library and of the
// generated code itself, names that collide once changed (class, class_), and the contract name
// Wyrlo. Its header is compiled into this program beside the application's two contract modules.

namespace hostile = contracts::Wyrlo;

template<class Record>
std::set<std::string> keysOf(const Record& record)
{
    std::set<std::string> keys;
    // The JSON is kept in a variable because items() may refer into it, and a temporary would be
    // destroyed before the loop body ran.
    const auto json = record.toJson();
    for (const auto& [key, value] : json.items())
        keys.insert(key);
    return keys;
}

// dto must name a record, as the fields of a matching type are dereferenced. A name the schema
// doesn't have gives an empty set, which then fails the comparison with keysOf().
std::set<std::string> fieldNames(const ContractSchema& schema, const std::string& dto)
{
    std::set<std::string> names;
    for (const auto& t : schema.types)
        if (t.name == dto)
            for (const auto& f : *t.fields)
                names.insert(f.name);
    return names;
}

// Each field gets a value, because an unset optional would be missing from the JSON and the keys
// could no longer equal the contract's fields. The integers 1 to 4 differ, and the fields behind
// class_2 and class_ hold "class" and "class_", so a mix-up between them shows.
hostile::ContractSchema_ schemaRecord()
{
    return hostile::ContractSchema_(1, "assert", true, 2, {"EINVAL"}, "class", "class_", std::string("stdin"), 3, "toJson",
                                    false, "ContractSchema", 4, "value", "path", "json");
}

TEST(GeneratorTest, HostileNamesBecomeDistinctCppNamesWhileTheWireKeepsTheContractsNames)
{
    const auto schema = ContractSchema::load(fixture("Hostile.wyrlo.json"));
    EXPECT_EQ(hostile::WyrloAPI::schema(), schema);

    const auto uuid = *platform::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const hostile::Later later("later", uuid);
    hostile::Outer outer(later, {later, later}, std::nullopt, later, schemaRecord(), hostile::Completion::class_2,
                         std::vector<hostile::class_2>{hostile::class_2(7)});
    // Outer was built from seven arguments but has six keys, as the third was nullopt and is left
    // out.
    EXPECT_EQ(keysOf(outer), (std::set<std::string>{"later", "laterList", "Later", "ContractSchema", "kind", "classes"}));
    EXPECT_EQ(keysOf(schemaRecord()), fieldNames(schema, "ContractSchema"));
    EXPECT_EQ(keysOf(later), fieldNames(schema, "Later"));
    EXPECT_EQ(hostile::Outer::fromJson(outer.toJson()), outer);
    EXPECT_EQ(outer.toJson()["kind"], "class");
    EXPECT_EQ(schemaRecord().errno_, 1);
    // The plain rule would turn the keyword class into class_, which the contract already uses for
    // another field. That field keeps its name and the keyword becomes class_2, while the JSON
    // keys stay "class" and "class_".
    EXPECT_EQ(schemaRecord().class_2, "class");
    EXPECT_EQ(schemaRecord().class_, "class_");
    EXPECT_EQ(schemaRecord().toJson()["class_"], "class_");

    std::vector<std::string> raw;
    for (auto c : hostile::Completion::allCases) {
        raw.emplace_back(c.rawValue());
        EXPECT_EQ(hostile::Completion::fromJson(c.toJson()), c);
    }
    // allCases must follow the order of the contract's list, since the vectors are compared
    // element by element.
    EXPECT_EQ(raw, *schema.types[2].cases);
    EXPECT_EQ(hostile::Completion(hostile::Completion::class_).rawValue(), "class_");
    EXPECT_EQ(hostile::Completion(hostile::Completion::value_2).rawValue(), "value_");
    // Inside the type Value a case of the same name would clash with the class's own, so it takes
    // the underscore.
    EXPECT_EQ(hostile::Value(hostile::Value::Value_).rawValue(), "Value");
}

TEST(GeneratorTest, HostileApiAndClientKeepEveryActionAndEvent)
{
    EXPECT_STREQ(hostile::WyrloAPI::contractID, "com.example.hostile");
    // The same rule for collisions holds for constants: the symbol class gives way as class_2 and
    // class_ is left as it is. The strings are the names sent over the connection and don't change
    // with the C++ names.
    EXPECT_STREQ(hostile::WyrloAPI::class_2, "hostile.later");
    EXPECT_STREQ(hostile::WyrloAPI::class_, "hostile.outer");
    EXPECT_STREQ(hostile::WyrloAPI::errno_, "hostile.errno");
    EXPECT_STREQ(hostile::WyrloAPI::Later, "hostile.named");
    EXPECT_STREQ(hostile::WyrloAPI::WyrloAPI, "hostile.client");
    EXPECT_STREQ(hostile::WyrloAPI::EOF_, "hostile.requirement");
    EXPECT_STREQ(hostile::WyrloAPI::Event, "hostile.event");
    EXPECT_EQ(hostile::WyrloAPI::actions->size(), 8u);
    EXPECT_EQ(*hostile::WyrloAPI::scopes, (std::set<std::string>{"hostile.read", "hostile.write"}));

    // The client's name is the library's client's, so it changes; a method may then take it.
    using Client = hostile::WyrloClient_;
    static_assert(std::is_same_v<decltype(std::declval<Client>().class_2()), asio::awaitable<hostile::Later>>);
    static_assert(std::is_same_v<decltype(std::declval<Client>().class_(std::declval<hostile::Outer>())), asio::awaitable<void>>);
    static_assert(std::is_same_v<decltype(std::declval<Client>().errno_(hostile::timeout(1))), asio::awaitable<hostile::input>>);
    static_assert(std::is_same_v<decltype(std::declval<Client>().Later_()),
                                 asio::awaitable<std::optional<std::vector<hostile::Later>>>>);
    static_assert(std::is_same_v<decltype(std::declval<Client>().WyrloClient()), asio::awaitable<void>>);
    static_assert(std::is_same_v<decltype(std::declval<Client>().requirement_()), asio::awaitable<hostile::Value>>);
    static_assert(!std::is_same_v<Client, tarnwick::wyrlo::WyrloClient>);

    // decodeEvent chooses the case by the message's action and then reads the payload as that
    // event's type. "hostile.kind" with the string "errno" therefore becomes the case kind_
    // holding Completion::errno_. The same message is reused below with another action and
    // payload.
    WyrloMessage message(WyrloMessage::Kind::event, platform::Uuid::generate(), "hostile.kind", JSONValue::string("errno"));
    EXPECT_EQ(Client::decodeEvent(message), Client::Event::kind_(hostile::Completion::errno_));
    message.action = "hostile.named.event";
    message.payload = JSONValue::array({});
    // The event's own member kind tells which case it holds, which is why the contract's event of
    // that name had to become kind_ above.
    EXPECT_EQ(Client::decodeEvent(message).kind, Client::Event::Case::Outer_);
    message.action = "hostile.unknown";
    // An action that is none of the contract's events is an error and not silently dropped.
    EXPECT_THROW(Client::decodeEvent(message), WyrloError);
}

// Inputs and answers that are no record (arrays, optionals, wire types) go through the typed calls.
TEST(GeneratorTest, HostileCallsTravelOverARealConnection)
{
    using wyrlo::testing::await;
    const auto uuid = *platform::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const hostile::Later later("x", uuid);
    // The server's pairing record and the client are given this same credential.
    const auto credential = PairingCredential::generate();
    PairingRecord record{credential, "com.example.hostile", std::nullopt, std::nullopt, *hostile::WyrloAPI::scopes,
                         std::nullopt};
    auto server = WyrloServer::create(
        record, *hostile::WyrloAPI::actions, hostile::WyrloAPI::schema(), std::nullopt, 60, 60,
        [later](std::string action, JSONValue payload) -> asio::awaitable<JSONValue> {
            // Sends back the payload's own text, so the test can see exactly which JSON the typed
            // call produced.
            if (action == "hostile.wire")
                co_return JSONValue::string(payload.text());
            // Answers with a list of integers: 1, and the length of the payload's JSON text.
            if (action == "hostile.uuid")
                co_return JSONValue::array({JSONValue::integer(1), JSONValue::integer(static_cast<std::int64_t>(payload.text().size()))});
            if (action == "hostile.later")
                co_return JSONValue::encoding(later);
            co_return JSONValue();
        });
    // The port is known only once the server has started, so the client can't be created before
    // this.
    const auto port = await(server->start());
    hostile::WyrloClient_ client(WyrloClient::create(port, credential));
    await(client.connect());
    EXPECT_EQ(await(client.wire(std::vector<hostile::Later>{later})),
              JSONValue::array({JSONValue::encoding(later)}).text());
    // An absent optional input is sent as JSON null; unlike a field of a record, it can't simply
    // be left out.
    EXPECT_EQ(await(client.wire(std::nullopt)), "null");
    // A UUID is 36 characters long and the quotes of its JSON string add 2, which gives 38.
    EXPECT_EQ(await(client.uuid(uuid)), (std::vector<std::int64_t>{1, 38}));
    EXPECT_EQ(await(client.class_2()), later);
    // The client closes its connection before the server is stopped, so the test doesn't end with
    // the client losing its peer.
    await(client.transport->close());
    await(server->stop());
}

// With the module's names brought in, the library's own names still mean the library's.
TEST(GeneratorTest, HostileNamesLeaveTheLibrarysNamesAlone)
{
    using namespace contracts::Wyrlo;
    // The using directive makes the module's names visible beside the library's in
    // tarnwick::wyrlo. If the module declared a ContractSchema or JSONValue of its own, the plain
    // name would be ambiguous and this wouldn't compile.
    static_assert(std::is_same_v<ContractSchema, tarnwick::wyrlo::ContractSchema>);
    static_assert(std::is_same_v<JSONValue, tarnwick::wyrlo::JSONValue>);
    static_assert(std::is_same_v<std::string, ::std::string>);
    EXPECT_TRUE(WyrloClientGenerator::isSupportMacro("errno"));
    EXPECT_TRUE(WyrloClientGenerator::isSupportMacro("EINVAL"));
    EXPECT_FALSE(WyrloClientGenerator::isSupportMacro("Later"));
    // The underscore is added both for names of the library and for macros such as NULL, while a
    // name that clashes with neither passes through unchanged.
    EXPECT_EQ(WyrloClientGenerator::identifier("ContractSchema", "x"), "ContractSchema_");
    EXPECT_EQ(WyrloClientGenerator::identifier("NULL", "x"), "NULL_");
    EXPECT_EQ(WyrloClientGenerator::identifier("Later", "x"), "Later");
}

TEST(GeneratorTest, RecordsComeBeforeTheRecordsThatNameThem)
{
    const auto text = WyrloClientGenerator::generate(ContractSchema::load(fixture("Hostile.wyrlo.json")));
    // Searches for a whole declaration line, from the newline before it to the opening brace, so a
    // field that merely uses the type or a longer name with the same start doesn't match. A
    // missing declaration is reported here and the test goes on with npos.
    const auto at = [&](const std::string& declaration) {
        const auto found = text.find("\n" + declaration + " {\n");
        EXPECT_NE(found, std::string::npos) << declaration;
        return found;
    };
    // C++ needs the complete type of a member held by value, so the records and enums that Outer
    // uses must be written before it, wherever the contract lists them.
    EXPECT_LT(at("struct Later"), at("struct Outer"));
    EXPECT_LT(at("struct ContractSchema_"), at("struct Outer"));
    EXPECT_LT(at("class Completion"), at("struct Outer"));
    EXPECT_LT(at("struct class_2"), at("struct Outer"));
    EXPECT_LT(at("struct Outer"), at("struct AppIdentity"));
    EXPECT_NE(text.find("\nnamespace tarnwick::wyrlo::contracts::Wyrlo {\n"), std::string::npos);
}

// The application's two modules share this program with the others, each in its own namespace.
TEST(GeneratorTest, TheApplicationsModulesCompileBesideTheOthers)
{
    EXPECT_STREQ(PellorayDocksAPI::contractID, "com.ovrin.pelloray.docks");
    EXPECT_STREQ(TarnwickPresetsAPI::contractID, "com.ovrin.tarnwick.presets");
    EXPECT_EQ(PellorayDocksAPI::schema().name, "PellorayDocks");
    EXPECT_EQ(TarnwickPresetsAPI::schema().name, "TarnwickPresets");
    // Written without their namespace, the application's names must lead to the types of its own
    // contract modules, even with the other modules in the same program.
    static_assert(std::is_same_v<PellorayGeneration, contracts::PellorayDocks::PellorayGeneration>);
    static_assert(std::is_same_v<TarnwickPresetsClient, contracts::TarnwickPresets::TarnwickPresetsClient>);
}

} // namespace
} // namespace tarnwick::wyrlo
