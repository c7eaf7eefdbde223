#include "platform/process/QuitDeadline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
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
std::atomic<int> g_quitFd[2] = {-1, -1};    // readable from the first request on
std::atomic<int> g_critical{0};             // critical steps running
std::atomic<std::int64_t> g_endAtNs{0};     // a second signal came: the latest end (0: none)
std::atomic<int> g_endSignal{0};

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

void wake() noexcept
{
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_wake.load(), &byte, 1);
}

void start(int signal) noexcept
{
    g_signal.store(signal);
    g_lastStepNs.store(nowNs());
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_quitFd[1].load(), &byte, 1);
    wake();
}

// The end is asked for (a second signal, or the quit's deadline) while a critical step runs: it
// comes once the step is done, or at the bound.
void endAfterCriticalSteps(int signal) noexcept
{
    std::int64_t none = 0;
    g_endSignal.store(signal);
    g_endAtNs.compare_exchange_strong(
        none, nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(QuitDeadline::kCriticalBound).count());
    wake();
}

void watch(int wake)
{
    // The process's signals go to the other threads; this one only waits.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    char bytes[16];
    while (::read(wake, bytes, 1) < 0 && errno == EINTR) {
    }
    for (;;) {
        const std::int64_t now = nowNs();
        const std::int64_t endAt = g_endAtNs.load();
        if (endAt != 0 && (g_critical.load() == 0 || now >= endAt)) {
            say(g_critical.load() == 0 ? "Ending the process now that the Dock write is done.\n"
                                       : "The Dock write did not end in time: ending the process now.\n");
            endBy(g_endSignal.load());
        }
        const std::int64_t deadline =
            std::max(g_lastStepNs.load(), g_allowedUntilNs.load()) + g_graceNs.load();
        if (now >= deadline && endAt == 0) {
            if (g_critical.load() > 0) {
                endAfterCriticalSteps(g_signal.load());
                continue;
            }
            say("The quit did not finish in time: ending the process now.\n");
            endBy(g_signal.load());
        }
        const std::int64_t next = endAt != 0 ? endAt : deadline;
        const std::int64_t leftMs = std::max<std::int64_t>(1, (next - now) / 1'000'000 + 1);
        pollfd p{wake, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(leftMs, 60'000))) > 0) {
            [[maybe_unused]] auto n = ::read(wake, bytes, sizeof bytes);
        }
    }
}

} // namespace

bool QuitDeadline::install(std::chrono::milliseconds grace)
{
    g_graceNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count());
    if (g_wake.load() >= 0)
        return true;
    int fds[2];
    int quit[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (::pipe2(quit, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    // The watcher waits for its first byte; later ones only wake it.
    ::fcntl(fds[0], F_SETFL, 0);
    try {
        std::thread(watch, fds[0]).detach();
    } catch (const std::system_error&) {
        for (int fd : {fds[0], fds[1], quit[0], quit[1]})
            ::close(fd);
        return false;
    }
    g_quitFd[0].store(quit[0]);
    g_quitFd[1].store(quit[1]);
    g_wake.store(fds[1]);
    return true;
}

void QuitDeadline::signalled(int signal) noexcept
{
    if (g_wake.load() < 0)
        return;
    if (g_requested.exchange(true)) {
        if (g_critical.load() > 0) {
            say("A second request to quit: ending the process once the Dock write is done.\n");
            endAfterCriticalSteps(signal);
            return;
        }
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

int QuitDeadline::quitDescriptor() noexcept
{
    return g_quitFd[0].load();
}

void QuitDeadline::beginCriticalStep() noexcept
{
    g_critical.fetch_add(1);
}

void QuitDeadline::endCriticalStep() noexcept
{
    if (g_critical.fetch_sub(1) == 1 && g_endAtNs.load() != 0 && g_wake.load() >= 0)
        wake();
}

void QuitDeadline::allowFor(std::chrono::milliseconds bound) noexcept
{
    g_allowedUntilNs.store(nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count());
}

} // namespace tarnwick::platform
