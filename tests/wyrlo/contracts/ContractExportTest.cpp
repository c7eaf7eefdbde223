/*
 * Checks the canonical text of a contract, both through the wyrlo-gen tool and through direct
 * calls to exported(). The tool tests run it as a child process on contract files and compare its
 * output and exit status. The others change the base contract as JSON, load it and look at layout,
 * escapes and refusals. Throughout, exported text has to load back as an equal schema.
 */
#include <gtest/gtest.h>

#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/ContractFixtures.h"

namespace tarnwick::wyrlo {
namespace {

using testing::baseContract;
using testing::baseSchema;
using testing::Json;
using testing::structDTO;
namespace fs = std::filesystem;

fs::path fixture(const std::string& name)
{
    return tarnwick::testing::sourceDir() / "tests/fixtures/wyrlo" / name;
}

// Needs the tool to be present in the libexec directory. The time limit keeps a hanging tool from
// blocking the test run.
platform::ProcessResult wyrloGen(std::vector<std::string> args)
{
    platform::ProcessRequest request;
    request.program = tarnwick::testing::libexecDir() / "wyrlo-gen";
    request.args = std::move(args);
    request.timeLimit = std::chrono::seconds(60);
    return platform::ProcessRunner().run(request);
}

TEST(ContractExport, DemoExampleByteForByteThroughTheTool)
{
    auto expected = tarnwick::testing::readFile(fixture("Demo.exported.json"));
    // An empty expectation would match a tool that prints nothing, so that is ruled out first.
    ASSERT_FALSE(expected.empty());
    auto result = wyrloGen({"export", fixture("Demo.wyrlo.json").string()});
    ASSERT_TRUE(result.succeeded()) << result.err;
    EXPECT_EQ(result.out, expected);

    // Export, load and export again gives the same bytes, and the same schema.
    tarnwick::testing::TempDir dir;
    tarnwick::testing::writeFile(dir / "again.json", result.out);
    auto again = wyrloGen({"export", (dir / "again.json").string()});
    EXPECT_EQ(again.out, expected);
    EXPECT_EQ(ContractSchema::load(expected), ContractSchema::load(tarnwick::testing::readFile(fixture("Demo.wyrlo.json"))));
}

TEST(ContractExport, ToolCheckPrintsOkOrTheDiagnostic)
{
    auto ok = wyrloGen({"check", fixture("Demo.wyrlo.json").string()});
    EXPECT_TRUE(ok.succeeded());
    EXPECT_EQ(ok.out, "ok\n");

    tarnwick::testing::TempDir dir;
    Json j = baseContract();
    j["schemaVersion"] = 2;
    tarnwick::testing::writeFile(dir / "bad.json", j.dump());
    auto bad = wyrloGen({"check", (dir / "bad.json").string()});
    EXPECT_EQ(bad.exitStatus, 1);
    // The diagnostic goes to standard output, for export as well as for check. A caller that
    // captures an export must therefore look at the exit status before using the text as a
    // contract.
    EXPECT_EQ(bad.out, "schemaVersion: only version 1 is supported\n");
    auto badExport = wyrloGen({"export", (dir / "bad.json").string()});
    EXPECT_EQ(badExport.exitStatus, 1);
    EXPECT_EQ(badExport.out, "schemaVersion: only version 1 is supported\n");
}

TEST(ContractExport, LayoutEdges)
{
    Json j = baseContract();
    j["types"].push_back(structDTO("Empty", {}));
    j["events"] = Json::array();
    auto schema = ContractSchema::load(j.dump());
    auto text = schema.exported();
    // An empty array still opens and closes on separate lines with an empty line between them.
    EXPECT_NE(text.find("\"fields\" : [\n\n      ],\n      \"kind\" : \"struct\",\n      \"name\" : \"Empty\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  \"events\" : [\n\n  ],\n"), std::string::npos);
    // That empty line must carry no indentation.
    EXPECT_EQ(text.find(" \n"), std::string::npos) << "trailing blanks";
    EXPECT_EQ(text.back(), '\n');
    // An enum carries no fields key at all.
    auto enumStart = text.find("\"cases\"");
    // Keys are in alphabetical order, so a fields key would fall between "cases" and "name"; the
    // search covers just that stretch of the first enum.
    EXPECT_EQ(text.substr(enumStart, text.find("\"name\" : \"Color\"") - enumStart).find("fields"), std::string::npos);
    EXPECT_EQ(ContractSchema::load(text), schema);
    EXPECT_EQ(ContractSchema::load(text).exported(), text);

    // Arrays keep their order.
    auto swapped = baseContract();
    // The same two actions in the other order must give different text, so export may not sort
    // them.
    std::swap(swapped["actions"][0], swapped["actions"][1]);
    EXPECT_NE(ContractSchema::load(swapped.dump()).exported(), baseSchema().exported());
}

TEST(ContractExport, NamesEndingInATerminatorAreEscapedAndLoadBack)
{
    Json j = baseContract();
    j["name"] = "Demo\x0B";
    j["types"][0]["cases"][0] = "red\n";
    auto schema = ContractSchema::load(j.dump());
    auto text = schema.exported();
    EXPECT_NE(text.find("\"name\" : \"Demo\\u000b\""), std::string::npos);
    EXPECT_NE(text.find("\"red\\n\""), std::string::npos);
    EXPECT_EQ(ContractSchema::load(text), schema);
}

TEST(ContractExport, RefusesInvalidAndOversizedSchemas)
{
    // Changed in memory, past the loader, so exported() has to validate for itself.
    auto invalid = baseSchema();
    invalid.schemaVersion = 2;
    invalid.actions.clear();
    try {
        invalid.exported();
        ADD_FAILURE();
    } catch (const ContractDiagnostic& d) {
        EXPECT_EQ(d.message(), "schemaVersion: only version 1 is supported");
    }

    // Compact, this contract loads; its canonical layout is too long.
    Json j = baseContract();
    // The 120 types hold 960 fields of 37 bytes each in compact form, comma included, or 35520
    // bytes. Indentation and line breaks then carry the canonical text past 65536.
    for (int i = 0; i < 120; ++i) {
        Json fields = Json::array();
        for (int f = 0; f < 8; ++f)
            fields.push_back({{"name", "field" + std::to_string(f)}, {"type", "[String]?"}});
        j["types"].push_back({{"name", "Type" + std::to_string(i)}, {"kind", "struct"}, {"fields", fields}});
    }
    auto compact = j.dump();
    // Makes sure that the loader's own size limit is not the one that trips.
    ASSERT_LE(compact.size(), 65536u);
    auto schema = ContractSchema::load(compact);
    try {
        schema.exported();
        ADD_FAILURE();
    } catch (const ContractDiagnostic& d) {
        EXPECT_EQ(d.message(), "contract: canonical export exceeds 65536 bytes");
    }
}

} // namespace
} // namespace tarnwick::wyrlo
