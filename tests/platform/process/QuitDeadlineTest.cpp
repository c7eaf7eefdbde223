// A quit asked for from outside ends the process also when the thread that should carry it out
// never comes back: each case runs in a child process whose main thread is held by a FIFO that no
// one writes to, as a read of a planted file holds it.
#include "platform/process/QuitDeadline.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

void onQuitSignal(int signal)
{
    QuitDeadline::signalled(signal);
}

void catchQuitSignals()
{
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// The critical step ends on another thread while the main thread is held.
void endCriticalStepLater(std::chrono::milliseconds after)
{
    std::thread([after] {
        std::this_thread::sleep_for(after);
        QuitDeadline::endCriticalStep();
    }).detach();
}

// Never returns: the open waits for a writer that never comes.
[[noreturn]] void holdOn(const std::filesystem::path& fifo)
{
    ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    std::abort(); // not reached while the FIFO has no writer
}

struct Case {
    const char* name;
    std::chrono::milliseconds grace;
    std::function<void()> ask; // in the child, after the handlers are in place
    int endedBy;
    const char* said;
};

TEST(QuitDeadline, AQuitHeldByABlockedThreadEndsTheProcessByItsSignal)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    testing::TempDir dir("tarnwick-quit");
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"SIGTERM", 200ms, [] { ::raise(SIGTERM); }, SIGTERM, "did not finish in time"},
        {"SIGINT", 200ms, [] { ::raise(SIGINT); }, SIGINT, "did not finish in time"},
        {"the end of the session", 200ms, [] { QuitDeadline::requested(); }, SIGTERM, "did not finish in time"},
        // The grace would outlast the test: the second request ends the process at once.
        {"a second SIGTERM", std::chrono::hours(1), [] { ::raise(SIGTERM); ::raise(SIGTERM); }, SIGTERM,
         "second request"},
        // A step with a bound of its own delays the end, never prevents it.
        {"a bounded step", 200ms, [] { ::raise(SIGTERM); QuitDeadline::allowFor(300ms); }, SIGTERM,
         "did not finish in time"},
        // A Dock write being put back is waited for, by a second signal and by the deadline alike;
        // the work that can stop early learns of the quit at the first signal.
        {"a second SIGTERM during a Dock write", std::chrono::hours(1),
         [] {
             QuitDeadline::beginCriticalStep();
             ::raise(SIGTERM);
             pollfd quit{QuitDeadline::quitDescriptor(), POLLIN, 0};
             if (::poll(&quit, 1, 0) == 1)
                 std::fputs("the quit was seen\n", stderr);
             ::raise(SIGTERM);
             endCriticalStepLater(300ms);
         },
         SIGTERM, "the quit was seen.*now that the Dock write is done"},
        {"the deadline during a Dock write", 100ms,
         [] {
             QuitDeadline::beginCriticalStep();
             ::raise(SIGTERM);
             endCriticalStepLater(600ms);
         },
         SIGTERM, "now that the Dock write is done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ASSERT_TRUE(QuitDeadline::install(c.grace));
                catchQuitSignals();
                c.ask();
                holdOn(fifo);
            },
            ::testing::KilledBySignal(c.endedBy), c.said);
    }
}

// Before install() a signal is the handler's alone: nothing ends the process.
TEST(QuitDeadline, WithoutInstallASignalOnlyRunsTheHandler)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            catchQuitSignals();
            ::raise(SIGTERM);
            ::raise(SIGTERM);
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

} // namespace
} // namespace tarnwick::platform
