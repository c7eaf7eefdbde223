#include "LogTestSupport.h"

#include "platform/log/Logger.h"

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace tarnwick::platform;
using tarnwick::testing::LogTest;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

namespace {

using LogStoreTest = LogTest;

std::vector<std::string> messagesOf(const std::vector<LogEntry>& entries)
{
    std::vector<std::string> messages;
    for (const auto& entry : entries)
        messages.push_back(entry.message);
    return messages;
}

TEST_F(LogStoreTest, ReadsTheEntriesOfATimeRangeFromEveryDayFileOldestFirst)
{
    Logger log("Range", LogPrivacy::publicValues);
    const auto t0 = clock->wallNow(); // 23:59:59 of the first day
    log.info("before");
    clock->advance(500ms);
    log.info("start a");
    log.info("start b"); // same time: kept in the order written
    clock->advance(1s); // next day, next file
    log.info("end");
    clock->advance(1ms);
    log.info("after");

    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(paths::logsDir()), {}), 2);
    auto inRange = LogStore().entries(t0 + 500ms, t0 + 1500ms);
    EXPECT_EQ(messagesOf(inRange), (std::vector<std::string>{"start a", "start b", "end"}));
    EXPECT_EQ(messagesOf(LogStore().entries(t0 + 1s)), (std::vector<std::string>{"end", "after"}));
    EXPECT_TRUE(LogStore().entries(t0 + 1h, t0 + 2h).empty());
}

TEST_F(LogStoreTest, ScopeAndSubsystemSelectEntries)
{
    Logger("Mine").notice("mine");
    Logger("com.ovrin.Tarnwick.FocusIntents", "Focus").notice("focus");
    auto other = LogEntry{clock->wallNow(), LogLevel::error, "com.ovrin.tarnwick", "Dock", "other process",
                          static_cast<int>(::getpid()) + 1, "TarnwickCLI"};
    LogStore::append(other);

    EXPECT_EQ(messagesOf(allEntries(LogScope::system)), (std::vector<std::string>{"mine", "focus", "other process"}));
    EXPECT_EQ(messagesOf(allEntries(LogScope::currentProcess)), (std::vector<std::string>{"mine", "focus"}));
    auto focusOnly = LogStore().entries(WallTime::min(), WallTime::max(), {"com.ovrin.Tarnwick.FocusIntents"});
    EXPECT_EQ(messagesOf(focusOnly), (std::vector<std::string>{"focus"}));
}

TEST_F(LogStoreTest, LinesThatAreNotEntriesAreSkipped)
{
    Logger("Store").notice("good");
    auto file = std::filesystem::directory_iterator(paths::logsDir())->path();
    auto text = readFile(file);
    writeFile(file, "not json\n{\"time\":\"yesterday\"}\n" + text + "{\"truncated\":\n");
    EXPECT_EQ(messagesOf(allEntries()), (std::vector<std::string>{"good"}));
}

// The most memory the process has held since it started, in bytes.
std::uint64_t peakResidentBytes()
{
    std::istringstream in(readFile("/proc/self/status"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A day file that lost its line feeds (or never had them) is read past, not gathered whole, as
// Export Logs reads it: the entries around an overlong line still read, and the reader's memory
// stays near one line's cap however long the line is.
TEST_F(LogStoreTest, ALineLongerThanTheCapIsSkippedInLittleMemory)
{
    Logger("Store").notice("before");
    auto file = std::filesystem::directory_iterator(paths::logsDir())->path();
    const std::string before = readFile(file);
    Logger("Store").notice("after");
    const std::string after = readFile(file).substr(before.size());
    constexpr std::size_t kEndless = std::size_t(96) << 20;
    {
        const std::string chunk(std::size_t(1) << 20, '{');
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << before << chunk << chunk << "\n" << after;
        for (std::size_t written = 0; written < kEndless; written += chunk.size())
            out << chunk;
    }
    // Measured in a process of its own, whose peak starts where this one is now.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto start = peakResidentBytes();
        const auto entries = allEntries();
        const auto grown = (peakResidentBytes() - start) >> 20;
        ::_exit(messagesOf(entries) != std::vector<std::string>{"before", "after"} ? 255 : int(std::min<std::uint64_t>(grown, 250)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 255) << "the entries around the long lines were not read";
    EXPECT_LT(WEXITSTATUS(status), 16) << "reading a day file with a line of 96 MiB grew the reader by "
                                       << WEXITSTATUS(status) << " MiB";
}

TEST_F(LogStoreTest, MissingFolderHoldsNothingAndAnUnreadableOneIsAnError)
{
    EXPECT_TRUE(allEntries().empty());
    writeFile(home / "not-a-folder", "x");
    EXPECT_THROW(LogStore(LogScope::system, home / "not-a-folder").entries(WallTime::min()), LogStoreError);
}

TEST_F(LogStoreTest, ManyThreadsWriteWholeLines)
{
    constexpr int kThreads = 8, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            Logger log("Thread" + std::to_string(t), LogPrivacy::publicValues);
            for (int i = 0; i < kEach; ++i)
                log.info("{} {}", i, std::string(300, 'x'));
        });
    }
    for (auto& thread : threads)
        thread.join();

    auto entries = allEntries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kEach));
    std::map<std::string, int> next;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.message, std::to_string(next[entry.category]++) + " " + std::string(300, 'x'));
    }
}

TEST_F(LogStoreTest, ManyProcessesAppendToTheSameDayFileWithoutMixingLines)
{
    constexpr int kChildren = 4, kEach = 100;
    const std::string big(6000, 'y'); // longer than an atomic pipe write
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Logger log("Child", LogPrivacy::publicValues);
            for (int i = 0; i < kEach; ++i)
                log.info("{}", big);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto entries = allEntries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kChildren * kEach));
    for (const auto& entry : entries)
        EXPECT_EQ(entry.message, big);
    EXPECT_TRUE(allEntries(LogScope::currentProcess).empty());
}

TEST_F(LogStoreTest, FollowsAChangedHomeAndARemovedFile)
{
    Logger log("Home");
    log.notice("first home");
    tarnwick::testing::TempDir secondHome("tarnwick-log-2");
    {
        tarnwick::testing::ScopedEnv env("HOME", secondHome.path().string());
        log.notice("second home");
        EXPECT_EQ(messagesOf(allEntries()), (std::vector<std::string>{"second home"}));
    }
    std::filesystem::remove_all(paths::logsDir());
    log.notice("after removal");
    EXPECT_EQ(messagesOf(allEntries()), (std::vector<std::string>{"after removal"}));
}

// What another program leaves where the day's file goes is never waited on, written into or
// replaced: the entries go to standard error instead (whole lines, as the file would hold them),
// and to the file again once a file can be there.
TEST_F(LogStoreTest, ADayFileThatIsNoFileSendsTheEntriesToStandardError)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
    };
    const Case cases[] = {
        {"a FIFO nobody reads", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }},
        {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"a link to a file elsewhere", [this](const auto& p) {
             writeFile(home / "elsewhere", "");
             std::filesystem::create_symlink(home / "elsewhere", p);
         }},
    };
    Logger log("Planted", LogPrivacy::publicValues);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = paths::logsDir() / "2024-05-01.jsonl";
        std::filesystem::remove_all(paths::logsDir());
        std::filesystem::create_directories(paths::logsDir());
        c.plant(file);
        const auto planted = std::filesystem::symlink_status(file).type();

        tarnwick::testing::TempDir captured("tarnwick-log-stderr");
        const auto errFile = captured / "stderr";
        fflush(stderr);
        const int savedErr = ::dup(STDERR_FILENO);
        const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(errFd, STDERR_FILENO);
        ::close(errFd);
        auto logging = std::async(std::launch::async, [&] { log.notice("{} planted", std::string(c.name)); });
        const bool finished = logging.wait_for(20s) == std::future_status::ready;
        // A reader frees a writer waiting on the FIFO, so the test ends.
        const int reader = finished ? -1 : ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        logging.wait();
        if (reader >= 0)
            ::close(reader);
        ::dup2(savedErr, STDERR_FILENO);
        ::close(savedErr);
        ASSERT_TRUE(finished) << "the entry waited on the file";

        const auto lines = readFile(errFile);
        EXPECT_NE(lines.find(R"("category":"Planted")"), std::string::npos) << lines;
        EXPECT_NE(lines.find(std::string(c.name) + " planted\"}\n"), std::string::npos) << lines;
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), planted) << "left where it was";
        if (planted == std::filesystem::file_type::symlink)
            EXPECT_EQ(readFile(home / "elsewhere"), "") << "nothing written through the link";

        std::filesystem::remove(file);
        log.notice("a file again");
        EXPECT_EQ(messagesOf(allEntries()), (std::vector<std::string>{"a file again"}));
    }
}

TEST(LogStoreCoding, EntriesRoundTripThroughTheirJsonLine)
{
    const LogEntry entry{LogStore::WallTime(std::chrono::nanoseconds(1714552200123456789)),
                         static_cast<LogLevel>(9),
                         "com.ovrin.tarnwick",
                         "Coding",
                         "line one\nline \"two\" ✅",
                         4242,
                         "Tarnwick"};
    auto line = LogStore::encode(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("\"time\":\"2024-05-01T08:30:00.123456789Z\""), std::string::npos);
    EXPECT_NE(line.find("\"level\":\"level(9)\""), std::string::npos);
    EXPECT_EQ(LogStore::decode(line), entry);
}

TEST(LogStoreCoding, TextThatIsNotUtf8IsStoredWithReplacementCharacters)
{
    LogEntry entry{{}, LogLevel::info, "s", "c", std::string("bad \xff byte"), 1, "p"};
    auto decoded = LogStore::decode(LogStore::encode(entry));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->message, "bad \xEF\xBF\xBD byte");
}

TEST(LogStoreCoding, DecodeRejectsIncompleteOrMistypedEntries)
{
    const std::string valid = R"({"time":"2024-05-01T08:30:00.250Z","level":"info","subsystem":"s","category":"c","pid":1,"process":"p","message":"m"})";
    ASSERT_TRUE(LogStore::decode(valid));
    EXPECT_EQ(LogStore::decode(valid)->date, LogStore::WallTime(std::chrono::milliseconds(1714552200250)));
    const std::vector<std::pair<std::string, std::string>> corruptions{
        {"\"pid\":1", "\"pid\":\"1\""},
        {"\"level\":\"info\"", "\"level\":\"loud\""},
        {"\"time\":\"2024-05-01T08:30:00.250Z\"", "\"time\":\"2024-05-01 08:30:00\""},
        {"\"time\":\"2024-05-01T08:30:00.250Z\"", "\"time\":\"2024-13-01T08:30:00Z\""},
        {",\"message\":\"m\"", ""},
    };
    for (const auto& [from, to] : corruptions) {
        auto line = valid;
        line.replace(line.find(from), from.size(), to);
        EXPECT_FALSE(LogStore::decode(line)) << line;
    }
    EXPECT_FALSE(LogStore::decode("[]"));
}

// Lines close to the stored form but not quite it, and runs of stamps that share their minute:
// one file read back, and each line decoded alone, give what a JSON reader of the line gives.
TEST_F(LogStoreTest, LinesNearTheStoredFormReadAsJson)
{
    using namespace std::chrono;
    const auto line = [](std::string time, std::string pid, std::string message, std::string after = "") {
        return R"({"time":")" + time + R"x(","level":"level(12)","subsystem":"s","category":"c","pid":)x" + pid +
               R"(,"process":"p","message":")" + message + "\"}" + after;
    };
    const WallTime minute = WallTime(sys_days{2024y / May / 1} + 8h + 30min);
    struct Case {
        std::string line;
        std::optional<WallTime> date; // none: not an entry
        int pid = 7;
        std::string message;
    };
    const std::vector<Case> cases{
        {line("2024-05-01T08:30:00.000000001Z", "7", "a"), minute + 1ns, 7, "a"},
        {line("2024-05-01T08:30:59.500000000Z", "7", "b"), minute + 59s + 500ms, 7, "b"},
        {line("2024-05-01T08:30:60.000000000Z", "7", "leap"), minute + 60s, 7, "leap"},
        {line("2024-05-01T08:30:61.000000000Z", "7", "x"), std::nullopt},
        {line("2024-05-01T08:30:6x.000000000Z", "7", "x"), std::nullopt},
        {line("2024-05-01T08:30:01.00000000xZ", "7", "x"), std::nullopt},
        {line("2024-05-01T08:31:02Z", "7", "short stamp"), minute + 62s, 7, "short stamp"},
        {line("2024-05-01T08:31:03.000000000Z", "-0", "minus zero"), minute + 63s, 0, "minus zero"},
        {line("2024-05-01T08:31:04.000000000Z", "-12", "negative"), minute + 64s, -12, "negative"},
        {line("2024-05-01T08:31:05.000000000Z", "01", "x"), std::nullopt},
        {line("2024-05-01T08:31:05.000000000Z", "1.0", "x"), std::nullopt},
        {line("2024-05-01T08:31:05.000000000Z", "1e2", "x"), std::nullopt},
        {line("2024-05-01T08:31:06.000000000Z", "7", "del \x7f"), minute + 66s, 7, "del \x7f"},
        {line("2024-05-01T08:31:07.000000000Z", "7", "spaces after", " \t\r"), minute + 67s, 7, "spaces after"},
        {line("2024-05-01T08:31:08.000000000Z", "7", "x", " x"), std::nullopt},
        {line("2024-05-01T08:31:09.000000000Z", "7", R"(\u0041\/)"), minute + 69s, 7, "A/"},
        {line("2024-05-01T08:31:10.000000000Z", "7", "é"), minute + 70s, 7, "é"},
        {line("2024-05-01T08:31:11.000000000Z", "7", "\xc3"), std::nullopt},
        {line("2024-05-01T08:31:12.000000000Z", "7", "tab\t"), std::nullopt},
    };
    std::string file;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        file += c.line + "\n";
        auto decoded = LogStore::decode(c.line);
        ASSERT_EQ(decoded.has_value(), c.date.has_value()) << c.line;
        if (!c.date)
            continue;
        EXPECT_EQ(decoded->date, *c.date) << c.line;
        EXPECT_EQ(decoded->pid, c.pid) << c.line;
        EXPECT_EQ(decoded->message, c.message) << c.line;
        EXPECT_EQ(decoded->level, static_cast<LogLevel>(12)) << c.line;
        expected.push_back(c.message);
    }
    // The last line is cut short, as one being written.
    file += line("2024-05-01T08:31:13.000000000Z", "7", "cut").substr(0, 40);
    std::filesystem::create_directories(paths::logsDir());
    writeFile(paths::logsDir() / "2024-05-01.jsonl", file);
    const auto read = LogStore().entries(minute, minute + 1h);
    EXPECT_EQ(messagesOf(read), expected);
    for (const auto& entry : read)
        EXPECT_EQ(entry, LogStore::decode(LogStore::encode(entry)));
}

TEST(LogLevelNames, NamesAndTheirReverse)
{
    const std::vector<std::pair<int, std::string>> cases{
        {0, "undefined"}, {1, "debug"}, {2, "info"}, {3, "notice"}, {4, "error"}, {5, "fault"}, {9, "level(9)"}};
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(logLevelName(static_cast<LogLevel>(value)), name);
        EXPECT_EQ(parseLogLevel(name), static_cast<LogLevel>(value));
    }
    EXPECT_EQ(parseLogLevel("level()"), std::nullopt);
    EXPECT_EQ(parseLogLevel("Info"), std::nullopt);
}

} // namespace
