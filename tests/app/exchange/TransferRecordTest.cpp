// Transfer records: the folder and root rules both ways, the JSON form, and the strict reader.
#include <gtest/gtest.h>

#include "app/exchange/PresetManager.h"
#include "app/exchange/TransferDecoding.h"
#include "app/exchange/TransferRecord.h"
#include "app/exchange/UserPaths.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {
namespace {

// A row is checked in both directions under the same home and root: `stored` must leave as
// `written`, and `written` must come back as `restoredAs`.
struct FolderCase {
    const char* name;
    std::string home;
    std::string root;
    std::string stored;     // as this Mac writes it
    std::string written;    // in the transfer record
    std::string restoredAs; // read back on the same Mac ("" = same as stored)
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FolderCase; it labels a failing row by its name.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class FolderRuleTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRuleTest, BothWays)
{
    const auto& c = GetParam();
    // Both variables must be set before the calls below, which are given only the text and have no
    // parameter for a home or a root.
    ScopedEnv home("HOME", c.home);
    ScopedEnv root("TARNWICK_ROOT", c.root);
    EXPECT_EQ(anonymizeUserPathsInText(c.stored), c.written);
    // An empty `restoredAs` stands for `stored`, so a row cannot expect an empty text back unless
    // `stored` is empty too.
    EXPECT_EQ(restoreUserPathsInText(c.written), c.restoredAs.empty() ? c.stored : c.restoredAs);
}

// With home "/tmp/my home" a file URL holds it as /tmp/my%20home and a plain path with the bare
// space; both must match and come back in their own form. A home of "/" changes nothing, as it
// would otherwise match the start of every absolute path. "$1" in a login name is text, not a
// group reference. In OtherMacPathsUnderRoot the stored path lacks the root /tmp/r, so it leaves
// unchanged but returns as /tmp/r/Applications/Safari.app. UserApplicationsNotRooted guards the
// inner /Applications of a home path, which must not get the root put before it.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderRuleTest,
    ::testing::Values(
        FolderCase{"PlainPath", "/home/ann", "", "/home/ann/Documents/Work", "/Users/USERNAME/Documents/Work", ""},
        FolderCase{"MacHome", "/Users/ann", "", "/Users/ann/Documents", "/Users/USERNAME/Documents", ""},
        FolderCase{"EscapedSeparators", "/home/ann", "", R"(["file:\/\/\/home\/ann\/Applications\/Chat.app\/"])",
                   R"(["file:\/\/\/Users\/USERNAME\/Applications\/Chat.app\/"])", ""},
        FolderCase{"SpaceInFileURL", "/tmp/my home", "", "file:///tmp/my%20home/Applications/Chat.app/",
                   "file:///Users/USERNAME/Applications/Chat.app/", ""},
        FolderCase{"SpaceInPlainPath", "/tmp/my home", "", "/tmp/my home/Music", "/Users/USERNAME/Music", ""},
        FolderCase{"UsersSharedStays", "/Users/ann", "", "/Users/Shared/Projects", "/Users/Shared/Projects", ""},
        FolderCase{"OtherUserStays", "/Users/ann", "", "/Users/bob/Documents", "/Users/bob/Documents", ""},
        FolderCase{"HomeItselfStays", "/Users/ann", "", "/Users/ann", "/Users/ann", ""},
        FolderCase{"HomeSlashChangesNothing", "/", "", "/Documents/x", "/Documents/x", ""},
        FolderCase{"DollarInLoginName", "/home/a$1b", "", "/home/a$1b/Desktop", "/Users/USERNAME/Desktop", ""},
        FolderCase{"SeveralPaths", "/home/ann", "", "/home/ann/a:/home/ann/b", "/Users/USERNAME/a:/Users/USERNAME/b", ""},
        FolderCase{"RootApplications", "/home/ann", "/tmp/mac/root", "file:///tmp/mac/root/Applications/Safari.app/",
                   "file:///Applications/Safari.app/", ""},
        FolderCase{"RootSystemPlain", "/home/ann", "/tmp/mac/root", "/tmp/mac/root/System/Applications/Mail.app",
                   "/System/Applications/Mail.app", ""},
        FolderCase{"RootWithSpace", "/home/ann", "/tmp/mac root", "file:///tmp/mac%20root/Applications/Slack.app/",
                   "file:///Applications/Slack.app/", ""},
        FolderCase{"UserApplicationsNotRooted", "/home/ann", "/tmp/r", "/home/ann/Applications/X.app",
                   "/Users/USERNAME/Applications/X.app", ""},
        FolderCase{"OtherMacPathsUnderRoot", "/home/ann", "/tmp/r", "/Applications/Safari.app",
                   "/Applications/Safari.app", "/tmp/r/Applications/Safari.app"},
        FolderCase{"WordUSERNAMEElsewhereStays", "/home/ann", "", "/opt/USERNAME/x", "/opt/USERNAME/x", ""}));

// Registered as FolderRuleTest, while the rows above run as Table/FolderRuleTest, so a filter on
// the bare suite name reaches only this test.
TEST(FolderRuleTest, RestoresIntoTheImportingHomeWithDollarLiterally)
{
    // A regex replacement would read "$2" as its second group and lose it; the space shows where
    // percent-encoding applies.
    ScopedEnv home("HOME", "/home/$2 x");
    ScopedEnv root("TARNWICK_ROOT", std::nullopt);
    // The space of the home becomes %20 in the file URL only; the two plain forms below keep it
    // bare.
    EXPECT_EQ(restoreUserPathsInText("file:///Users/USERNAME/Documents/"), "file:///home/$2%20x/Documents/");
    EXPECT_EQ(restoreUserPathsInText("/Users/USERNAME/Documents"), "/home/$2 x/Documents");
    // The inserted home takes the separator style of the text around it: "/home/$2 x" goes in with
    // each slash escaped, as the input has them.
    EXPECT_EQ(restoreUserPathsInText(R"(\/Users\/USERNAME\/Documents)"), R"(\/home\/$2 x\/Documents)");
}

// The key is a path and is rewritten; the note is free text, so "see /home/ann/x" stays although
// it contains the home.
TEST(NotesTest, KeysFollowTheRuleNotesDoNot)
{
    ScopedEnv home("HOME", "/home/ann");
    auto anonymized = PresetManager::anonymizeNotesJSON(
        std::string(R"({"file:\/\/\/home\/ann\/Chat.app\/":"see \/home\/ann\/x"})"));
    ASSERT_TRUE(anonymized);
    // Parsing turns each escaped slash into a plain one, so the check below does not depend on how
    // the result escapes them.
    auto decoded = platform::json::parse(*anonymized);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)["file:///Users/USERNAME/Chat.app/"], "see /home/ann/x");
    // Not a JSON object of texts: unchanged, byte for byte.
    EXPECT_EQ(PresetManager::anonymizeNotesJSON(std::string("[1, 2]")), "[1, 2]");
    // Anonymized under ann and restored under zoe in one process, so restoring has to use the HOME
    // of the moment, not one kept from the first call.
    ScopedEnv other("HOME", "/home/zoe");
    auto restored = PresetManager::restoreNotesJSON(anonymized);
    EXPECT_EQ(platform::json::parse(*restored)->begin().key(), "file:///home/zoe/Chat.app/");
}

// A record with the optional fields filled and awkward text in them: quotes, shell syntax,
// non-ASCII letters, a line break and a tab. The round trip below compares it field for field
// through operator==.
DockPresetDTO sampleRecord()
{
    DockPresetDTO r;
    r.idString = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    r.name = "Work \"$(rm -rf ~)\"; `x` — ünïcode";
    // Dates here need whole seconds: the text form has no fraction, so a record with milliseconds
    // would not compare equal after decoding.
    r.createdAt = *parseISO8601("2024-05-01T09:30:00Z");
    // The list is itself JSON kept as text, so encoding the record escapes its quotes and
    // backslashes a second time. The spacer is an entry that is not a path.
    r.apps = R"(["file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1"])";
    r.appNotes = R"({"file:\/\/\/Applications\/Safari.app\/":"line one\nline two"})";
    // The values come in the order of the keys that stack() writes below, from path to label. One
    // item of each type, folder and url, and orders of both signs.
    r.folderStacks = {{"file:///Users/USERNAME/Downloads/", "stack", "grid", "dateadded", 7, "folder",
                       "file:///Users/USERNAME/Downloads/", ""},
                      {"", "folder", "grid", "name", -3, "url", "https://x.test/?a=b", "Docs"}};
    r.appMetadata = std::map<std::string, SafariWebAppMetadata>{
        {"file:///Applications/Safari.app/", {"Safari", SafariWebAppMetadata::AppType::regular, {}, {}, "com.apple.Safari"}}};
    r.lastContextStatus = "half done\twith tab";
    r.lastContextUpdatedAt = *parseISO8601("2024-06-02T10:00:59Z");
    return r;
}

TEST(TransferRecordTest, EncodesAndDecodesToEqualRecords)
{
    auto record = sampleRecord();
    // Only the name and the date are set, so whatever else the decoder fills in must equal the
    // defaults of a fresh record.
    DockPresetDTO bare;
    bare.name = "Bare";
    bare.createdAt = *parseISO8601("2023-01-01T00:00:00Z");
    std::string text = encodeTransferFile({record, bare});
    auto decoded = decodeTransferData(text);
    ASSERT_TRUE(decoded) << decoded.error();
    // Stops the test here on a wrong count, as the checks below index both records.
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0], record);
    EXPECT_EQ((*decoded)[1], bare);
    // Absent optional fields are left out, never written as null.
    auto json = platform::json::parse(text);
    EXPECT_FALSE((*json)[1].contains("idString"));
    EXPECT_FALSE((*json)[1].contains("appMetadata"));
    // This searches the whole text, so no sample value may contain the word "null" itself.
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ((*json)[0]["createdAt"], "2024-05-01T09:30:00Z");
    EXPECT_NE(text.find("\n  {"), std::string::npos) << "pretty-printed";
}

TEST(TransferRecordTest, DatesHaveWholeSecondsInUTC)
{
    // 58.7 seconds must be written as 58: the fraction is cut off, not rounded up to 59.
    auto date = *parseISO8601("2024-02-29T23:59:58Z") + std::chrono::milliseconds(700);
    EXPECT_EQ(iso8601String(date), "2024-02-29T23:59:58Z");
    // Refused in turn: a fraction, an offset other than Z, 29 February in a year that is not a
    // leap year, a space in place of the T, a bare number, and two well-formed dates whose years,
    // 8000 and 1, are out of range.
    for (const char* bad : {"2024-02-29T23:59:58.5Z", "2024-02-29T23:59:58+01:00", "2023-02-29T00:00:00Z",
                            "2024-02-29 23:59:58Z", "1714555800", "8000-01-01T00:00:00Z", "0001-01-01T00:00:00Z"})
        EXPECT_FALSE(parseISO8601(bad)) << bad;
}

// A record with one field replaced; decoding it must fail with exactly `error`.
struct BadCase {
    const char* name;
    std::string json;
    // Compared as a whole, so a change of wording in the reader breaks the row. Records, items and
    // entries are counted from 1.
    std::string error;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Returns one bare object; callers add the array brackets, and NotAnArray leaves them out on
// purpose. Nothing is escaped here: `apps` lands inside a JSON string, so its quotes must arrive
// as \", `stacks` is inserted as raw JSON, and a non-empty `extra` must start with its own comma.
std::string record(const std::string& extra, const std::string& apps = R"([\"file:///Applications/Safari.app/\"])",
                   const std::string& stacks = "[]")
{
    return R"({"name":"Work","createdAt":"2024-05-01T09:30:00Z","apps":")" + apps + R"(","folderStacks":)" + stacks
        + extra + "}";
}

// An array of one item, ready to pass as `stacks`. `order` is text put in without quotes, so it
// becomes a JSON number and may be one that a 16-bit integer cannot hold.
std::string stack(const std::string& type, const std::string& path, const std::string& url, const std::string& order = "1")
{
    return R"([{"path":")" + path + R"(","displayAs":"folder","showAs":"grid","sortOrder":"name","order":)" + order
        + R"(,"itemType":")" + type + R"(","url":")" + url + R"(","label":""}])";
}

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, RefusedWholeWithRecordAndField)
{
    const auto& c = GetParam();
    auto decoded = decodeTransferData(c.json);
    // The error may be read only once decoding is known to have failed, so this must end the test
    // otherwise.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputTest,
    ::testing::Values(
        BadCase{"NotAnArray", record(""), "expected an array of presets"},
        BadCase{"MissingFolderStacks", R"([{"name":"a","createdAt":"2024-05-01T09:30:00Z","apps":"[]"}])",
                "record 1, \"folderStacks\": missing"},
        BadCase{"NullName", "[" + record(R"(,"x":1)") + R"(,{"name":null,"createdAt":"2024-05-01T09:30:00Z","apps":"[]","folderStacks":[]}])",
                "record 2, \"name\": missing"},
        BadCase{"WrongType", R"([{"name":5,"createdAt":"2024-05-01T09:30:00Z","apps":"[]","folderStacks":[]}])",
                "record 1, \"name\": expected a string"},
        BadCase{"BadDate", R"([{"name":"a","createdAt":"2024-05-01","apps":"[]","folderStacks":[]}])",
                "record 1, \"createdAt\": not an ISO 8601 date"},
        BadCase{"ItemLacksLabel",
                "[" + record("", "[]", R"([{"path":"","displayAs":"folder","showAs":"grid","sortOrder":"name","order":1,"itemType":"url","url":"https://a.test/"}])") + "]",
                "record 1, \"folderStacks\" item 1, \"label\": missing"},
        BadCase{"UnknownAppType", "[" + record(R"(,"appMetadata":{"k":{"appName":"a","appType":"pwa"}})") + "]",
                "record 1, \"appMetadata\" entry 1, \"appType\": neither \"safari\" nor \"regular\""},
        BadCase{"ControlCharacterInEntry",
                "[" + record("", R"([\"/Applications/A.app\",\"/Applications/B.app\",\"/Applications/C\\u0007.app\"])") + "]",
                "record 1, \"apps\" entry 3: control character"},
        BadCase{"ControlCharacterInName", R"([{"name":"a\u001bb","createdAt":"2024-05-01T09:30:00Z","apps":"[]","folderStacks":[]}])",
                "record 1, \"name\": control character"},
        BadCase{"DeleteCharacterInLabel",
                "[" + record("", "[]", R"([{"path":"","displayAs":"f","showAs":"g","sortOrder":"n","order":1,"itemType":"url","url":"https://a.test/","label":"\u007f"}])") + "]",
                "record 1, \"folderStacks\" item 1, \"label\": control character"},
        BadCase{"EntryNotAPath", "[" + record("", R"([\"javascript:alert(1)\"])") + "]",
                "record 1, \"apps\" entry 1: not a file URL or absolute path"},
        BadCase{"EscapedNulInEntry", "[" + record("", R"([\"file:///Applications/A.app%00/\"])") + "]",
                "record 1, \"apps\" entry 1: control character"},
        BadCase{"EscapedNulInFolder", "[" + record("", "[]", stack("folder", "/x", "file:///Users/a%00b/")) + "]",
                "record 1, \"folderStacks\" item 1, \"url\": control character"},
        BadCase{"DotDotInEntry", "[" + record("", R"([\"file:///Applications/%2E%2E/etc/passwd\"])") + "]",
                "record 1, \"apps\" entry 1: \".\" or \"..\" path segment"},
        BadCase{"DotDotInFolder", "[" + record("", "[]", stack("folder", "/Users/USERNAME/../x", "")) + "]",
                "record 1, \"folderStacks\" item 1, \"path\": \".\" or \"..\" path segment"},
        BadCase{"UnknownItemType", "[" + record("", "[]", stack("script", "/x", "/x")) + "]",
                "record 1, \"folderStacks\" item 1, \"itemType\": unknown item type"},
        BadCase{"DotDotInALinksPath", "[" + record("", "[]", stack("url", "/Users/a/../b", "https://a.test/")) + "]",
                "record 1, \"folderStacks\" item 1, \"path\": \".\" or \"..\" path segment"},
        BadCase{"OrderTooLarge", "[" + record("", "[]", stack("url", "", "https://a.test/", "32768")) + "]",
                "record 1, \"folderStacks\" item 1, \"order\": outside -32768...32767"},
        BadCase{"OrderTooSmall", "[" + record("", "[]", stack("url", "", "https://a.test/", "-32769")) + "]",
                "record 1, \"folderStacks\" item 1, \"order\": outside -32768...32767"},
        BadCase{"DotSegmentsEscaped", "[" + record("", R"([\"/Applications/%2e.%2FX.app\"])") + "]",
                "record 1, \"apps\" entry 1: \".\" or \"..\" path segment"},
        BadCase{"TooDeep", std::string(17, '[') + std::string(17, ']'), "nested deeper than 16"},
        BadCase{"LongText", R"([{"name":")" + std::string(4097, 'x') + R"(","createdAt":"2024-05-01T09:30:00Z","apps":"[]","folderStacks":[]}])",
                "record 1, \"name\": text longer than 4096 bytes"},
        BadCase{"NotJson", "[{", "the data is not valid JSON (" + platform::json::parse("[{").error().detail + ")"}));

TEST(BadInputLimitsTest, CountsAndSizes)
{
    std::string many = "[";
    // 1001 valid records, one more than allowed, so the count is the only reason to refuse them.
    for (int i = 0; i < 1001; ++i)
        many += (i ? "," : "") + record("");
    many += "]";
    EXPECT_EQ(decodeTransferData(many).error(), "more than 1000 presets");

    // The quotes are escaped because the list goes into the string field "apps". Its entries are
    // spacers numbered 0 to 1000, which makes 1001.
    std::string entries = "[";
    for (int i = 0; i < 1001; ++i)
        entries += std::string(i ? "," : "") + R"(\"tarnwick-spacer-)" + std::to_string(i) + R"(\")";
    entries += "]";
    EXPECT_EQ(decodeTransferData("[" + record("", entries) + "]").error(), "record 1, \"apps\": more than 1000 entries");

    // Notes and Last Context may hold line breaks and long texts.
    std::string notes = R"(,"appNotes":"{\"\/A.app\":\"a\\nb\"}","lastContextStatus":"x\ny)" + std::string(5000, 'z') + "\"";
    // The status is "x", a line break, "y" and 5000 times "z", well past the 4096 bytes at which a
    // name is refused.
    EXPECT_TRUE(decodeTransferData("[" + record(notes) + "]"));

    TempDir dir;
    auto big = dir / "big.json";
    // One byte over the limit. Spaces alone are not valid JSON either, so the expected message
    // also shows that the size is reported rather than a parse error.
    writeFile(big, std::string(TransferLimits::maxInputBytes + 1, ' '));
    EXPECT_EQ(readTransferFile(big).error(), "the file is larger than 10 MiB");
}

TEST(BadInputLimitsTest, ShellAndUnicodeTextIsData)
{
    // The shell syntax stands both in the name and inside a file URL, where an entry still has to
    // pass the path checks.
    std::string hostile = R"([{"name":"$(touch /tmp/x); `id` 'q' \"dq\" ✓","createdAt":"2024-05-01T09:30:00Z",)"
                          R"("apps":"[\"file:///Applications/$(x);`y`.app/\"]","folderStacks":[]}])";
    auto decoded = decodeTransferData(hostile);
    ASSERT_TRUE(decoded) << decoded.error();
    // Only the JSON escapes are undone, so \"dq\" becomes "dq"; the rest must come through
    // unchanged, neither quoted nor stripped.
    EXPECT_EQ((*decoded)[0].name, "$(touch /tmp/x); `id` 'q' \"dq\" ✓");
}

} // namespace
} // namespace tarnwick::testing
