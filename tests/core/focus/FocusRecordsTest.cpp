// The Focus bridge's shared files: the exact bytes of "presets.json" from raw preset lists, the
// strict decoding of both records, and the folder's reads and writes, including files the
// application must not trust.
#include "core/focus/FocusModeSharedStore.h"
#include "platform/collation/Collation.h"
#include "platform/paths/Paths.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using platform::Uuid;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// There is no failure path here: the parse result is dereferenced unchecked, and the constants
// below run this before any test starts, so pass only literals known to be well formed.
Uuid uuid(const char* text) { return *Uuid::parse(text); }

const Uuid kA = uuid("11111111-1111-4111-8111-111111111111");
const Uuid kB = uuid("22222222-2222-4222-8222-222222222222");
const Uuid kC = uuid("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
// The digits of these ids matter, because ties between names are broken by id. As text they run kD
// (0000000A), kA (1111), kB (2222), kC (AAAA), which is not the order of the letters.
const Uuid kD = uuid("0000000A-0000-4000-8000-000000000000");

// The presets.json a list publishes, with the date fixed at 2001-01-01T00:12:34.5Z.
std::string published(const std::vector<FocusPresetDescriptor>& raw)
{
    // The folder lives only as long as this call. The return value is read into a string before
    // dir is destroyed, so callers never hold a path into it.
    TempDir dir;
    FocusModeSharedStore store(dir / "FocusMode");
    // 754.5 seconds is 12 minutes and 34.5 seconds, and it reappears literally as "generatedAt" in
    // the expected text. The store writes what it is given, so the cleaning and sorting under test
    // happen in normalized().
    FocusPresetSnapshot snapshot{1, platform::dateFromReferenceSeconds(754.5), FocusPresetDescriptor::normalized(raw)};
    auto written = store.writeJSON(snapshot, store.presetsFileURL());
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
    // recorded here and the helper still goes on to read the file.
    EXPECT_TRUE(written) << written.error().localizedDescription();
    return readFile(store.presetsFileURL());
}

// The name goes in verbatim, so the caller must already have escaped it for JSON: a name
// Mail/Notes has to be passed as Mail\/Notes.
std::string entry(const Uuid& id, const std::string& escapedName)
{
    return R"({"id":")" + id.string() + R"(","name":")" + escapedName + R"("})";
}

class FocusRecordsTest : public ::testing::Test {};

TEST_F(FocusRecordsTest, NormalizedListsPublishExactBytes)
{
    // Several rows list their ids so that only one rule can explain the result. "Work" (kD)
    // precedes "work" (kC) although kC comes first in the input, because the names tie and
    // 0000000A sorts before AAAAAAAA. "Résumé" comes last although its id kB lies between kA and
    // kC, so the accent outranks the id.
    const struct {
        const char* what;
        std::vector<FocusPresetDescriptor> raw;
        std::string presets; // the "presets" array as written
    } cases[] = {
        {"empty list", {}, "[]"},
        {"trimmed of spaces, tabs and line breaks", {{kA, "  Work \t\n"}}, "[" + entry(kA, "Work") + "]"},
        {"empty, blank, undefined and null names dropped; names containing them kept",
         {{kA, ""}, {kB, " \n "}, {kC, " UNDEFINED "}, {kD, "Null"}, {uuid("33333333-3333-4333-8333-333333333333"), "null pointer"}},
         "[" + entry(uuid("33333333-3333-4333-8333-333333333333"), "null pointer") + "]"},
        {"only the words themselves are dropped, not look-alikes or parts of them",
         {{kA, "nul"}, {kB, "ＮＵＬＬ"}, {kC, "undefıned"}, {kD, "undefined!"}},
         "[" + entry(kA, "nul") + "," + entry(kB, "ＮＵＬＬ") + "," + entry(kD, "undefined!") + "," + entry(kC, "undefıned")
             + "]"},
        {"first of an id wins", {{kA, "Work"}, {kA, "Music"}}, "[" + entry(kA, "Work") + "]"},
        {"dropping comes before de-duplication", {{kA, "  "}, {kA, "Music"}}, "[" + entry(kA, "Music") + "]"},
        {"case-insensitive order", {{kA, "banana"}, {kB, "Apple"}, {kC, "cherry"}},
         "[" + entry(kB, "Apple") + "," + entry(kA, "banana") + "," + entry(kC, "cherry") + "]"},
        {"names differing only in case keep both, by the ids' upper-case text", {{kC, "work"}, {kD, "Work"}},
         "[" + entry(kD, "Work") + "," + entry(kC, "work") + "]"},
        {"accents count (secondary strength)", {{kA, "resume"}, {kB, "Résumé"}, {kC, "Resume"}},
         "[" + entry(kA, "resume") + "," + entry(kC, "Resume") + "," + entry(kB, "Résumé") + "]"},
        {"slashes escaped, other text as UTF-8", {{kA, "Mail/Notes \"x\" ✉"}},
         "[" + entry(kA, R"(Mail\/Notes \"x\" ✉)") + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole file is compared, so this also fixes the key order (alphabetical), the absence
        // of spaces and the absence of a final line break.
        EXPECT_EQ(published(c.raw), R"({"generatedAt":754.5,"presets":)" + c.presets + R"(,"version":1})");
    }
}

TEST_F(FocusRecordsTest, LargeListsFollowTheCollationThenTheIds)
{
    // Many names that tie under the collation (case only) or differ by accents alone, in
    // shuffled order: each neighbour pair must be in collation order, ties by id.
    const char* words[] = {"work", "Work", "WORK", "Écriture", "ecriture", "écriture", "réunion", "Reunion", "gym", "Gym"};
    std::vector<FocusPresetDescriptor> raw;
    // Since 7 and 10 share no factor, (i * 7) % 10 visits all ten words in every ten rounds. Every
    // third name stays bare and the others get a number: i = 1 gives "Reunion 1", i = 3 gives
    // "Work". The ids are generated afresh, so how ties fall differs from run to run.
    for (int i = 0; i < 400; ++i)
        raw.push_back({platform::Uuid::generate(), std::string(words[(i * 7) % 10]) + (i % 3 == 0 ? "" : " " + std::to_string(i % 5))});
    const auto list = FocusPresetDescriptor::normalized(raw);
    // None of these names is blank or a dropped word and the ids are distinct, so a shorter list
    // would mean that normalising lost an entry.
    ASSERT_EQ(list.size(), raw.size());
    for (std::size_t i = 1; i < list.size(); ++i) {
        const auto order = platform::localizedCaseInsensitiveCompare(list[i - 1].name, list[i].name);
        // The id comparison is strict, so a tie in the wrong id order fails, and so would a
        // repeated id. Both halves are needed: names that compare equal say nothing about which
        // may come first.
        ASSERT_TRUE(order < 0 || (order == 0 && list[i - 1].id < list[i].id))
            << list[i - 1].name << " " << list[i - 1].id.string() << " before " << list[i].name << " " << list[i].id.string();
    }
}

TEST_F(FocusRecordsTest, DatesAreSecondsSince2001InTheShortestExactForm)
{
    // Whole numbers must appear without a decimal point. 0.1 has no exact binary form, so it shows
    // that the shortest text that reads back to the same double is written, not a long run of
    // digits.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0"}, {787654321, "787654321"}, {787654321.25, "787654321.25"}, {-31.5, "-31.5"}, {0.1, "0.1"}};
    for (const auto& c : cases) {
        FocusApplyRequest request{kA, kB, platform::dateFromReferenceSeconds(c.seconds)};
        auto text = encodeFocusRecord(request);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, std::string(R"({"createdAt":)") + c.text + R"(,"id":")" + kA.string() + R"(","presetID":")"
                             + kB.string() + R"("})");
        auto back = decodeFocusRecord<FocusApplyRequest>(*text);
        ASSERT_TRUE(back);
        // This is exact equality on doubles, not a tolerance: the value passes through a time
        // point, text and a time point again, and must come back unchanged.
        EXPECT_EQ(platform::referenceDateSeconds(back->createdAt), c.seconds);
    }
    // A date now keeps its fraction through a round trip.
    FocusApplyRequest now{kA, kB, std::chrono::system_clock::now()};
    // Both sides are compared as seconds in a double, because that is what the file holds; clock
    // ticks finer than a double can keep are not expected to survive. The encoded text is
    // dereferenced unchecked, relying on the cases above having shown that such a request encodes.
    auto back = decodeFocusRecord<FocusApplyRequest>(*encodeFocusRecord(now));
    ASSERT_TRUE(back);
    EXPECT_EQ(platform::referenceDateSeconds(back->createdAt), platform::referenceDateSeconds(now.createdAt));
}

TEST_F(FocusRecordsTest, RequestDecoding)
{
    const std::string id = kA.string(), preset = kB.string();
    // Unknown keys and key order are tolerated, but a value of the wrong type is not converted: a
    // date must be a JSON number, so text, null and true are all refused, and an id must be a
    // string in the hyphenated form.
    const struct {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"as written", R"({"createdAt":12.5,"id":")" + id + R"(","presetID":")" + preset + R"("})", true},
        {"keys in any order, spaces, unknown keys ignored",
         R"({ "presetID" : ")" + preset + R"(", "extra": [1], "id":")" + id + R"(", "createdAt": 12.5 })", true},
        {"lower-case UUIDs", R"({"createdAt":12.5,"id":")" + kA.lowercaseString() + R"(","presetID":")" + kB.lowercaseString() + R"("})", true},
        {"a text date", R"({"createdAt":"2024-01-01T00:00:00Z","id":")" + id + R"(","presetID":")" + preset + R"("})", false},
        {"a bad UUID", R"({"createdAt":12.5,"id":"not-a-uuid","presetID":")" + preset + R"("})", false},
        {"a UUID without hyphens", R"({"createdAt":12.5,"id":"11111111111141118111111111111111","presetID":")" + preset + R"("})", false},
        {"a UUID as a number", R"({"createdAt":12.5,"id":1,"presetID":")" + preset + R"("})", false},
        {"a missing key", R"({"createdAt":12.5,"id":")" + id + R"("})", false},
        {"a null value", R"({"createdAt":null,"id":")" + id + R"(","presetID":")" + preset + R"("})", false},
        {"a date that is a Boolean", R"({"createdAt":true,"id":")" + id + R"(","presetID":")" + preset + R"("})", false},
        {"an array", "[]", false},
        {"half a file", R"({"createdAt":12.5,"id":")" + id, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = decodeFocusRecord<FocusApplyRequest>(c.text);
        EXPECT_EQ(decoded.has_value(), c.accepted);
        // The value is looked at only when decoding succeeded and was meant to. A text accepted by
        // mistake has already failed the check above and has no expected value to compare.
        if (decoded && c.accepted)
            EXPECT_EQ(*decoded, (FocusApplyRequest{kA, kB, platform::dateFromReferenceSeconds(12.5)}));
    }
}

TEST_F(FocusRecordsTest, SnapshotDecoding)
{
    // Version 2 differs from the 1 used when publishing, so this also shows that an unfamiliar
    // version does not make decoding fail.
    const std::string good = R"({"generatedAt":1,"presets":[{"id":")" + kA.string() + R"(","name":"Mail\/Notes"}],"version":2})";
    auto decoded = decodeFocusRecord<FocusPresetSnapshot>(good);
    ASSERT_TRUE(decoded);
    // The version is the reader's to judge; a "\/" and a "/" read alike.
    EXPECT_EQ(decoded->version, 2);
    EXPECT_EQ(decoded->presets, (std::vector<FocusPresetDescriptor>{{kA, "Mail/Notes"}}));
    EXPECT_EQ(decodeFocusRecord<FocusPresetSnapshot>(R"({"generatedAt":1,"presets":[{"id":")" + kA.string()
                                                     + R"(","name":"Mail/Notes"}],"version":1})")
                  ->presets,
              decoded->presets);
    // Each text breaks one rule: a fractional version, a preset without a name, an object in place
    // of the array, and no "generatedAt". The second shows that one bad preset fails the whole
    // snapshot instead of being skipped.
    for (const std::string& bad : {
             std::string(R"({"generatedAt":1,"presets":[],"version":1.5})"),
             std::string(R"({"generatedAt":1,"presets":[{"id":")" + kA.string() + R"("}],"version":1})"),
             std::string(R"({"generatedAt":1,"presets":{},"version":1})"),
             std::string(R"({"presets":[],"version":1})"),
         })
        EXPECT_FALSE(decodeFocusRecord<FocusPresetSnapshot>(bad)) << bad;
}

class FocusStoreTest : public FocusRecordsTest {
protected:
    // home must stay declared before homeEnv, whose initialiser reads its path. Members are
    // destroyed in reverse, so the HOME override ends while the folder still exists.
    TempDir home;
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
};

TEST_F(FocusStoreTest, LivesInTheGroupContainerAndMakesItsFolderOnFirstWrite)
{
    auto store = FocusModeSharedStore::make();
    ASSERT_TRUE(store);
    const fs::path expected = home.path() / "Library/Group Containers/group.com.ovrin.zarnholt/Library/Application Support/Tarnwick/FocusMode";
    EXPECT_EQ(store->directoryURL(), expected);
    EXPECT_EQ(store->requestFileURL(), expected / "latest-request.json");
    // Making the store and asking for its paths must leave the disk untouched; only the write
    // further down creates the folder.
    EXPECT_FALSE(fs::exists(expected));

    // Before any request: nothing, and no error.
    auto none = store->readJSON<FocusApplyRequest>(store->requestFileURL());
    // The result has two layers: the outer one tells whether reading failed, the inner one whether
    // there was a file. A missing file is therefore a success holding nothing.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    FocusApplyRequest request{kA, kB, platform::dateFromReferenceSeconds(5)};
    ASSERT_TRUE(store->writeJSON(request, store->requestFileURL()));
    auto back = store->readJSON<FocusApplyRequest>(store->requestFileURL());
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, request);
    struct stat st {};
    ASSERT_EQ(::stat(store->requestFileURL().c_str(), &st), 0);
    // The mask strips the file type bits from st_mode. What remains must be read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FocusStoreTest, AnUnusableContainerIsAppGroupUnavailable)
{
    const fs::path groups = home.path() / "Library/Group Containers";
    fs::create_directories(groups);
    for (bool link : {false, true}) {
        // The second pass has to clear the plain file left by the first before a link can take its
        // name. On the first pass nothing is there, which remove_all does not treat as an error.
        fs::remove_all(groups / "group.com.ovrin.zarnholt");
        if (link) {
            // The link's target is a real, usable folder, so the refusal can only come from the
            // container being a link.
            fs::create_directories(home.path() / "elsewhere");
            fs::create_directory_symlink(home.path() / "elsewhere", groups / "group.com.ovrin.zarnholt");
        } else {
            writeFile(groups / "group.com.ovrin.zarnholt", "not a folder");
        }
        auto store = FocusModeSharedStore::make();
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().kind, FocusModeSharedStoreError::Kind::appGroupUnavailable);
        EXPECT_EQ(store.error().localizedDescription(), "The shared app group group.com.ovrin.zarnholt is unavailable.");
    }
}

TEST_F(FocusStoreTest, UntrustedOrBrokenFilesAreErrorsAndFailedWritesKeepTheOldFile)
{
    FocusModeSharedStore store(home / "FocusMode");
    const fs::path file = store.requestFileURL();
    const std::string good = *encodeFocusRecord(FocusApplyRequest{kA, kB, platform::dateFromReferenceSeconds(5)});
    using Kind = FocusModeSharedStoreError::Kind;

    // An empty result means the read did not fail, which also covers a missing file, so comparing
    // it with a Kind fails unless the read gave exactly that error.
    auto kindOf = [&] {
        auto read = store.readJSON<FocusApplyRequest>(file);
        return read ? std::optional<Kind>() : std::optional<Kind>(read.error().kind);
    };
    // The link's target holds a valid request. Were the link followed, the read would succeed, so
    // the error cannot come from the content.
    writeFile(home / "real.json", good);
    fs::create_directories(store.directoryURL());
    fs::create_symlink(home / "real.json", file);
    EXPECT_EQ(kindOf(), Kind::untrustedFile) << "a link is not followed";
    fs::remove(file);

    writeFile(file, good);
    fs::permissions(file, fs::perms::group_write | fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(kindOf(), Kind::untrustedFile) << "writable by the group";
    fs::permissions(file, fs::perms::others_write | fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(kindOf(), Kind::untrustedFile) << "writable by others";
    fs::remove(file);

    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened
    // it plainly before checking its type would hang here instead of failing.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(kindOf(), Kind::untrustedFile) << "not a regular file";
    fs::remove(file);

    writeFile(file, good.substr(0, good.size() / 2));
    // Owner-only permissions are set explicitly, whatever the umask gave, so that the file passes
    // the trust check and the read gets as far as decoding.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(kindOf(), Kind::decoding) << "half-written";

    // A write that cannot make its folder fails and leaves what was there.
    writeFile(file, good);
    // This folder would have to lie beneath latest-request.json, which is a regular file, so no
    // directory can be created there.
    FocusModeSharedStore blocked(home / "FocusMode" / "latest-request.json" / "below");
    // The two ids are swapped compared with the good request, so the content check below would
    // notice if this write had reached the old file.
    auto failed = blocked.writeJSON(FocusApplyRequest{kB, kA, {}}, blocked.requestFileURL());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::fileSystem);
    EXPECT_EQ(readFile(file), good);

    // Text that is not UTF-8 cannot be written.
    FocusPresetSnapshot bad{1, {}, {{kA, "\xff"}}};
    // The byte 0xff occurs nowhere in valid UTF-8. The snapshot is built by hand, without
    // normalized(), so the bad name reaches the encoder, and the refusal must leave no file
    // behind.
    auto refused = store.writeJSON(bad, store.presetsFileURL());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::encoding);
    EXPECT_FALSE(fs::exists(store.presetsFileURL()));
}

} // namespace
} // namespace tarnwick
