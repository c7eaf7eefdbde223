#pragma once
// The crash reporter. Reports stay on this Mac: each crash or hang becomes one JSON file (mode
// 0600) in ~/Library/Logs/Tarnwick/CrashReports, after the before-send filter and with the home
// folder and the user name scrubbed from every text; nothing is sent, whatever the DSN says.
// Only the newest `maxReports` files are kept.
//
// - Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP): a handler on an alternate
//   stack writes the signal, the time, the raw frames and the memory map into a file opened in
//   advance, using only async-signal-safe calls and no new descriptor (the memory map is read
//   through one opened at start too, so a process that ran out of descriptors is still reported
//   in full), and lets the signal end the process. The next
//   start turns that file into a report dated at the crash (symbols through dladdr, demangled).
// - Hangs: while the main thread has work of the main queue (work queued, or a task running), a
//   watchdog thread pings the queue; when a ping stays unanswered for the hang timeout it samples
//   the main thread's stack (by a signal) and makes one "App Hanging" event for that hang. An
//   idle main thread is never pinged, and the watchdog sleeps until work arrives.
// - captureError: an error the application caught is no crash; it passes the same filter and
//   scrubbing and goes to the log (error level), not into a report file.
#include "platform/crash/CrashEvent.h"
#include "platform/dispatch/Clock.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {
class MainQueue;
}

namespace tarnwick::platform::crash {

struct Options {
    // The project address; optional, since nothing is sent ("https://<32 hex>@<host>/<digits>").
    std::optional<std::string> dsn;
    bool debug = false;
    // Off: reports never carry the user's name or home folder.
    bool sendDefaultPii = false;
    std::chrono::milliseconds appHangTimeout{5000};
    std::string environment = "production";
    // Returns the event to keep, or nothing to drop it; runs on the reporting thread.
    std::function<std::optional<Event>(Event)> beforeSend;
    // Where reports go; empty: paths::logsDir() / "CrashReports".
    std::filesystem::path reportsDirectory;
    // How many reports are kept; older ones are removed when a new one is written.
    std::size_t maxReports = 20;
    bool installSignalHandlers = true;
    bool enableAppHangTracking = true;
    // The watchdog's clock and the queue it pings (the shared ones when absent).
    std::shared_ptr<Clock> clock;
    MainQueue* mainQueue = nullptr;
};

// Whether `dsn` has the project-address form above.
bool isValidDsn(std::string_view dsn);

// Replaces the home folder and the user name in `text`.
std::string scrubPersonalData(std::string text);

class CrashClient {
public:
    // Sets the options through `configure` and starts: reports a crash left by the last run,
    // installs the signal handlers and starts the hang watchdog. A second start restarts.
    static void start(const std::function<void(Options&)>& configure);
    // Stops the watchdog and removes the signal handlers.
    static void close();
    static bool isStarted();
    // Records an error the application caught (type: the error's domain, value: its text).
    // Errors captured before the first start are reported by that start.
    static void captureError(const std::string& domain, const std::string& description);
    // The reports kept, oldest first by the time of the event they tell of.
    static std::vector<std::filesystem::path> reportFiles();
    static std::filesystem::path reportsDirectory();
};

} // namespace tarnwick::platform::crash
