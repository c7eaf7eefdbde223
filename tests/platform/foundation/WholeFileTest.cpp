// Reading whole files: what is read, what is refused without blocking, and that every failure
// comes back as a value.
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The files of a process's own folder, read as the workspace reads them for every application
// that starts: its files, and nothing a link or a longer path leads to that is no such file.
TEST(WholeFile, AProcessFileIsOneOfItsFolderAndNeverWhatALinkLeadsTo)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeEnds[0]);
    UniqueFd writeEnd(pipeEnds[1]);
    const pid_t self = ::getpid();
    auto stat = readProcessFile(self, "stat");
    ASSERT_TRUE(stat) << stat.error().message();
    EXPECT_EQ(stat->rfind(std::to_string(self) + " (", 0), 0u) << *stat;
    auto environment = readProcessFile(self, "environ");
    ASSERT_TRUE(environment) << environment.error().message();
    EXPECT_NE(environment->find("PATH="), std::string::npos);

    const struct {
        std::string name;
        Kind kind;
    } refused[] = {
        {"exe", Kind::unopenable},                                   // a link: never the executable's bytes
        {"fd", Kind::notRegular},                                    // a folder
        {"fd/" + std::to_string(readEnd.get()), Kind::notRegular},   // a pipe, not waited on
        {"no-such-file", Kind::missing},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto read = readProcessFile(self, c.name);
        ASSERT_FALSE(read) << read->size() << " bytes";
        EXPECT_EQ(read.error().kind, c.kind) << read.error().message();
    }
}

// A regular file that grows while it is read, made certain rather than raced: a child process
// reads it under ptrace, stopped at every system call, and before each read of that file the test
// appends `step` bytes, until the file holds `grownTo`.
struct GrowingRead {
    bool ok = false;
    Kind kind = Kind::unreadable;
    std::size_t bytes = 0;  // what the read gave, when ok
    int reads = 0;          // reads of the file the test grew it before
    std::string refused;    // why the child could not be traced; empty when it could
};

GrowingRead readWhileItGrows(const fs::path& file, std::size_t cap, std::size_t step, std::size_t grownTo)
{
    struct Answer {
        int ok, kind, error;
        std::size_t bytes;
    };
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return {.refused = std::strerror(errno)};
    const pid_t child = ::fork();
    if (child < 0)
        return {.refused = std::strerror(errno)};
    if (child == 0) {
        ::close(channel[0]);
        Answer answer{};
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            answer.error = errno;
        } else {
            ::raise(SIGSTOP);
            const auto read = readWholeFile(file, {.maxBytes = cap});
            answer.ok = read.has_value();
            answer.kind = read ? 0 : static_cast<int>(read.error().kind);
            answer.bytes = read ? read->size() : 0;
        }
        [[maybe_unused]] auto written = ::write(channel[1], &answer, sizeof answer);
        ::_exit(0);
    }
    ::close(channel[1]);
    UniqueFd answers(channel[0]);
    // However the test ends, the child does not outlive it.
    struct Reap {
        pid_t pid;
        bool reaped = false;
        ~Reap()
        {
            if (!reaped) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reap{child};

    GrowingRead result;
    int status = 0;
    bool traced = false;
    for (;;) {
        if (::waitpid(child, &status, 0) != child)
            return {.refused = std::strerror(errno)};
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            reap.reaped = true;
            break;
        }
        int deliver = 0;
        if (!traced) {
            // The child's own SIGSTOP: from here every system call stops it.
            traced = true;
            ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info call{};
            const bool entry = ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) > 0
                            && call.op == PTRACE_SYSCALL_INFO_ENTRY;
            const bool aRead = entry
                            && (call.entry.nr == SYS_read || call.entry.nr == SYS_pread64 || call.entry.nr == SYS_readv
                                || call.entry.nr == SYS_preadv);
            std::error_code ec;
            if (aRead
                && fs::equivalent(fs::read_symlink("/proc/" + std::to_string(child) + "/fd/"
                                                       + std::to_string(call.entry.args[0]),
                                                   ec),
                                  file, ec)) {
                ++result.reads;
                const auto size = fs::file_size(file);
                if (size < grownTo)
                    fs::resize_file(file, std::min(grownTo, size + step));
            }
        } else {
            deliver = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    Answer answer{};
    if (::read(answers.get(), &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
        return {.refused = "the child gave no answer"};
    if (answer.error != 0)
        return {.refused = std::string("ptrace: ") + std::strerror(answer.error)};
    result.ok = answer.ok != 0;
    result.kind = static_cast<Kind>(answer.kind);
    result.bytes = answer.bytes;
    return result;
}

TEST(WholeFile, AFileThatGrowsWhileReadIsHeldToTheCap)
{
    constexpr std::size_t kGrowingCap = 64 << 10, kStep = 16 << 10;
    const struct {
        const char* name;
        std::size_t grownTo;
        bool ok;
    } cases[] = {
        {"to the cap: every byte that came is read", kGrowingCap, true},
        {"past the cap: too large", 2 * kGrowingCap, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "growing";
        writeFile(path, std::string(1024, 'x'));
        const auto read = readWhileItGrows(path, kGrowingCap, kStep, c.grownTo);
        if (!read.refused.empty())
            GTEST_SKIP() << "cannot trace a child here: " << read.refused;
        EXPECT_GT(read.reads, 1) << "the file grew between reads";
        if (c.ok) {
            EXPECT_TRUE(read.ok) << static_cast<int>(read.kind);
            EXPECT_EQ(read.bytes, c.grownTo);
        } else {
            EXPECT_GT(fs::file_size(path), kGrowingCap);
            EXPECT_FALSE(read.ok) << read.bytes << " bytes read";
            EXPECT_EQ(read.kind, Kind::tooLarge);
        }
    }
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
