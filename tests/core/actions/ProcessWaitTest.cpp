// The launcher's wait for a starter process (real processes, virtual clock), its timed hops to the
// main thread, and the signpost intervals both leave in the log.
#include "core/actions/ActionErrors.h"
#include "core/actions/BrowserProfileLauncherLite.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/log/Signposter.h"
#include "tests/core/actions/LogLines.h"
#include "tests/services/support/Await.h"
#include "tests/support/TempDir.h"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <csignal>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace std::chrono_literals;
using tarnwick::testing::countLinesStartingWith;
using tarnwick::testing::hasLine;
using tarnwick::testing::hasLineStartingWith;
using tarnwick::testing::logMessages;

namespace {

constexpr const char* kCategory = "BrowserProfileLauncherLite";

class ProcessWait : public ::testing::Test {
protected:
    ProcessWait() : home_("tarnwick-wait"), env_("HOME", home_.path().string()) {}

    std::vector<std::string> lines() const { return logMessages(kCategory); }

    // Runs the wait on the pool; the test thread keeps the clock and the main queue turning.
    std::optional<int> wait(BrowserProfileLauncherLite::ChildProgram program, double limit,
                            std::function<void()> whileWaiting = {})
    {
        std::promise<std::optional<int>> promise;
        auto future = promise.get_future();
        asio::co_spawn(platform::poolExecutor(), launcher_.runProcessAndWait(std::move(program), limit),
                       [&promise](std::exception_ptr e, std::optional<int> status) {
                           if (e)
                               promise.set_exception(e);
                           else
                               promise.set_value(status);
                       });
        while (future.wait_for(5ms) != std::future_status::ready)
            if (whileWaiting)
                whileWaiting();
        return future.get();
    }

    static std::optional<pid_t> startedPid(const std::vector<std::string>& lines)
    {
        const std::string prefix = "runProcessAndWait: process started with PID ";
        for (const auto& l : lines)
            if (l.starts_with(prefix))
                return std::stoi(l.substr(prefix.size()));
        return std::nullopt;
    }

    tarnwick::testing::TempDir home_;
    tarnwick::testing::ScopedEnv env_;
    std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
    BrowserProfileLauncherLite launcher_{std::nullopt, clock_};
};

TEST_F(ProcessWait, ExitStatusesAreReturnedNotRaised)
{
    for (int code : {0, 3}) {
        auto status = wait({"/bin/sh", {"-c", "exit " + std::to_string(code)}}, 5.0);
        EXPECT_EQ(status, code);
    }
    clock_->advance(10s); // the cancelled time-outs stay silent
    auto ls = lines();
    EXPECT_EQ(countLinesStartingWith(ls, "🔍 [HANG-DIAG] runProcessAndWait ENTER — isMainThread=false, timeout=5.000000s"),
              2u);
    EXPECT_TRUE(hasLineStartingWith(ls, "runProcessAndWait: process PID "));
    EXPECT_EQ(countLinesStartingWith(ls, "🔍 [HANG-DIAG] runProcessAndWait EXIT — "), 2u);
    EXPECT_EQ(countLinesStartingWith(ls, "runProcessAndWait: TIMEOUT"), 0u);
    std::size_t ends0 = 0, ends3 = 0;
    for (const auto& l : ls) {
        if (l.starts_with("signpost end runProcessAndWait ") && l.ends_with(": exited status=0"))
            ++ends0;
        if (l.starts_with("signpost end runProcessAndWait ") && l.ends_with(": exited status=3"))
            ++ends3;
    }
    EXPECT_EQ(ends0, 1u);
    EXPECT_EQ(ends3, 1u);
    EXPECT_EQ(clock_->pendingTimers(), 0u);
}

TEST_F(ProcessWait, AChildOutlivingItsLimitKeepsRunningAndIsReapedLater)
{
    bool advanced = false;
    auto status = wait({"/bin/sleep", {"600"}}, 10.0, [&] {
        if (!advanced && startedPid(lines())) {
            clock_->advance(10s);
            advanced = true;
        }
    });
    EXPECT_FALSE(status);
    auto ls = lines();
    auto pid = startedPid(ls);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(hasLine(ls, "runProcessAndWait: TIMEOUT after 10.000000s waiting for PID " + std::to_string(*pid) +
                                ". This may indicate a zombie process or lost termination handler."));
    EXPECT_TRUE(hasLineStartingWith(ls, "🔍 [HANG-DIAG] runProcessAndWait EXIT — "));
    // No signal was sent: it still runs.
    EXPECT_EQ(::kill(*pid, 0), 0);
    std::string procDir = "/proc/" + std::to_string(*pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    for (int i = 0; i < 2000 && std::filesystem::exists(procDir); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(std::filesystem::exists(procDir)) << "the ended child was not reaped";
    EXPECT_EQ(countLinesStartingWith(lines(), "runProcessAndWait: process PID "), 0u);
    EXPECT_EQ(countLinesStartingWith(lines(), "signpost end runProcessAndWait "), 1u);
}

TEST_F(ProcessWait, AMissingProgramFailsWithTheStartError)
{
    try {
        wait({"/nonexistent/starter", {}}, 10.0);
        FAIL() << "no error";
    } catch (const ProcessStartError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/starter"), std::string::npos);
    }
    auto ls = lines();
    EXPECT_TRUE(hasLineStartingWith(ls, "runProcessAndWait: process.run() failed: cannot run /nonexistent/starter"));
    EXPECT_TRUE(std::any_of(ls.begin(), ls.end(), [](const std::string& l) {
        return l.starts_with("signpost end runProcessAndWait ") && l.ends_with(": run failed");
    }));
    EXPECT_FALSE(hasLineStartingWith(ls, "🔍 [HANG-DIAG] runProcessAndWait EXIT"));
    EXPECT_EQ(clock_->pendingTimers(), 0u);
}

TEST_F(ProcessWait, AnExitRacingTheTimeOutResumesOnce)
{
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> resumed{0};
        std::atomic<bool> done{false};
        asio::co_spawn(platform::poolExecutor(), launcher_.runProcessAndWait({"/bin/true", {}}, 0.001),
                       [&](std::exception_ptr, std::optional<int>) {
                           ++resumed;
                           done = true;
                       });
        // The time-out comes due while the child is exiting.
        while (!done) {
            clock_->advance(1ms);
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(20ms);
        clock_->advance(1s);
        EXPECT_EQ(resumed.load(), 1) << round;
    }
    auto ls = lines();
    EXPECT_EQ(countLinesStartingWith(ls, "signpost end runProcessAndWait "), 20u);
    EXPECT_EQ(countLinesStartingWith(ls, "🔍 [HANG-DIAG] runProcessAndWait EXIT"), 20u);
}

// Memory just freed by this thread handed out again and filled with a pattern, so that a late
// read of it finds garbage rather than the old values (the allocator gives back the last chunks
// freed of each size first).
void reuseFreedMemory()
{
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t size = 16; size <= 2048; size += 16) {
        blocks.emplace_back(new char[size]);
        std::memset(blocks.back().get(), 0xA5, size);
    }
}

// A child that ends at once resumes the waiting caller on another thread, which may finish and
// free the caller's frame, and with it what the wait was started with, while the start is still
// running: the start must use nothing of that after the child is started. Hundreds of quick
// exits, several at a time, each followed by reuse of the memory freed, so a read of it shows.
TEST_F(ProcessWait, QuickExitsNeverRaceTheStartOfTheirWait)
{
    constexpr int kBatches = 20, kAtOnce = 32;
    std::atomic<int> exitedNormally{0};
    for (int batch = 0; batch < kBatches; ++batch) {
        std::atomic<int> done{0};
        for (int i = 0; i < kAtOnce; ++i)
            asio::co_spawn(platform::poolExecutor(), launcher_.runProcessAndWait({"/bin/true", {}}, 600.0),
                           [&](std::exception_ptr error, std::optional<int> status) {
                               reuseFreedMemory();
                               if (!error && status == 0)
                                   ++exitedNormally;
                               ++done;
                           });
        while (done.load() < kAtOnce)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(exitedNormally.load(), kBatches * kAtOnce);
    EXPECT_EQ(clock_->pendingTimers(), 0u) << "a time-out outlived its wait";
}

TEST_F(ProcessWait, MainThreadStepsAreTimedAgainstTheThreshold)
{
    struct Case {
        std::chrono::milliseconds takes;
        std::string line;
    };
    const Case cases[] = {
        {50ms, "🔍 [HANG-DIAG] MainActor.run EXIT: step took 50.0ms"},
        {51ms, "🔍 [HANG-DIAG] MainActor.run SLOW: step took 51.0ms (threshold 50.000000ms) — constraint removal risk"},
    };
    for (const auto& c : cases) {
        std::thread::id ranOn;
        int value = tarnwick::testing::await([&]() -> asio::awaitable<int> {
            co_return co_await launcher_.timedMainThreadRun("step", 50, [&] {
                ranOn = std::this_thread::get_id();
                clock_->advance(c.takes);
                return 7;
            });
        }());
        EXPECT_EQ(value, 7);
        EXPECT_EQ(ranOn, std::this_thread::get_id()); // the test's thread is the main thread
        EXPECT_TRUE(hasLine(lines(), c.line)) << c.line;
    }
    EXPECT_EQ(countLinesStartingWith(lines(), "🔍 [HANG-DIAG] MainActor.run ENTER: step — callerIsMainThread=false"),
              2u);

    // Called on the main thread itself, it still hops and says so.
    std::atomic<bool> done{false};
    asio::co_spawn(platform::mainQueueExecutor(),
                   launcher_.timedMainThreadRun("own", 50, [] { return true; }),
                   [&](std::exception_ptr, bool) { done = true; });
    platform::MainQueue::shared().runUntil([&] { return done.load(); }, 20s);
    EXPECT_TRUE(hasLine(lines(), "🔍 [HANG-DIAG] MainActor.run ENTER: own — callerIsMainThread=true"));
}

TEST(Signposter, IntervalsEndOnceAndSayWhenEndedAgain)
{
    tarnwick::testing::TempDir home("tarnwick-signpost");
    tarnwick::testing::ScopedEnv env("HOME", home.path().string());
    platform::Signposter signposter("SignpostTest");
    auto a = signposter.beginInterval("work", "item=1");
    auto b = signposter.beginInterval("work");
    EXPECT_NE(a.id(), b.id());
    signposter.endInterval(a, "done");
    signposter.endInterval(a, "done");
    EXPECT_TRUE(a.isEnded());
    EXPECT_FALSE(b.isEnded());
    auto id = std::to_string(a.id());
    EXPECT_EQ(logMessages("SignpostTest"),
              (std::vector<std::string>{"signpost begin work id=" + id + ": item=1",
                                        "signpost begin work id=" + std::to_string(b.id()) + ": ",
                                        "signpost end work id=" + id + ": done",
                                        "signpost end work id=" + id + ": [Error] Interval already ended"}));
}

} // namespace
