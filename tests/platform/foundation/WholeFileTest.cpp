// Reading whole files: what is read, what is refused without blocking, and that every failure
// comes back as a value.
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using Kind = FileReadError::Kind;
using testing::TempDir;
using testing::writeFile;

constexpr std::size_t kCap = 16;

struct Case {
    const char* name;
    // Makes what lies at the path (nothing made: a path that does not exist).
    std::function<void(const fs::path&)> make;
    FileReadOptions options;
    std::optional<std::string> contents; // none: refused with `kind`
    Kind kind = Kind::unreadable;
};

TEST(WholeFile, ReadsRegularFilesUpToTheCapAndRefusesEverythingElse)
{
    const auto text = [](std::string contents) { return [contents](const fs::path& p) { writeFile(p, contents); }; };
    const auto link = [](fs::path target) { return [target](const fs::path& p) { fs::create_symlink(target, p); }; };
    const Case cases[] = {
        {"regular", text("plain text"), {.maxBytes = kCap}, "plain text"},
        {"empty", text(""), {.maxBytes = kCap}, ""},
        {"exactly at the cap", text(std::string(kCap, 'x')), {.maxBytes = kCap}, std::string(kCap, 'x')},
        {"one past the cap", text(std::string(kCap + 1, 'x')), {.maxBytes = kCap}, std::nullopt, Kind::tooLarge},
        {"missing", nullptr, {.maxBytes = kCap}, std::nullopt, Kind::missing},
        {"vanished before the read", [](const fs::path& p) { writeFile(p, "gone"); fs::remove(p); },
         {.maxBytes = kCap}, std::nullopt, Kind::missing},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, {.maxBytes = kCap}, std::nullopt,
         Kind::notRegular},
        {"link to /dev/zero", link("/dev/zero"), {.maxBytes = kCap}, std::nullopt, Kind::notRegular},
        {"link to /dev/zero as a pseudo file", link("/dev/zero"), {.maxBytes = kCap, .pseudoFile = true},
         std::nullopt, Kind::notRegular},
        {"/proc file not asked for", link("/proc/self/stat"), {.maxBytes = 4096}, std::nullopt, Kind::notRegular},
        {"dangling link", link("/nonexistent/target"), {.maxBytes = kCap}, std::nullopt, Kind::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "file";
        if (c.make)
            c.make(path);
        auto read = readWholeFile(path, c.options);
        if (c.contents) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, *c.contents);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind, c.kind) << read.error().message();
        }
    }
}

TEST(WholeFile, LinksAreFollowedUnlessTheCallerSaysNot)
{
    TempDir dir;
    writeFile(dir / "target", "through the link");
    fs::create_symlink(dir / "target", dir / "link");

    EXPECT_EQ(readWholeFile(dir / "link", {.maxBytes = 64}).value_or(""), "through the link");
    auto refused = readWholeFile(dir / "link", {.maxBytes = 64, .followLinks = false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::unopenable);
    EXPECT_EQ(refused.error().error, ELOOP);

    // Relative to an open folder: the name is looked up in that folder, whatever the working one.
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    EXPECT_EQ(readWholeFileAt(folder.get(), "target", {.maxBytes = 64}).value_or(""), "through the link");
}

TEST(WholeFile, AFifoIsRefusedWithoutWaitingForAWriter)
{
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&] { return readWholeFile(fifo, {.maxBytes = kCap}); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Free the blocked open so the test can end, and fail.
        UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
        ADD_FAILURE() << "the read waited for a writer";
    }
    auto read = reading.get();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Kind::notRegular);
}

TEST(WholeFile, PseudoFilesAreReadToTheirEndWithinTheCap)
{
    auto stat = readWholeFile("/proc/self/stat", {.maxBytes = 4096, .pseudoFile = true});
    ASSERT_TRUE(stat) << stat.error().message();
    EXPECT_EQ(stat->rfind(std::to_string(::getpid()) + " (", 0), 0u) << *stat;

    // stat(2) calls the file empty: the cap is checked on what the read gives.
    auto capped = readWholeFile("/proc/self/stat", {.maxBytes = 8, .pseudoFile = true});
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, Kind::tooLarge);
}

TEST(WholeFile, TheProcFilesOfAProcessThatEndedAreAnErrorNotACrash)
{
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte;
        (void)::read(gate[0], &byte, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    UniqueFd writeEnd(gate[1]);
    const std::string folderPath = "/proc/" + std::to_string(child);
    const FileReadOptions options{.maxBytes = 1 << 20, .pseudoFile = true};
    // Taken while the process lives: its folder, and the file itself, which is opened again
    // through /proc/self/fd after the process has gone, so the read (not the open) meets its end.
    UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd stat(::open((folderPath + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder && stat);
    ASSERT_TRUE(readWholeFileAt(folder.get(), "stat", options));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const struct {
        const char* name;
        Expected<std::string, FileReadError> read;
        Kind kind;
    } cases[] = {
        {"by its path", readWholeFile(folderPath + "/stat", options), Kind::missing},
        {"in its folder held open", readWholeFileAt(folder.get(), "stat", options), Kind::missing},
        {"opened while it lived", readWholeFile("/proc/self/fd/" + std::to_string(stat.get()), options),
         Kind::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.read) << *c.read;
        EXPECT_EQ(c.read.error().kind, c.kind) << c.read.error().message();
    }
}

} // namespace
} // namespace tarnwick::platform
