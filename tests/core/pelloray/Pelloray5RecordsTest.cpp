// The version-5 documents: strict reading (ranges, UUIDs, enumerations, optionals), the request's
// written form, and the mailbox's snapshot acceptance.
#include "core/pelloray/Pelloray5Mailbox.h"
#include "core/pelloray/Pelloray5Records.h"
#include "core/pelloray/SharedConstants.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using platform::Uuid;
namespace json = platform::json;
using Clock = std::chrono::system_clock;

// The identifiers are in upper case because that is how a UUID is written back, and the tests
// compare these strings with written text.
const std::string kSession = "6B0F8A4E-1D2C-4C3B-9A8F-0E1D2C3B4A59";
const std::string kDock = "11111111-2222-4333-8444-555555555555";
const std::string kItem = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

// A valid snapshot with one dock and one item; `patch` edits the JSON before it is written.
std::string snapshotText(const std::function<void(json::Value&)>& patch = {})
{
    // Built anew on each call, so one patch cannot affect the next case. The half millisecond in
    // "writtenAt" is deliberate: the reading test checks that it survives.
    json::Value v = {{"protocolVersion", 1},
                     {"generation", 7},
                     {"serverSessionID", kSession},
                     {"processID", 4242},
                     {"writtenAt", 1700000000000.5},
                     {"bundleIdentifier", "com.ovrinstudio.Pelloray"},
                     {"appVersion", "5.0"},
                     {"docks", {{{"id", kDock},
                                 {"name", "Left"},
                                 {"isVisible", true},
                                 {"position", "left"},
                                 {"items", {{{"id", kItem}, {"name", "Notes"}, {"kind", "widget"}}}}}}}};
    if (patch)
        patch(v);
    return v.dump();
}

// A valid response that leaves out the optional "message". As above, the patch works on a fresh
// document.
std::string responseText(const std::function<void(json::Value&)>& patch = {})
{
    json::Value v = {{"protocolVersion", 1},
                     {"requestID", kItem},
                     {"clientSessionID", kSession},
                     {"sequence", 3},
                     {"serverSessionID", kSession},
                     {"processedAt", 1700000000000},
                     {"status", "partiallyApplied"},
                     {"appliedVisibleDockIDs", {kDock}},
                     {"appliedHiddenDockIDs", json::Value::array()},
                     {"unknownDockIDs", json::Value::array()},
                     {"disabledDockIDs", json::Value::array()},
                     {"finalGeneration", 9}};
    if (patch)
        patch(v);
    return v.dump();
}

// Each row changes one thing in a valid snapshot and says whether a value still comes out. A
// single bad field deep inside, such as the kind of one item, refuses the whole document, so
// callers have no half-filled snapshot to handle.
TEST(Pelloray5Records, SnapshotReadingIsAllOrNothing)
{
    struct Case {
        const char* what;
        std::function<void(json::Value&)> patch;
        bool readable;
    };
    // The rows come in pairs around a limit or rule. A process ID of 2147483647 reads and
    // 2147483648 does not, as it no longer fits a signed 32-bit number. Null is accepted for the
    // optional "position" but refused for the required "appVersion". An empty list of docks reads,
    // a missing one does not.
    const std::vector<Case> cases = {
        {"valid", {}, true},
        {"dock without position", [](json::Value& v) { v["docks"][0].erase("position"); }, true},
        {"dock with null position", [](json::Value& v) { v["docks"][0]["position"] = nullptr; }, true},
        {"unknown keys at every level",
         [](json::Value& v) {
             // Extra keys at the top, in a dock and in an item are ignored, so a writer may add
             // fields without making its snapshots unreadable here.
             v["x"] = 1;
             v["docks"][0]["y"] = "z";
             v["docks"][0]["items"][0]["w"] = false;
         },
         true},
        {"empty docks", [](json::Value& v) { v["docks"] = json::Value::array(); }, true},
        {"lower-case UUID", [](json::Value& v) { v["serverSessionID"] = "6b0f8a4e-1d2c-4c3b-9a8f-0e1d2c3b4a59"; }, true},
        {"processID at Int32 max", [](json::Value& v) { v["processID"] = 2147483647; }, true},
        {"processID 2^31", [](json::Value& v) { v["processID"] = 2147483648LL; }, false},
        {"generation at UInt64 max", [](json::Value& v) { v["generation"] = std::numeric_limits<std::uint64_t>::max(); }, true},
        {"negative generation", [](json::Value& v) { v["generation"] = -1; }, false},
        {"item kind with a capital", [](json::Value& v) { v["docks"][0]["items"][0]["kind"] = "Widget"; }, false},
        {"unknown position", [](json::Value& v) { v["docks"][0]["position"] = "center"; }, false},
        {"malformed UUID", [](json::Value& v) { v["docks"][0]["id"] = "1111-2222"; }, false},
        {"date as text", [](json::Value& v) { v["writtenAt"] = "1700000000000"; }, false},
        {"date beyond what a date holds", [](json::Value& v) { v["writtenAt"] = 1e300; }, false},
        {"missing docks", [](json::Value& v) { v.erase("docks"); }, false},
        {"null appVersion", [](json::Value& v) { v["appVersion"] = nullptr; }, false},
        {"items missing", [](json::Value& v) { v["docks"][0].erase("items"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto snapshot = decodePelloray5<Pelloray5Snapshot>(snapshotText(c.patch));
        EXPECT_EQ(snapshot.has_value(), c.readable) << (snapshot ? "" : snapshot.error().message());
    }
    // The first 60 characters end long before the closing brace, as when a reader meets a file
    // that is still being written.
    EXPECT_FALSE(decodePelloray5<Pelloray5Snapshot>(snapshotText().substr(0, 60))) << "half-written file";

    auto snapshot = decodePelloray5<Pelloray5Snapshot>(snapshotText());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->serverSessionID.string(), kSession);
    // 1700000000000.5 milliseconds are 1700000000000500 microseconds, so the fraction is neither
    // rounded nor cut off.
    EXPECT_EQ(snapshot->writtenAt.time_since_epoch(), std::chrono::microseconds(1700000000000500));
    const auto& item = snapshot->docks[0].items[0];
    EXPECT_FALSE(item.bundleID || item.path || item.iconSymbolName);
    // Writing and reading again must give an equal snapshot, fraction of a millisecond included.
    // The next line checks that two separate readings of the same text have the same hash.
    EXPECT_EQ(decodePelloray5<Pelloray5Snapshot>(encodePelloray5(*snapshot)).value(), *snapshot);
    EXPECT_EQ(pelloray5Hash(*snapshot), pelloray5Hash(*decodePelloray5<Pelloray5Snapshot>(snapshotText())));

    // Two docks with the same items in another order differ.
    Pelloray5Dock a = snapshot->docks[0];
    // The new identifier is generated once and then copied into b, so a and b hold identical items
    // and differ in order alone after the swap.
    a.items.push_back(Pelloray5PublishedItem{Uuid::generate(), "Mail", Pelloray5PublishedItem::Kind::application, {}, {}, {}});
    Pelloray5Dock b = a;
    std::swap(b.items[0], b.items[1]);
    EXPECT_NE(a, b);
    // A dock without a position is written without the key.
    a.position.reset();
    // The reader takes a null position as well, but the writer leaves the key out.
    EXPECT_FALSE(a.toJson().contains("position"));
}

TEST(Pelloray5Records, ResponseStatusAndMessage)
{
    struct Case {
        const char* what;
        std::function<void(json::Value&)> patch;
        bool readable;
    };
    // Status names are matched exactly: neither "partially_applied" nor "Applied" stands for a
    // known status. A null message is read like a missing one.
    const std::vector<Case> cases = {
        {"no message", {}, true},
        {"null message", [](json::Value& v) { v["message"] = nullptr; }, true},
        {"underscored status", [](json::Value& v) { v["status"] = "partially_applied"; }, false},
        {"status in other case", [](json::Value& v) { v["status"] = "Applied"; }, false},
        {"ids not UUIDs", [](json::Value& v) { v["unknownDockIDs"] = {"dock-1"}; }, false},
        {"missing finalGeneration", [](json::Value& v) { v.erase("finalGeneration"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto response = decodePelloray5<Pelloray5Response>(responseText(c.patch));
        // A wrong result ends the test here, so the rows after it are not run.
        ASSERT_EQ(response.has_value(), c.readable);
        if (response) {
            EXPECT_FALSE(response->message);
            EXPECT_EQ(response->status, Pelloray5Response::Status::partiallyApplied);
        }
    }
}

// Compares the exact text, so a change in key order, spacing or number form fails even where the
// JSON would mean the same.
TEST(Pelloray5Records, RequestIsWrittenCompactSortedInMilliseconds)
{
    const auto created = Clock::time_point(std::chrono::milliseconds(1700000000123));
    // The session is parsed from lower case and expected in upper case below, so the written form
    // does not depend on how the identifier was first spelled.
    Pelloray5Request request(*Uuid::parse(kItem), *Uuid::parse("6b0f8a4e-1d2c-4c3b-9a8f-0e1d2c3b4a59"), 1, created,
                             created + 30s, {*Uuid::parse(kDock)}, {});
    const std::string text = encodePelloray5(request);
    // Keys are in alphabetical order without blanks, and times are milliseconds with a decimal
    // part: 1700000000123 plus 30 s is written as 1700000030123.0. An empty list is written as [],
    // not left out.
    EXPECT_EQ(text, "{\"clientSessionID\":\"" + kSession
                        + "\",\"createdAt\":1700000000123.0,\"expiresAt\":1700000030123.0,\"hiddenDockIDs\":[],"
                          "\"protocolVersion\":1,\"requestID\":\""
                        + kItem + "\",\"sequence\":1,\"visibleDockIDs\":[\"" + kDock + "\"]}");
    EXPECT_EQ(decodePelloray5<Pelloray5Request>(text).value(), request);
}

TEST(Pelloray5Protocol, ValidateAcceptsFifteenSecondsOldAndSixtyAhead)
{
    using Code = Pelloray5ProtocolError::Code;
    auto snapshot = *decodePelloray5<Pelloray5Snapshot>(snapshotText());
    const auto written = snapshot.writtenAt;
    struct Case {
        std::chrono::milliseconds nowMinusWritten;
        bool accepted;
    };
    // Both limits are inclusive. At 15000 ms of age the snapshot is accepted, and at 15001 ms it
    // is stale. A negative value means a snapshot dated ahead of the reader's clock: 60000 ms
    // ahead passes, 60001 ms does not, and the error is the same staleSnapshot.
    for (const auto& c : std::vector<Case>{{15000ms, true}, {15001ms, false}, {-60000ms, true}, {-60001ms, false}, {0ms, true}}) {
        SCOPED_TRACE(c.nowMinusWritten.count());
        auto result = validate(snapshot, written + c.nowMinusWritten);
        EXPECT_EQ(result.has_value(), c.accepted);
        if (!result)
            EXPECT_EQ(result.error(), Pelloray5ProtocolError{Code::staleSnapshot});
    }

    // The first failing rule decides.
    auto v2 = snapshot;
    // This copy breaks three rules at once: its version is 2, its identifier is the wrong one and
    // it is 99 s old. The error names the version, so that is checked before the other two.
    v2.protocolVersion = 2;
    v2.bundleIdentifier = SharedConstants::pellorayBundleIdentifier;
    EXPECT_EQ(validate(v2, written + 99s).error().text(), "unsupportedVersion(2)");
    auto v4 = snapshot;
    // Here the version is right and the age is zero, so the identifier is the only thing left to
    // refuse.
    v4.bundleIdentifier = SharedConstants::pellorayBundleIdentifier;
    EXPECT_EQ(validate(v4, written).error(), Pelloray5ProtocolError{Code::wrongBundleIdentifier});
    EXPECT_EQ(validate(v4, written).error().text(), "wrongBundleIdentifier");

    // Being ready asks for more than a readable snapshot: it must come from the expected process,
    // 4242 here, be fresh enough, and hold at least one dock. Each refusal below breaks one of
    // these; 16 s is just over the 15 s limit.
    EXPECT_TRUE(isReadyForStartup(snapshot, 4242, written));
    EXPECT_FALSE(isReadyForStartup(snapshot, 4243, written));
    EXPECT_FALSE(isReadyForStartup(snapshot, 4242, written + 16s));
    auto empty = snapshot;
    // An empty list is valid when read, as the first test shows, yet it does not count as ready.
    empty.docks.clear();
    EXPECT_FALSE(isReadyForStartup(empty, 4242, written));
}

TEST(Pelloray5Protocol, ResolverAndDockConversion)
{
    // The first flag stands for version 5 and the second for version 4. Version 5 wins when both
    // are set, and with neither there is no provider at all.
    EXPECT_EQ(PellorayProviderResolver::resolve(true, true), PellorayProviderVersion::pelloray5);
    EXPECT_EQ(PellorayProviderResolver::resolve(true, false), PellorayProviderVersion::pelloray5);
    EXPECT_EQ(PellorayProviderResolver::resolve(false, true), PellorayProviderVersion::pelloray4);
    EXPECT_FALSE(PellorayProviderResolver::resolve(false, false));

    auto snapshot = *decodePelloray5<Pelloray5Snapshot>(snapshotText([](json::Value& v) {
        // The last digit is a lower-case letter so that the conversion's effect on letter case can
        // be seen: the older model holds the identifier as text, and it must come out in upper
        // case.
        v["docks"][0]["id"] = "11111111-2222-4333-8444-55555555555a";
        v["docks"][0]["items"][0]["bundleID"] = "com.apple.Notes";
    }));
    PellorayInfo info = legacyViewModel(snapshot.docks[0]);
    EXPECT_EQ(info.id, "11111111-2222-4333-8444-55555555555A");
    EXPECT_EQ(info.position, DockPosition::left);
    ASSERT_EQ(info.items.size(), 1u);
    EXPECT_EQ(info.items[0].kind, ItemKind::widget);
    EXPECT_EQ(info.items[0].bundleID, "com.apple.Notes");
    // The version-5 dock in this snapshot has no item count or enabled flag, so both stay unset
    // instead of being filled in, even though the items themselves are known.
    EXPECT_FALSE(info.itemCount);
    EXPECT_FALSE(info.isEnabled);
}

// HOME points into the temporary folder before a test body runs, so appGroup() finds its container
// there and not in the user's own library.
class MailboxTest : public ::testing::Test {
protected:
    testing::TempDir home{"pelloray-mailbox"};
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
};

TEST_F(MailboxTest, WritesAPrivateRequestInTheGroupContainer)
{
    auto mailbox = Pelloray5Mailbox::appGroup();
    ASSERT_TRUE(mailbox);
    EXPECT_EQ(mailbox->directoryURL, home / "Library/Group Containers/group.com.ovrin.zarnholt/Pelloray5/Tarnwick/v1");
    Pelloray5Request request(Uuid::generate(), Uuid::generate(), 1, Clock::now(), Clock::now() + 30s, {}, {});
    // No folder was made by the test, so the mailbox has to create the path down to "v1" itself.
    ASSERT_TRUE(mailbox->writeRequest(request));
    struct stat st {};
    ASSERT_EQ(::stat(mailbox->requestFile().c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be reading and writing for the owner
    // and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testing::readFile(mailbox->requestFile()), encodePelloray5(request));

    // A link planted at "request.json" is replaced, not followed.
    testing::TempDir elsewhere{"pelloray-elsewhere"};
    // The old file has to go first, as a link cannot be created under a name that is taken.
    std::filesystem::remove(mailbox->requestFile());
    std::filesystem::create_symlink(elsewhere / "target", mailbox->requestFile());
    ASSERT_TRUE(mailbox->writeRequest(request));
    EXPECT_FALSE(std::filesystem::is_symlink(mailbox->requestFile()));
    // The target never existed, so a write that followed the link would have created it. Its
    // absence shows that the request went to the mailbox's own folder.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "target"));

    testing::writeFile(mailbox->snapshotFile(), snapshotText());
    EXPECT_TRUE(mailbox->readSnapshot());
    // No response has been written yet: a missing file is a fileSystem error. A file that is there
    // but cut off after 40 characters gives decoding instead, so a caller can tell the two apart.
    EXPECT_EQ(mailbox->readResponse().error().kind, Pelloray5MailboxError::Kind::fileSystem);
    testing::writeFile(mailbox->responseFile(), responseText().substr(0, 40));
    EXPECT_EQ(mailbox->readResponse().error().kind, Pelloray5MailboxError::Kind::decoding);
}

// Pelloray's files are read only as regular files of at most 1 MiB: a FIFO planted there must not
// block the reader (it would freeze the application), and a huge file is not read.
TEST_F(MailboxTest, OnlyRegularFilesOfAtMostOneMebibyteAreRead)
{
    auto mailbox = Pelloray5Mailbox::appGroup();
    ASSERT_TRUE(mailbox);
    // This test writes no request first, so the folder must be made before anything can be planted
    // in it.
    std::filesystem::create_directories(mailbox->directoryURL);
    testing::TempDir elsewhere{"pelloray-elsewhere"};
    ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
    // Puts blanks before the closing brace, so the text remains valid JSON and its size alone
    // decides. A text of 600 bytes padded to 1048576 gets 1047976 blanks. The size asked for must
    // not be smaller than the text, since the subtraction is unsigned.
    auto padded = [](std::size_t size) {
        auto text = snapshotText();
        text.insert(text.size() - 1, std::string(size - text.size(), ' '));
        return text;
    };
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> plant;
        bool read;
    } rows[] = {
        {"a FIFO", [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
        {"a link to a FIFO", [&](const std::filesystem::path& f) { std::filesystem::create_symlink(elsewhere / "fifo", f); },
         false},
        {"a folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); }, false},
        {"1 MiB and one byte", [&](const std::filesystem::path& f) { testing::writeFile(f, padded(1024 * 1024 + 1)); }, false},
        {"exactly 1 MiB", [&](const std::filesystem::path& f) { testing::writeFile(f, padded(1024 * 1024)); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Copes with whatever the last row left, be it a file, FIFO, folder or nothing. For a link
        // it removes the link and leaves the FIFO it points to.
        std::filesystem::remove_all(mailbox->snapshotFile());
        row.plant(mailbox->snapshotFile());
        const auto snapshot = mailbox->readSnapshot();
        EXPECT_EQ(snapshot.has_value(), row.read);
        if (!row.read) {
            // The file one byte too long holds a readable snapshot, so this kind of error shows
            // that it was refused for its size and not for its content.
            EXPECT_EQ(snapshot.error().kind, Pelloray5MailboxError::Kind::fileSystem);
        }
        std::filesystem::remove_all(mailbox->responseFile());
        row.plant(mailbox->responseFile());
        // The row that may be read plants a snapshot, which is no valid response, so only the
        // refusals are checked for the response file.
        if (!row.read) {
            EXPECT_EQ(mailbox->readResponse().error().kind, Pelloray5MailboxError::Kind::fileSystem);
        }
    }
}

TEST_F(MailboxTest, AnUnusableContainerGivesAppGroupUnavailable)
{
    std::filesystem::create_directories(home / "Library/Group Containers");
    // A plain file takes the name of the container folder, so no folder can be made at or below
    // it. The failure is reported by appGroup() itself, before there is a mailbox to read or
    // write.
    testing::writeFile(home / "Library/Group Containers/group.com.ovrin.zarnholt", "a file");
    auto mailbox = Pelloray5Mailbox::appGroup();
    ASSERT_FALSE(mailbox);
    EXPECT_EQ(mailbox.error().kind, Pelloray5MailboxError::Kind::appGroupUnavailable);
}

} // namespace
} // namespace tarnwick
