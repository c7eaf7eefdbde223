#include "platform/process/QuitDeadline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

// Everything the signal handler touches is a lock-free atomic or a descriptor.
std::atomic<int> g_wake{-1};              // write end of the watcher's pipe
std::atomic<bool> g_requested{false};     // a quit was asked for: the grace period runs
std::atomic<int> g_signal{0};             // the signal the process ends by
std::atomic<std::int64_t> g_graceNs{0};
std::atomic<std::int64_t> g_lastStepNs{0};
std::atomic<std::int64_t> g_allowedUntilNs{0};

std::int64_t nowNs() noexcept
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void say(const char* text) noexcept
{
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, text, std::strlen(text));
}

// Ends the process by `signal` with its default action, as if it had never been handled; the
// exit status says so where a plain exit could not.
[[noreturn]] void endBy(int signal) noexcept
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    // Delivered on the way out of kill() to a thread that does not block it; should every thread
    // block it, the process still ends.
    for (int i = 0; i < 100; ++i) {
        struct timespec pause {0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(128 + signal);
}

void start(int signal) noexcept
{
    g_signal.store(signal);
    g_lastStepNs.store(nowNs());
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_wake.load(), &byte, 1);
}

void watch(int wake)
{
    // The process's signals go to the other threads; this one only waits.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    char byte = 0;
    while (::read(wake, &byte, 1) < 0 && errno == EINTR) {
    }
    for (;;) {
        const std::int64_t deadline =
            std::max(g_lastStepNs.load(), g_allowedUntilNs.load()) + g_graceNs.load();
        const std::int64_t now = nowNs();
        if (now >= deadline) {
            say("The quit did not finish in time: ending the process now.\n");
            endBy(g_signal.load());
        }
        const std::int64_t left = deadline - now;
        struct timespec pause {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

bool QuitDeadline::install(std::chrono::milliseconds grace)
{
    g_graceNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count());
    if (g_wake.load() >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    try {
        std::thread(watch, fds[0]).detach();
    } catch (const std::system_error&) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    g_wake.store(fds[1]);
    return true;
}

void QuitDeadline::signalled(int signal) noexcept
{
    if (g_wake.load() < 0)
        return;
    if (g_requested.exchange(true)) {
        say("A second request to quit: ending the process now.\n");
        endBy(signal);
    }
    start(signal);
}

void QuitDeadline::requested() noexcept
{
    if (g_wake.load() >= 0 && !g_requested.exchange(true))
        start(SIGTERM);
}

void QuitDeadline::stepDone() noexcept
{
    g_lastStepNs.store(nowNs());
}

void QuitDeadline::allowFor(std::chrono::milliseconds bound) noexcept
{
    g_allowedUntilNs.store(nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count());
}

} // namespace tarnwick::platform
