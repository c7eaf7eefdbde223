// Finding imported entries on this Mac: the property-list tool stand-in, start addresses, the
// Safari web-app scan, item building, download suggestions and opening addresses.
#include <gtest/gtest.h>

#include "app/exchange/AppLookup.h"
#include "app/exchange/InfoPlistReader.h"
#include "app/exchange/SafariWebAppGuide.h"
#include "app/exchange/SafariWebAppService.h"
#include "platform/plist/Plist.h"
#include "platform/workspace/Workspace.h"
#include "tests/app/exchange/ExchangeTestSupport.h"

namespace tarnwick::testing {
namespace {

using platform::PlistValue;

// Runs the tool as a real process and hands back its exit status and output unchecked, so the same
// helper serves both the good and the failing files.
platform::ProcessResult plistBuddy(const std::vector<std::string>& args)
{
    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram("/usr/libexec/PlistBuddy");
    request.args = args;
    return platform::ProcessRunner().run(request);
}

// The same dictionary is written as XML and as binary and must print the same text, since readers
// of this output do not know which format a bundle uses.
TEST(PlistBuddyTest, PrintsXMLAndBinaryInItsLayout)
{
    TempDir dir;
    platform::PlistDictionary manifest{{"start_url", PlistValue("https://x.test/?a=b")}};
    platform::PlistDictionary root{
        {"CFBundleIdentifier", PlistValue("com.apple.Safari.WebApp.1")},
        {"Count", PlistValue(3)},
        {"Flag", PlistValue(true)},
        {"List", PlistValue(platform::PlistArray{PlistValue("one"), PlistValue(platform::PlistArray{PlistValue("two")})})},
        {"Manifest", PlistValue(manifest)},
    };
    // Each level is indented by four spaces, array elements stand without key or index, and a
    // closing brace lines up with the line that opened it.
    const std::string expected = "Dict {\n"
                                 "    CFBundleIdentifier = com.apple.Safari.WebApp.1\n"
                                 "    Count = 3\n"
                                 "    Flag = true\n"
                                 "    List = Array {\n"
                                 "        one\n"
                                 "        Array {\n"
                                 "            two\n"
                                 "        }\n"
                                 "    }\n"
                                 "    Manifest = Dict {\n"
                                 "        start_url = https://x.test/?a=b\n"
                                 "    }\n"
                                 "}\n";
    for (auto format : {platform::PlistFormat::XML, platform::PlistFormat::Binary}) {
        auto file = dir / "Info.plist";
        ASSERT_TRUE(platform::Plist::writeFile(file, PlistValue(root), format));
        auto result = plistBuddy({"-c", "Print", file.string()});
        EXPECT_TRUE(result.succeeded());
        EXPECT_EQ(result.out, expected);
        // The address is found inside the nested dictionary, and the "=" in its query survives
        // although "=" also parts key from value.
        EXPECT_EQ(InfoPlistReader::extractURLFromOutput(result.out), "https://x.test/?a=b");
    }
    // Cut off in the middle of the dictionary, so it is there to be opened but cannot be parsed.
    writeFile(dir / "broken.plist", "<plist><dict><key>x</key>");
    // An unreadable file and an absent one look the same to a caller: status 1 and the message on
    // standard output, not on the error stream. Reading the output without the status could thus
    // take the message for content.
    for (auto file : {dir / "broken.plist", dir / "missing.plist"}) {
        auto result = plistBuddy({"-c", "Print", file.string()});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "Error Reading File: " + file.string() + "\n");
    }
}

TEST(StartAddressTest, LinesOfTheToolsOutput)
{
    // Pairs of a line and the address it should give. An address may hold more "=" signs, as in
    // "?a=b=c&d=e", may stand in quotes or may be the whole line. A value that is no address, or
    // one with a scheme other than http and https, gives nothing.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"start_url = https://x.test/?a=b", "https://x.test/?a=b"},
        {"start_url = https://x.test/?a=b=c&d=e", "https://x.test/?a=b=c&d=e"},
        {"url = \"https://quoted.test/p\"", "https://quoted.test/p"},
        {"\"https://quoted.test/p\" is here", "https://quoted.test/p"},
        {"http://bare.test/", "http://bare.test/"},
        {"Name = Chat", std::nullopt},
        {"ftp://x.test/", std::nullopt},
    };
    for (const auto& [line, url] : cases)
        EXPECT_EQ(InfoPlistReader::extractURLFromLine(line), url) << line;
    // Lines without an address, such as "A = b", are passed over until one has it.
    EXPECT_EQ(InfoPlistReader::extractURLFromOutput("Dict {\n    A = b\n    key = \"https://q.test/\"\n}\n"),
              "https://q.test/");
}

class MacLookupTest : public ::testing::Test {
protected:
    MacLookupTest() : mac_(EmulatedMac::Options{false, false}) {}
    // The Safari web app of the emulated home that the tests below look up; its bundle name
    // differs from the name recorded in the metadata.
    std::filesystem::path webApp() const { return mac_.home() / "Applications" / "Quenlo Chat.app"; }
    EmulatedMac mac_;
};

TEST_F(MacLookupTest, WebAppFoundByRestoredPathAndByScan)
{
    EXPECT_TRUE(InfoPlistReader::isSafariWebApp(webApp()));
    // An ordinary application, Safari itself, is not taken for a web app.
    EXPECT_FALSE(InfoPlistReader::isSafariWebApp(mac_.appPath("Safari")));
    auto start = InfoPlistReader::readStartURL(webApp());
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, "https://chat.quenlo.test/app?channel=general");
    // A bundle that is not there is reported as such, which keeps it apart from a bundle without a
    // start address.
    EXPECT_EQ(InfoPlistReader::readStartURL(mac_.home() / "nothing.app").error().kind,
              InfoPlistReader::InfoPlistError::Kind::bundleNotFound);

    // The recorded address differs from the installed one in the case of its scheme and part of
    // its host and in two extra slashes at the end, which must not matter when comparing.
    SafariWebAppMetadata m{"Chat", SafariWebAppMetadata::AppType::safari, "HTTPS://CHAT.quenlo.test/app?channel=general//",
                           {}, {}};
    // By the recorded path, restored to this user's home.
    auto restored = makeImportAppItem("file:///Users/USERNAME/Applications/Quenlo%20Chat.app/", m);
    // "USERNAME" in the recorded path stands for the home directory and is replaced by this
    // user's, so the bundle is found there.
    EXPECT_TRUE(restored.existsOnSystem);
    // The name comes from the metadata, not from the bundle, which is called "Quenlo Chat".
    EXPECT_EQ(restored.displayName, "Chat");
    // By the scan: the recorded bundle is elsewhere, the address matches up to case and slashes.
    auto moved = makeImportAppItem("file:///Users/USERNAME/Elsewhere/Chat.app/", m);
    // existsOnSystem tells about the recorded path alone. The item is selected all the same,
    // because a web app can be set up again, and appEntryExists() goes on to find it by its
    // address.
    EXPECT_FALSE(moved.existsOnSystem);
    EXPECT_TRUE(moved.isSelected);
    EXPECT_TRUE(appEntryExists(moved));
    // Same host and path, but http instead of https: the scheme has to match, so this is another
    // web app. Without metadata there is no address to look for and the answer is no.
    m.appUrl = "http://chat.quenlo.test/app?channel=general";
    EXPECT_FALSE(checkSafariWebAppExists(m));
    EXPECT_FALSE(checkSafariWebAppExists(std::nullopt));
}

// Covers how one recorded entry becomes a row of the preview: its name, its path, whether it is
// there and whether it starts selected.
TEST_F(MacLookupTest, ItemBuilding)
{
    auto safari = makeImportAppItem("file:///Applications/Safari.app/", std::nullopt);
    EXPECT_EQ(safari.displayName, "Safari");
    EXPECT_EQ(safari.filePath, "/Applications/Safari.app");
    EXPECT_TRUE(safari.existsOnSystem) << "found under the system root";
    EXPECT_TRUE(safari.isSelected);

    auto code = makeImportAppItem("file:///Applications/Visual%20Studio%20Code.app/", std::nullopt);
    EXPECT_EQ(code.displayName, "Visual Studio Code");
    // The %20 of the address is decoded to a space in both the path and the name.
    EXPECT_EQ(code.filePath, "/Applications/Visual Studio Code.app");

    auto missing = makeImportAppItem("file:///Applications/Tools.app.backup.app/", std::nullopt);
    // Each ".app" in the name is removed, not just the one at the end: "Tools.app.backup.app"
    // becomes "Tools.backup".
    EXPECT_EQ(missing.displayName, "Tools.backup");
    EXPECT_FALSE(missing.existsOnSystem);
    // What is not installed starts deselected, so importing without changes leaves it out.
    EXPECT_FALSE(missing.isSelected);

    auto spacer = makeImportAppItem("tarnwick-spacer-2", std::nullopt);
    EXPECT_EQ(spacer.displayName, "Dock Spacer");
    // A spacer is no file. Its identifier is kept as it is in place of a path, and it counts as
    // present and selected.
    EXPECT_EQ(spacer.filePath, "tarnwick-spacer-2");
    EXPECT_EQ(spacer.spacerType, ImportAppItem::SpacerType::regular);
    EXPECT_TRUE(spacer.existsOnSystem && spacer.isSelected);
    EXPECT_EQ(makeImportAppItem("tarnwick-small-spacer-1", std::nullopt).displayName, "Small Dock Spacer");

    DockPresetDTO record;
    // Valid JSON, but an object and not a list, so the preset gets no applications instead of
    // failing.
    record.apps = "{}";
    // A folder that exists, a folder that does not, and a single file given as a plain path
    // instead of a file address.
    record.folderStacks = {{"file:///Users/USERNAME/Downloads/", "stack", "grid", "name", 1, "folder", "", ""},
                           {"file:///Users/USERNAME/Nowhere/", "stack", "grid", "name", 2, "folder", "", ""},
                           {"/Users/USERNAME/Nowhere/file.txt", "file", "list", "name", 3, "file", "", ""}};
    auto item = makeImportPresetItem(record);
    EXPECT_TRUE(item.apps.empty());
    ASSERT_EQ(item.folderStacks.size(), 3u);
    EXPECT_TRUE(item.folderStacks[0].existsOnSystem && item.folderStacks[0].isSelected);
    EXPECT_FALSE(item.folderStacks[1].existsOnSystem || item.folderStacks[1].isSelected);
    // The entry of type "file" counts as present although it lies in the folder found missing
    // above, so the number of missing folders is one and not two.
    EXPECT_TRUE(item.folderStacks[2].existsOnSystem && item.folderStacks[2].isSelected);
    EXPECT_EQ(item.missingFoldersCount(), 1);
}

// Five entries go in and two come out: the spacer and the bundle that is not there are left out,
// and Safari, listed twice, has one key in the map.
TEST_F(MacLookupTest, MetadataOfAPresetsApplications)
{
    SafariWebAppService service;
    std::string chat = fileURL(webApp());
    std::string safari = mac_.appURL("Safari");
    auto map = service.extractMetadata({safari, "tarnwick-spacer-1", chat, "file:///nowhere/X.app/", safari});
    // The call has finished its work when it returns, so the flag is already down.
    EXPECT_FALSE(service.isProcessing());
    ASSERT_EQ(map.size(), 2u);
    // A regular application is described by its name and bundle identifier and has neither address
    // nor icon.
    EXPECT_EQ(map[safari], (SafariWebAppMetadata{"Safari", SafariWebAppMetadata::AppType::regular, {}, {}, "com.apple.Safari"}));
    EXPECT_EQ(map[chat].appType, SafariWebAppMetadata::AppType::safari);
    EXPECT_EQ(map[chat].appUrl, "https://chat.quenlo.test/app?channel=general");
    // The icon's address is derived from the start address: scheme and host are kept and the path
    // and query give way to "/favicon.ico".
    EXPECT_EQ(map[chat].appIcon, "https://chat.quenlo.test/favicon.ico");
    // The port is dropped along with the path and query, and an address without a host, such as a
    // mail address, gives no icon.
    EXPECT_EQ(SafariWebAppService::faviconURL("https://a.test:8443/x?y"), "https://a.test/favicon.ico");
    EXPECT_EQ(SafariWebAppService::faviconURL("mailto:x@y"), std::nullopt);
}

TEST(DownloadSuggestionTest, RowsHoldOnlyTheNamedApplications)
{
    // Rows 23 and 58 are named only by the services' own web domains, which the table leaves
    // out: they stay as empty rows that keep the others in place and match no name.
    const std::vector<std::pair<std::string, std::string>> named{
        {"Visual Studio Code", "VS Code"}, {"Sublime Text", ""}, {"Atom", ""}, {"WebStorm", ""}, {"IntelliJ IDEA", ""},
        {"PyCharm", ""}, {"Xcode", ""}, {"Android Studio", ""}, {"Figma", ""}, {"Sketch", ""},
        {"Adobe Photoshop", "Photoshop"}, {"Adobe Illustrator", "Illustrator"}, {"Adobe XD", ""},
        {"Affinity Designer", ""}, {"Canva", ""}, {"Slack", ""}, {"Discord", ""}, {"Microsoft Teams", ""}, {"Zoom", ""},
        {"Notion", ""}, {"Trello", ""}, {"Asana", ""}, {"", ""}, {"Google Chrome", "Chrome"},
        {"Mozilla Firefox", "Firefox"}, {"Microsoft Edge", ""}, {"Opera", ""}, {"Brave Browser", "Brave"}, {"Safari", ""},
        {"Postman", ""}, {"Docker Desktop", ""}, {"GitHub Desktop", ""}, {"SourceTree", ""}, {"MAMP", ""},
        {"Sequel Pro", ""}, {"TablePlus", ""}, {"Spotify", ""}, {"VLC Media Player", "VLC"}, {"IINA", ""},
        {"HandBrake", ""}, {"OBS Studio", ""}, {"DaVinci Resolve", ""}, {"Alfred", ""}, {"Raycast", ""},
        {"1Password", ""}, {"LastPass", ""}, {"Dropbox", ""}, {"Google Drive", ""}, {"OneDrive", ""},
        {"The Unarchiver", ""}, {"Keka", ""}, {"WhatsApp", ""}, {"Telegram", ""}, {"Twitter", ""}, {"Instagram", ""},
        {"Steam", ""}, {"Epic Games", ""}, {"", ""}, {"Origin", ""}, {"Uplay", ""}, {"QuickBooks", ""}, {"Xero", ""},
        {"FreshBooks", ""}, {"Salesforce", ""}, {"Duolingo", ""}, {"Coursera", ""}, {"Udemy", ""},
        {"Khan Academy", ""}, {"GarageBand", ""}, {"Logic Pro", ""}, {"Audacity", ""}, {"Ableton Live", ""},
        {"FL Studio", ""}, {"Netflix", ""}, {"Disney+", ""}, {"Hulu", ""}, {"Amazon Prime Video", "Prime Video"},
        {"YouTube", ""}, {"Twitch", ""}};
    // The rows are compared by position as well as by content, because the order decides which row
    // a search finds first.
    const auto& rows = appDownloadSuggestions();
    ASSERT_EQ(rows.size(), 79u);
    ASSERT_EQ(named.size(), 79u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [name, display] = named[i];
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(rows[i].name, name);
        // An empty second value in `named` means that the display name equals the name, so just
        // the rows with a shorter display name spell it out.
        EXPECT_EQ(rows[i].displayName, display.empty() ? name : display);
        // Compares two yes-or-no answers: a named row has an https address and an empty row has
        // none.
        EXPECT_EQ(rows[i].downloadURL.starts_with("https://"), !name.empty());
    }
    // Parts of web addresses, not application names, so they must not lead to a suggestion.
    for (const char* key : {"com", ".com", "monday", "gog", "galaxy"})
        EXPECT_FALSE(findDownloadSuggestion(key)) << key;
}

TEST(DownloadSuggestionTest, FirstMatchingRowWins)
{
    // Matching ignores case and works both ways: "Code" lies within "Visual Studio Code", while
    // "Google Chrome Canary" contains "Google Chrome". Short keys match in odd places, "Arc" in
    // "The Unarchiver" and "Word" in "1Password". "Code" would also fit "Xcode", but the first row
    // comes before it. Reordering the table therefore changes these results.
    const std::pair<const char*, const char*> cases[] = {
        {"FIGMA", "Figma"},          {"Code", "Visual Studio Code"},   {"Xcode", "Xcode"},
        {"Google Chrome Canary", "Google Chrome"}, {"Telegram Desktop", "Telegram"}, {"Arc", "The Unarchiver"},
        {"Word", "1Password"},       {"Photos", "Adobe Photoshop"},    {"x", "Sublime Text"},
    };
    for (const auto& [key, row] : cases) {
        auto found = findDownloadSuggestion(key);
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(found->name, row) << key;
    }
    EXPECT_FALSE(findDownloadSuggestion(""));
    // "Mail" is part of no row's name, so there is no suggestion to make.
    EXPECT_FALSE(findDownloadSuggestion("Mail"));
    // The two parameters are joined with "?" when the address has no query and with "&" when it
    // has one.
    EXPECT_EQ(downloadPageURL({"A", "https://a.test/get", "A"}), "https://a.test/get?utm_source=tarnwick&utm_medium=app");
    EXPECT_EQ(downloadPageURL({"A", "https://a.test/get?os=mac", "A"}),
              "https://a.test/get?os=mac&utm_source=tarnwick&utm_medium=app");
}

TEST_F(MacLookupTest, AddressesOpenInSafariOrByScheme)
{
    auto& workspace = platform::Workspace::shared();
    // The scheme picks the application: a web address goes to Safari, a mail address to Mail. Each
    // gets the whole address as its single argument, query included.
    ASSERT_TRUE(workspace.openURL(*platform::Url::parse("https://x.test/?a=b")));
    auto launch = mac_.waitForFakeAppEvent([](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Safari"; });
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->args, std::vector<std::string>{"https://x.test/?a=b"});

    ASSERT_TRUE(workspace.openURL(*platform::Url::parse("mailto:ann@x.test")));
    auto mail = mac_.waitForFakeAppEvent([](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Mail"; });
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->args, std::vector<std::string>{"mailto:ann@x.test"});
    mac_.killApps();
}

TEST_F(MacLookupTest, GuideOpensOnlyWebAddresses)
{
    ImportAppItem item;
    // An item without metadata still gives the guide an address to show.
    EXPECT_EQ(SafariWebAppGuide::address(item), "https://example.com/");
    EXPECT_FALSE(SafariWebAppGuide::openInSafari("javascript:alert(1)"));
    EXPECT_FALSE(SafariWebAppGuide::openInSafari("file:///etc/passwd"));
    EXPECT_FALSE(SafariWebAppGuide::openInSafari("https:///nohost"));
    EXPECT_TRUE(SafariWebAppGuide::openInSafari("https://chat.quenlo.test/app"));
    // The accepted address reaches Safari unchanged.
    auto launch = mac_.waitForFakeAppEvent([](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Safari"; });
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->args, std::vector<std::string>{"https://chat.quenlo.test/app"});
    mac_.killApps();
}

} // namespace
} // namespace tarnwick::testing
