// Turning the text `defaults read com.apple.dock persistent-apps` prints into preset entries.
#include "cli/core/TarnwickCoreBridge.h"
#include "platform/plist/Plist.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace tarnwick {
namespace {

using Entries = std::optional<std::vector<std::string>>;

std::string tile(const std::string& type, const std::string& url = {}, const std::string& extra = {})
{
    std::string dataPart = url.empty() ? std::string()
                                       : "\"tile-data\" = { " + extra + "\"file-data\" = { \"_CFURLString\" = \"" + url
            + "\"; \"_CFURLStringType\" = 15; }; }; ";
    return "{ " + dataPart + "\"tile-type\" = \"" + type + "\"; }";
}

TEST(DockAppsReader, EntriesFromOldStyleText)
{
    const std::string book = "book = {length = 552, bytes = 0x626f6f6b 28020000 ... 04000000 00000000 }; ";
    struct Case {
        std::string name;
        std::string text;
        Entries expected;
    } cases[] = {
        {"spacers are numbered by kind, in Dock order",
         "(" + tile("spacer-tile") + ", " + tile("file-tile", "file:///Applications/Safari.app/") + ", "
             + tile("small-spacer-tile") + ", " + tile("spacer-tile") + ", " + tile("small-spacer-tile") + ")",
         std::vector<std::string>{"tarnwick-spacer-1", "file:///Applications/Safari.app/", "tarnwick-small-spacer-1",
                                  "tarnwick-spacer-2", "tarnwick-small-spacer-2"}},
        {"bookmark data is dropped before parsing",
         "(" + tile("file-tile", "file:///Applications/Mail.app/", book) + ")",
         std::vector<std::string>{"file:///Applications/Mail.app/"}},
        {"empty tiles and tiles without a URL are left out",
         "({}, " + tile("directory-tile") + ", " + tile("file-tile", "file:///Applications/Notes.app/") + ")",
         std::vector<std::string>{"file:///Applications/Notes.app/"}},
        {"an empty Dock", "()", std::vector<std::string>{}},
        {"a root that is no array", "{ a = b; }", std::nullopt},
        {"an element that is no dictionary", "(" + tile("spacer-tile") + ", text)", std::nullopt},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(TarnwickCoreBridge(out).parseDockAppsOutput(c.text), c.expected) << c.name;
        EXPECT_EQ(out.str(), "") << c.name;
    }

    std::ostringstream out;
    EXPECT_EQ(TarnwickCoreBridge(out).parseDockAppsOutput("( { a = \"unterminated; } )"), std::nullopt);
    EXPECT_THAT(out.str(), ::testing::StartsWith("Error parsing Dock plist: "));
}

// A real Dock written on a Mac, printed in the text `defaults read` uses for data values.
TEST(DockAppsReader, RealDockWithBookmarks)
{
    const auto file = testing::corpusDir() / "dock-plists" / "danmunoz__dotfiles.xml";
    auto domain = platform::Plist::readFile(file);
    ASSERT_TRUE(domain) << domain.error().message();
    const auto* apps = domain->find("persistent-apps");
    ASSERT_TRUE(apps && apps->array());

    std::vector<std::string> expected;
    int spacers = 0, smallSpacers = 0;
    bool sawData = false;
    for (const auto& t : *apps->array()) {
        const auto* type = t.find("tile-type");
        if (type && type->string() && *type->string() == "spacer-tile") {
            expected.push_back("tarnwick-spacer-" + std::to_string(++spacers));
            continue;
        }
        if (type && type->string() && *type->string() == "small-spacer-tile") {
            expected.push_back("tarnwick-small-spacer-" + std::to_string(++smallSpacers));
            continue;
        }
        const auto* data = t.find("tile-data");
        const auto* fileData = data ? data->find("file-data") : nullptr;
        const auto* url = fileData ? fileData->find("_CFURLString") : nullptr;
        if (url && url->string())
            expected.push_back(*url->string());
        sawData = sawData || (data && data->find("book"));
    }
    ASSERT_TRUE(sawData) << "the sample should hold bookmark data";
    ASSERT_FALSE(expected.empty());

    std::ostringstream out;
    EXPECT_EQ(TarnwickCoreBridge(out).parseDockAppsOutput(platform::Plist::toOpenStep(*apps)), expected);
    EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace tarnwick
