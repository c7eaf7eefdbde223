// Crash reports stay local: fatal signals reported at the next start and dated at the crash, one
// event per main-thread hang with the blocking frame, only the newest reports kept, captured
// errors in the log (not in reports), the filter, and no home path anywhere.
#include "platform/crash/CrashClient.h"
#include "platform/foundation/Date.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/log/LogStore.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>

namespace tarnwick::platform::crash {

// Blocks the calling (main) thread until a report has been made, however long the watchdog takes
// on a busy machine (at most 20 s); exported so the hang report can name it.
__attribute__((noinline)) void blockMainThreadForTest(const std::atomic<int>& reports)
{
    for (int i = 0; i < 2000 && reports == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    asm volatile("" ::: "memory");
}

namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::json> readReports(const fs::path& folder)
{
    std::vector<nlohmann::json> out;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json")
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        out.push_back(nlohmann::json::parse(testing::readFile(f)));
    return out;
}

bool anyFunctionContains(const nlohmann::json& report, const std::string& text)
{
    for (const auto& frame : report["exception"]["values"][0]["stacktrace"]["frames"])
        if (frame.contains("function") && frame["function"].get<std::string>().find(text) != std::string::npos)
            return true;
    return false;
}

// Whether the watchdog thread waits for work: blocked on a wait without a time limit, which only
// work arriving ends (read from /proc; false while it runs, sleeps for a time or is not there).
bool watchdogWaitsForWork()
{
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        if (testing::readFile(it->path() / "comm") != "tw-hang-watch\n")
            continue;
        std::istringstream call(testing::readFile(it->path() / "syscall"));
        std::string number, word, operation, value, timeout;
        return call >> number >> word >> operation >> value >> timeout && number == std::to_string(SYS_futex)
               && timeout == "0x0";
    }
    return false;
}

class CrashClientTest : public ::testing::Test {
protected:
    void TearDown() override { CrashClient::close(); }
    testing::TempDir home_{"tarnwick-crash"};
    testing::ScopedEnv homeEnv_{"HOME", home_.path().string()};
    fs::path reports() const { return home_.path() / "Library/Logs/Tarnwick/CrashReports"; }

    // Runs the child with `mode` in this test's HOME; the child lies inside HOME, so its frames
    // name a path under the home folder.
    ProcessResult runChild(const std::string& mode, std::optional<std::chrono::seconds> timeLimit = std::nullopt)
    {
        const fs::path child = home_.path() / "bin/crash_child";
        if (!fs::exists(child)) {
            fs::create_directories(child.parent_path());
            fs::copy_file(testing::buildDir() / CRASH_CHILD, child);
        }
        ProcessRequest request;
        request.program = child;
        request.args = {mode};
        request.environment["HOME"] = home_.path().string();
        if (timeLimit)
            request.timeLimit = *timeLimit;
        return ProcessRunner().run(request);
    }
};

double secondsNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(CrashClientTest, SegfaultingChildIsReportedAtItsNextStartWithoutHomePaths)
{
    const double beforeCrash = secondsNow();
    EXPECT_EQ(runChild("segv").terminationSignal, SIGSEGV);
    const double afterCrash = secondsNow();
    EXPECT_TRUE(readReports(reports()).empty()) << "nothing is reported before the next start";

    ASSERT_TRUE(runChild("start").succeeded());
    const auto all = readReports(reports());
    ASSERT_EQ(all.size(), 1u);
    const auto& report = all[0];
    EXPECT_EQ(report["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(report["level"], "fatal");
    // Dated when the child crashed, not when the next start wrote the report.
    EXPECT_GE(report["timestamp"].get<double>(), beforeCrash - 0.001);
    EXPECT_LE(report["timestamp"].get<double>(), afterCrash + 0.001);
    EXPECT_TRUE(anyFunctionContains(report, "crashfixture::writeThroughNull(int volatile*)")) << report.dump(2);
    EXPECT_EQ(report.dump().find(home_.path().string()), std::string::npos) << report.dump(2);
    EXPECT_NE(report.dump().find("~/bin/crash_child"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(reports())) {
        if (entry.path().extension() == ".json") {
            EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
    }

    // Starts without a crash write nothing.
    ASSERT_TRUE(runChild("start").succeeded());
    ASSERT_TRUE(runChild("start").succeeded());
    EXPECT_EQ(readReports(reports()).size(), 1u);
}

// A process can crash because it ran out of descriptors (GLib aborts when it cannot make one):
// the report still holds the frames and the memory map that names them.
TEST_F(CrashClientTest, ACrashWithNoDescriptorLeftIsReportedInFull)
{
    const struct {
        const char* mode;
        int signal;
        const char* type;
    } cases[] = {
        {"trap-without-descriptors", SIGTRAP, "SIGTRAP"},
        {"abort-without-descriptors", SIGABRT, "SIGABRT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        fs::remove_all(reports());
        EXPECT_EQ(runChild(c.mode).terminationSignal, c.signal);
        ASSERT_TRUE(runChild("start").succeeded());
        const auto all = readReports(reports());
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0]["exception"]["values"][0]["type"], c.type);
        EXPECT_TRUE(anyFunctionContains(all[0], "crashfixture::raiseWithNoDescriptorLeft(int)")) << all[0].dump(2);
    }
}

TEST_F(CrashClientTest, OnlyTheNewestTwentyReportsAreKept)
{
    // 22 reports of older crashes, then a real one: the three oldest go.
    fs::create_directories(reports());
    for (int i = 0; i < 22; ++i)
        testing::writeFile(reports() / (std::to_string(1'600'000'000 + i) + "-OLD" + std::to_string(i) + ".json"),
                           R"({"event_id":"OLD)" + std::to_string(i) + R"("})");
    EXPECT_EQ(runChild("segv").terminationSignal, SIGSEGV);
    ASSERT_TRUE(runChild("start").succeeded());

    const auto files = CrashClient::reportFiles();
    ASSERT_EQ(files.size(), 20u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fs::exists(reports() / (std::to_string(1'600'000'000 + i) + "-OLD" + std::to_string(i) + ".json")));
    }
    EXPECT_EQ(nlohmann::json::parse(testing::readFile(files.back()))["exception"]["values"][0]["type"], "SIGSEGV")
        << "the crash is the newest report";
}

// Only a regular file is a record of a crash or a report: a FIFO, a folder or a link to a device
// another program left at the record's name is neither read (a start would wait on it for ever,
// or read without end) nor written, removed or replaced; a folder among the reports is not pruned.
TEST_F(CrashClientTest, WhatIsNoFileIsNeitherReadNorRemoved)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        fs::file_type type;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(reports());
        fs::create_directories(reports());
        const fs::path pending = reports() / ".pending-crash";
        c.plant(pending);
        fs::create_directory(reports() / "1500000000-FOLDER.json");
        for (int i = 0; i < 22; ++i)
            testing::writeFile(reports() / (std::to_string(1'600'000'000 + i) + "-OLD.json"), "{}");
        const auto started = runChild("start", std::chrono::seconds(30));
        EXPECT_TRUE(started.succeeded()) << (started.timedOut ? "waited on the record" : started.err);
        EXPECT_EQ(fs::symlink_status(pending).type(), c.type) << "left where it was";
        EXPECT_TRUE(fs::is_directory(reports() / "1500000000-FOLDER.json"));
        EXPECT_EQ(CrashClient::reportFiles().size(), 20u) << "the regular reports are pruned as before";
    }
}

// The main thread stops answering its queue for longer than the hang timeout: one report naming
// the blocking frame, whether the block is a task of the queue or work arrives while it lasts. A
// task that keeps the queue running in a nested loop is no hang, however long it takes.
TEST_F(CrashClientTest, BlockedMainThreadGivesOneHangEventWithTheBlockingFrame)
{
    struct Case {
        const char* name;
        std::function<void(MainQueue&, const std::atomic<int>& reports)> run;
        std::size_t reports;
    };
    const Case cases[] = {
        {"a task of the queue blocks",
         [](MainQueue& queue, const std::atomic<int>& reports) {
             bool done = false;
             queue.post([&] {
                 blockMainThreadForTest(reports);
                 done = true;
             });
             queue.runUntil([&] { return done; }, std::chrono::seconds(30));
         },
         1},
        {"work arrives while the main thread is blocked",
         [](MainQueue& queue, const std::atomic<int>& reports) {
             std::thread poster([&] { queue.post([] {}); });
             blockMainThreadForTest(reports);
             poster.join();
         },
         1},
        // Past four hang timeouts and until the watchdog waits for work again: it pinged while
        // the task began, the nested loop answered, and nothing is left to judge a hang by.
        {"a task runs a nested loop",
         [](MainQueue& queue, const std::atomic<int>&) {
             bool done = false, settled = false;
             queue.post([&] {
                 const auto began = std::chrono::steady_clock::now();
                 settled = queue.runUntil(
                     [&] {
                         return std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(400)
                                && watchdogWaitsForWork();
                     },
                     std::chrono::seconds(20));
                 done = true;
             });
             queue.runUntil([&] { return done; }, std::chrono::seconds(30));
             EXPECT_TRUE(settled) << "the watchdog never came back to waiting for work";
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = home_.path() / c.name;
        std::atomic<int> filtered = 0;
        CrashClient::start([&](Options& options) {
            options.appHangTimeout = std::chrono::milliseconds(100);
            options.installSignalHandlers = false;
            options.mainQueue = &MainQueue::shared();
            options.reportsDirectory = folder;
            options.beforeSend = [&](Event e) -> std::optional<Event> {
                ++filtered;
                return e;
            };
        });
        auto& queue = MainQueue::shared();
        c.run(queue, filtered);
        if (c.reports > 0)
            EXPECT_TRUE(queue.runUntil([&] { return filtered > 0; }, std::chrono::seconds(10)));
        CrashClient::close();

        const auto all = readReports(folder);
        ASSERT_EQ(all.size(), c.reports);
        EXPECT_EQ(filtered, static_cast<int>(c.reports));
        if (c.reports == 0)
            continue;
        EXPECT_EQ(all[0]["exception"]["values"][0]["type"], kAppHangingType);
        EXPECT_TRUE(anyFunctionContains(all[0], "blockMainThreadForTest")) << all[0].dump(2);
    }
}

// An idle main thread is never woken: once the watchdog has come to wait for work nothing has
// been posted to the queue, and nothing can be until work arrives. Work that then blocks is
// reported.
TEST_F(CrashClientTest, IdleMainThreadIsNeverPingedAndWorkArmsTheWatchdog)
{
    MainQueue queue;
    std::atomic<int> posts = 0;
    queue.setWakeHandler([&] { ++posts; });
    std::atomic<int> filtered = 0;
    CrashClient::start([&](Options& options) {
        options.appHangTimeout = std::chrono::milliseconds(20);
        options.installSignalHandlers = false;
        options.mainQueue = &queue;
        options.beforeSend = [&](Event e) -> std::optional<Event> {
            ++filtered;
            return e;
        };
    });
    ASSERT_TRUE(queue.runUntil([] { return watchdogWaitsForWork(); }, std::chrono::seconds(20)))
        << "the watchdog never waited for work";
    EXPECT_EQ(posts, 0);

    queue.post([&] { blockMainThreadForTest(filtered); });
    EXPECT_TRUE(queue.runUntil([&] { return filtered > 0; }, std::chrono::seconds(10)));
    CrashClient::close();
    const auto all = readReports(reports());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(anyFunctionContains(all[0], "blockMainThreadForTest")) << all[0].dump(2);
}

TEST_F(CrashClientTest, CapturedErrorsGoToTheLogThroughTheFilterAndWriteNoReport)
{
    const auto started = std::chrono::system_clock::now();
    int seen = 0;
    auto filter = [&](Event e) -> std::optional<Event> {
        ++seen;
        if (e.exceptions->front().type == "Dropped")
            return std::nullopt;
        return e;
    };
    // One error before the start, delivered by it, and two after.
    CrashClient::captureError("EarlyError", "before the start");
    CrashClient::start([&](Options& options) {
        options.enableAppHangTracking = false;
        options.installSignalHandlers = false;
        options.beforeSend = filter;
    });
    CrashClient::captureError("Dropped", "never logged");
    CrashClient::captureError("UpdaterError", "Cannot read " + home_.path().string() + "/feed.xml");
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(readReports(reports()).empty()) << "a captured error is no crash";

    std::vector<std::string> logged;
    for (const auto& entry : LogStore(LogScope::currentProcess).entries(started))
        if (entry.category == "CrashReporter" && entry.message.rfind("Captured error", 0) == 0)
            logged.push_back(entry.message);
    EXPECT_EQ(logged, (std::vector<std::string>{"Captured error EarlyError: before the start",
                                                "Captured error UpdaterError: Cannot read ~/feed.xml"}));
}

TEST(CrashDsn, FormTable)
{
    struct Case {
        const char* dsn;
        bool valid;
    };
    const Case cases[] = {
        {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4506", true},
        {"http://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4506", false},
        {"https://0123456789ABCDEF0123456789abcdef@o1.ingest.example.io/4506", false},
        {"https://0123456789abcdef@o1.ingest.example.io/4506", false},
        {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/project", false},
        {"https://0123456789abcdef0123456789abcdef@/4506", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidDsn(c.dsn), c.valid) << c.dsn;
}

} // namespace
} // namespace tarnwick::platform::crash

namespace tarnwick::platform::crash {
namespace {

// A stored event's time is read back as written; one past the clock's range marks the event as
// damaged rather than reaching the clock's ticks.
TEST(CrashEvent, TimestampsPastTheClocksRangeAreRefused)
{
    Event event;
    event.eventID = "e1";
    event.level = "fatal";
    event.environment = "production";
    event.timestamp = dateFromUnixSeconds(1.7e9);
    nlohmann::json stored = event.toJson();
    auto read = Event::fromJson(stored);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->timestamp, event.timestamp);
    for (double timestamp : {1e300, -1e19, 9.3e9}) {
        SCOPED_TRACE(timestamp);
        stored["timestamp"] = timestamp;
        EXPECT_FALSE(Event::fromJson(stored));
    }
}

} // namespace
} // namespace tarnwick::platform::crash
