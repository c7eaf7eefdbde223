#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/TempDir.h"
#include "tests/wyrlo/gen/Literal.generated.h"
#include "tests/wyrlo/gen/Small.generated.h"
#include "wyrlo/contracts/WyrloClientGenerator.h"

namespace tarnwick::wyrlo {
namespace {

std::string fixture(const std::string& name)
{
    std::ifstream in(tarnwick::testing::sourceDir() / "tests/fixtures/wyrlo/gen" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template<class T>
concept HasEvents = requires { typename T::Event; };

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
    EXPECT_EQ(generated, fixture("Small.expected.h"));
}

TEST(GeneratorTest, PresetsContractNamesItsNamespaceAndClient)
{
    auto schema = ContractSchema::load(fixture("Small.wyrlo.json"));
    schema.name = "TarnwickPresets";
    const auto text = WyrloClientGenerator::generate(schema);
    EXPECT_NE(text.find("\nnamespace TarnwickPresetsAPI {\n"), std::string::npos);
    EXPECT_NE(text.find("\nclass TarnwickPresetsClient {\n"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
}

TEST(GeneratorTest, InvalidSchemaThrowsItsValidationDiagnostic)
{
    auto schema = ContractSchema::load(fixture("Small.wyrlo.json"));
    schema.actions[1].input = "Missing";
    std::string expected;
    try {
        schema.validate();
    } catch (const ContractDiagnostic& d) {
        expected = d.message();
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(describe([&] { WyrloClientGenerator::generate(schema); }), expected);
}

// Validation lets a name end in one line terminator; C++ has no escaped form for it.
TEST(GeneratorTest, NamesThatAreNoPlainIdentifierAreRefused)
{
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
        EXPECT_NE(outcome.find(contracttexts::notIdentifier), std::string::npos) << c.what << ": " << outcome;
    }
}

TEST(GeneratorTest, KeywordsAndMacroNamesGetAnUnderscoreWhileJsonKeepsTheName)
{
    Tag tag("bold", std::nullopt);
    EXPECT_EQ(tag.class_, "bold");
    EXPECT_EQ(tag.toJson().dump(), R"({"class":"bold"})");
    EXPECT_EQ(Tag::fromJson(platform::json::Value::parse(R"({"class":"x","weight":null})")), Tag("x", std::nullopt));
    EXPECT_EQ(Shade(Shade::unix_).rawValue(), "unix");
    EXPECT_EQ(Shade::fromRawValue("default"), Shade(Shade::default_));
    EXPECT_EQ(Shade::fromRawValue("default_"), std::nullopt);
    EXPECT_EQ(Shade::allCases, (std::array<Shade, 3>{Shade::light, Shade::unix_, Shade::default_}));
}

TEST(GeneratorTest, OptionalArrayOfARecordAndTheEmptyStruct)
{
    const auto id = *platform::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    Board bare(id, Shade::light, std::nullopt, false);
    EXPECT_EQ(bare.toJson().dump(), R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","pinned":false,"shade":"light"})");
    Board tagged(id, Shade::default_, std::vector<Tag>{Tag("a", 2)}, true);
    EXPECT_EQ(Board::fromJson(tagged.toJson()), tagged);
    EXPECT_EQ(Empty().toJson().dump(), "{}");
    EXPECT_EQ(Empty::fromJson(platform::json::Value::parse(R"({"extra":1})")), Empty());
    EXPECT_THROW(Board::fromJson(platform::json::Value::parse(R"({"id":"x","shade":"light","pinned":true})")),
                 platform::JsonDecodingError);
    EXPECT_THROW(Board::fromJson(platform::json::Value::parse(
                     R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","shade":"dark","pinned":true})")),
                 platform::JsonDecodingError);
}

TEST(GeneratorTest, TheApiNamespaceAndAClientWithoutEvents)
{
    EXPECT_EQ(SmallAPI::schema(), ContractSchema::load(fixture("Small.wyrlo.json")));
    EXPECT_EQ(SmallAPI::requirement(), ContractRequirement(SmallAPI::schema()));
    EXPECT_EQ(SmallAPI::contractID, "com.example.small");
    EXPECT_EQ(SmallAPI::contractVersion, "2.1.0");
    EXPECT_EQ(SmallAPI::scopes, (std::set<std::string>{"small.admin", "small.use"}));
    EXPECT_EQ(SmallAPI::actions, (std::map<std::string, std::string>{
                                     {"small.ping", "small.use"}, {"small.clear", "small.admin"}, {"small.board", "small.use"}}));
    EXPECT_EQ(SmallAPI::board, "small.board");
    static_assert(!HasEvents<SmallClient>);
    static_assert(std::is_same_v<decltype(std::declval<SmallClient>().ping()), asio::awaitable<void>>);
    static_assert(std::is_same_v<decltype(std::declval<SmallClient>().clear(Empty())), asio::awaitable<void>>);
    static_assert(std::is_same_v<decltype(std::declval<SmallClient>().delete_(1.5)), asio::awaitable<Board>>);
}

TEST(GeneratorTest, StringLiteralHoldsExactlyTheBytes)
{
    const auto bytes = fixture("literal.bin");
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(std::string(kLiteral, kLiteralSize), bytes);
}

} // namespace
} // namespace tarnwick::wyrlo
