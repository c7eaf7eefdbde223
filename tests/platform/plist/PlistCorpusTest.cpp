// Real Dock preference files written by Macs: every reader must load them, and a binary or XML
// original and its XML conversion must give the same value.
#include "platform/plist/Plist.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwick::platform;
using tarnwick::testing::corpusDir;
using tarnwick::testing::readFile;
namespace fs = std::filesystem;

namespace {

fs::path dockPlists() { return corpusDir() / "dock-plists"; }

std::vector<fs::path> corpusFiles(const std::string& extension)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dockPlists()))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(PlistCorpus, EveryOriginalReadsAndMatchesItsXmlConversion)
{
    const auto originals = corpusFiles(".plist");
    ASSERT_FALSE(originals.empty()) << dockPlists();
    std::set<PlistFormat> formatsSeen;
    for (const auto& file : originals) {
        SCOPED_TRACE(file.filename().string());
        PlistFormat format{};
        auto value = Plist::readFile(file, &format);
        ASSERT_TRUE(value) << value.error().message();
        EXPECT_TRUE(value->isDictionary());
        formatsSeen.insert(format);

        auto xmlFile = file;
        xmlFile.replace_extension(".xml");
        if (!fs::exists(xmlFile))
            continue;
        PlistFormat xmlFormat{};
        auto converted = Plist::readFile(xmlFile, &xmlFormat);
        ASSERT_TRUE(converted) << converted.error().message();
        EXPECT_EQ(xmlFormat, PlistFormat::XML);
        EXPECT_TRUE(*value == *converted);
    }
    EXPECT_EQ(formatsSeen, (std::set<PlistFormat>{PlistFormat::Binary, PlistFormat::XML, PlistFormat::OpenStep}));
}

TEST(PlistCorpus, BinaryAndXmlWritersKeepEveryCorpusValue)
{
    for (const auto& file : corpusFiles(".plist")) {
        SCOPED_TRACE(file.filename().string());
        auto value = Plist::readFile(file);
        ASSERT_TRUE(value);
        auto fromBinary = Plist::parse(Plist::toBinary(*value));
        auto fromXml = Plist::parse(Plist::toXML(*value));
        ASSERT_TRUE(fromBinary);
        ASSERT_TRUE(fromXml);
        EXPECT_TRUE(*fromBinary == *value);
        EXPECT_TRUE(*fromXml == *value);
    }
}

TEST(PlistCorpus, DefaultsReadOutputParsesWithItsDataAndPrintsBackTheSame)
{
    const auto file = dockPlists() / "MartinEBravo__mac-settings.plist";
    auto value = Plist::readFile(file);
    ASSERT_TRUE(value) << value.error().message();

    const auto* apps = value->find("persistent-apps");
    ASSERT_TRUE(apps && apps->isArray());
    ASSERT_EQ(apps->array()->size(), 9u);
    const auto* tileData = (*apps->array())[0].find("tile-data");
    ASSERT_TRUE(tileData);
    const auto* book = tileData->find("book");
    ASSERT_TRUE(book && book->isData());
    const PlistData& bytes = *book->data();
    ASSERT_EQ(bytes.size(), 552u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "book");
    EXPECT_EQ(bytes[551], 0);
    EXPECT_EQ(*tileData->find("file-label")->string(), "Anki");
    EXPECT_EQ(*value->find("orientation")->string(), "bottom");
    EXPECT_TRUE(value->find("persistent-others")->array()->empty());

    // The writer prints exactly what macOS printed (plus the newline `defaults read` adds).
    EXPECT_EQ(Plist::toOpenStep(*value) + "\n", readFile(file));
}

TEST(PlistCorpus, OldStyleCorpusFilePrintsInTodaysDataForm)
{
    // keanecodes' file is `defaults read` output from before data printed as {length = ...}.
    auto value = Plist::readFile(dockPlists() / "keanecodes__dotfiles.plist");
    ASSERT_TRUE(value);
    auto reread = Plist::parseOpenStep(Plist::toOpenStep(*value));
    ASSERT_TRUE(reread);
    const auto& original = *(*value->find("persistent-apps")->array())[0].find("tile-data")->find("book")->data();
    const auto& shown = *(*reread->find("persistent-apps")->array())[0].find("tile-data")->find("book")->data();
    ASSERT_EQ(shown.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 16, shown.begin()));
    EXPECT_TRUE(std::equal(original.end() - 8, original.end(), shown.end() - 8));
    EXPECT_EQ(*reread->find("loc")->string(), "en_GB");
}
