// The ways of writing a file in the user's folders: each writes a regular file (or makes one where
// nothing is), and leaves anything else at the path as it is, without waiting on it.
#include "platform/foundation/UserFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// What lies at the path before a writer comes.
struct Planted {
    const char* name;
    std::function<void(const fs::path&, const fs::path& elsewhere)> make;
    bool replaceable; // the atomic replace may put a file there
    bool openable;    // a writer that opens the path may use it
};

const Planted kPlanted[] = {
    {"nothing", nullptr, true, true},
    {"a regular file", [](const fs::path& p, const fs::path&) { writeFile(p, "old"); }, true, true},
    {"a FIFO", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false, false},
    {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, false, false},
    {"a link to /dev/zero", [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/zero", p); }, false,
     false},
    // Nothing lies behind it to lose: it is replaced, never written through.
    {"a link to nowhere", [](const fs::path& p, const fs::path& e) { fs::create_symlink(e / "gone", p); }, true,
     false},
};

// What a writer left: the kind of thing at the path and, for a link, where it leads.
struct Found {
    fs::file_type type = fs::file_type::not_found;
    fs::path target;
    bool operator==(const Found&) const = default;
};

Found found(const fs::path& path)
{
    std::error_code ec;
    Found f{fs::symlink_status(path, ec).type(), {}};
    if (f.type == fs::file_type::symlink)
        f.target = fs::read_symlink(path, ec);
    return f;
}

// Runs `write` apart, so a writer that waits on a FIFO fails the test instead of hanging it: the
// FIFO is then opened from this side, which frees it.
bool finishesWithoutWaiting(const fs::path& path, const std::function<bool()>& write)
{
    auto done = std::async(std::launch::async, write);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        UniqueFd other(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        ADD_FAILURE() << "the writer waited on what lies at the path";
    }
    return done.get();
}

struct Writer {
    const char* name;
    std::function<bool(const fs::path&)> write; // true when it wrote
    std::string expected;                        // what the file holds afterwards, when it wrote
};

TEST(UserFiles, EachWriterUsesOnlyARegularFileAndLeavesAnythingElseAsItIs)
{
    const auto append = [](const fs::path& p) {
        auto fd = openFileForAppending(p);
        return fd && ::write(fd->get(), "+new", 4) == 4;
    };
    const auto rewrite = [](const fs::path& p) {
        auto fd = openFileForWriting(p);
        return fd && ::write(fd->get(), "new", 3) == 3;
    };
    const auto lock = [](const fs::path& p) {
        auto fd = openLockFile(p);
        return fd && ::flock(fd->get(), LOCK_EX) == 0;
    };
    const Writer writers[] = {
        {"replace", [](const fs::path& p) { return writeFileAtomically(p, "new").has_value(); }, "new"},
        {"append", append, "+new"},
        {"write from the start", rewrite, "new"},
        {"lock", lock, ""},
    };
    for (const auto& planted : kPlanted) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + " over " + planted.name);
            TempDir dir;
            const fs::path path = dir / "file";
            if (planted.make)
                planted.make(path, dir.path());
            const Found before = found(path);
            const bool usable = std::string(writer.name) == "replace" ? planted.replaceable : planted.openable;
            const std::string old = planted.openable ? readFile(path) : std::string();
            const bool wrote = finishesWithoutWaiting(path, [&] { return writer.write(path); });
            if (!usable) {
                EXPECT_FALSE(wrote);
                EXPECT_EQ(found(path), before) << "left as it was";
                continue;
            }
            ASSERT_TRUE(wrote);
            EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
            const std::string expected = std::string(writer.name) == "append" ? old + writer.expected
                                       : writer.expected.empty()               ? old
                                                                               : writer.expected;
            EXPECT_EQ(readFile(path), expected);
        }
    }
}

// The C library answers a FIFO that has a reader differently (the non-blocking open succeeds):
// it is refused all the same, and the reader gets nothing.
TEST(UserFiles, AFifoWithAReaderIsNoFileToAppendTo)
{
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(openFileForAppending(fifo));
    EXPECT_FALSE(openFileForWriting(fifo));
    EXPECT_FALSE(openLockFile(fifo));
    EXPECT_FALSE(writeFileAtomically(fifo, "new"));
    char byte;
    EXPECT_EQ(::read(reader.get(), &byte, 1), 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(UserFiles, ALinkToARegularFileIsReplacedButNeverAppendedThrough)
{
    TempDir dir;
    writeFile(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(openFileForAppending(dir / "link"));
    EXPECT_FALSE(openFileForWriting(dir / "link"));
    EXPECT_EQ(readFile(dir / "target"), "kept");

    ASSERT_TRUE(writeFileAtomically(dir / "link", "new"));
    EXPECT_EQ(fs::symlink_status(dir / "link").type(), fs::file_type::regular);
    EXPECT_EQ(readFile(dir / "link"), "new");
    EXPECT_EQ(readFile(dir / "target"), "kept");
}

TEST(UserFiles, OnlyARegularFileIsRemoved)
{
    for (const auto& planted : kPlanted) {
        SCOPED_TRACE(planted.name);
        TempDir dir;
        const fs::path path = dir / "file";
        if (planted.make)
            planted.make(path, dir.path());
        const Found before = found(path);
        const bool isFile = before.type == fs::file_type::regular;
        EXPECT_EQ(removeRegularFile(path), isFile);
        EXPECT_EQ(found(path), isFile ? Found{} : before);
    }
}

TEST(UserFiles, AReadOfAnOpenFileKeepsToItsCap)
{
    TempDir dir;
    writeFile(dir / "file", "0123456789");
    for (const auto& [cap, expected] : {std::pair<std::size_t, std::optional<std::string>>{10, "0123456789"},
                                        {9, std::nullopt}}) {
        SCOPED_TRACE(cap);
        auto fd = openFileForReading(dir / "file");
        ASSERT_TRUE(fd);
        auto read = readOpenFile(fd->get(), cap);
        if (expected) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, *expected);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, FileReadError::Kind::tooLarge);
        }
    }
    auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto opened = openFileForReading(fifo);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, FileReadError::Kind::notRegular);
}

// Lines of a file read with a cap: a longer line is skipped wherever it stands and however long it
// is, the reader's memory stays near the cap, and the lines around it are read whole.
TEST(UserFiles, ALineLongerThanTheCapIsSkippedWithoutBeingGathered)
{
    constexpr std::size_t kCap = 1024;
    const std::string atCap(kCap, 'a'), overCap(kCap + 1, 'b');
    const std::string endless(std::size_t(48) << 20, 'x'); // a file that never ends its line
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> lines;
        std::size_t skipped;
    };
    const Case cases[] = {
        {"short lines, the last without a line feed", "one\n\ntwo\nthree", {"one", "", "two", "three"}, 0},
        {"a line of the cap exactly", atCap + "\n" + atCap, {atCap, atCap}, 0},
        {"a line one byte over, first and last", overCap + "\nmiddle\n" + overCap, {"middle"}, 2},
        {"no line feed at all", endless, {}, 1},
        {"an endless line between two", "first\n" + endless + "\nlast\n", {"first", "last"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "file", c.contents);
        auto fd = openFileForReading(dir / "file");
        ASSERT_TRUE(fd);
        std::vector<std::string> lines;
        auto read = forEachLineOfFile(fd->get(), kCap, [&](std::string_view line) { lines.emplace_back(line); });
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(read->lines, c.lines.size());
        EXPECT_EQ(read->skippedLines, c.skipped);
        EXPECT_LE(read->bufferBytes, std::size_t(1) << 20) << "the reader gathered what it skips";
    }
}

} // namespace
} // namespace tarnwick::platform
