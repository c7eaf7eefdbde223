#include "cli/core/Interruption.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_signal = 0;
// Read end and write end; the handler writes one byte, so the read end stays readable.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[3];

void onSignal(int signal)
{
    const int saved = errno;
    if (g_signal == 0)
        g_signal = signal;
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

InterruptionGuard::InterruptionGuard()
{
    g_signal = 0;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

InterruptionGuard::~InterruptionGuard()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int interruptingSignal()
{
    return g_signal;
}

int interruptionDescriptor()
{
    return g_pipe[0];
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

} // namespace tarnwick::cli
