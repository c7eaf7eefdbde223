#pragma once
// The promise that a quit asked for from outside (SIGTERM, SIGINT, the end of the session) ends
// the process, also when the main thread never comes back to carry it out: it may wait on a file,
// a peer or a lock that never answers.
//
// A watcher thread, idle until the first request, gives the quit's own work its chance: each step
// of the quit tells it that the quit moved on (stepDone), and a step that waits for something
// with a bound of its own says so (allowFor). Once the quit has made no step for the grace
// period, or a second signal arrives, the process ends at once by the signal that asked (a
// session's end counts as SIGTERM), as a program that never handled it would; nothing of the
// quit runs any more.
//
//   QuitDeadline::install(std::chrono::seconds(5));
//   sigaction(SIGTERM, ...)   // the handler calls QuitDeadline::signalled(signal) first
#include <chrono>

namespace tarnwick::platform {

class QuitDeadline {
public:
    // Starts the watcher. Once per process, before the signal handlers that call signalled().
    // False when it cannot start (no thread or pipe); the quit then has no deadline.
    static bool install(std::chrono::milliseconds grace);

    // From a signal handler (async-signal-safe): the first call starts the grace period, a later
    // one ends the process at once. Before install() it does nothing.
    static void signalled(int signal) noexcept;
    // A quit that is not a signal (the session ends): starts the grace period, as SIGTERM.
    static void requested() noexcept;

    // The quit moved on: the grace period starts again from now.
    static void stepDone() noexcept;
    // The next step waits for something with a bound of its own: the process is not ended before
    // `bound` has passed from now (and the grace period after it).
    static void allowFor(std::chrono::milliseconds bound) noexcept;

    // Readable from the first quit request on (never read here): work that can stop early (a Dock
    // command) watches it. -1 before install().
    static int quitDescriptor() noexcept;

    // A step that leaves things half done if cut off runs between these calls (any thread, may
    // nest): a second signal, or the deadline, ends the process once no such step runs, or
    // kCriticalBound after it came. Without install() they do nothing.
    static constexpr std::chrono::seconds kCriticalBound{15};
    static void beginCriticalStep() noexcept;
    static void endCriticalStep() noexcept;
};

} // namespace tarnwick::platform
