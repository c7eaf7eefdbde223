/*
 * Starts an installed browser with a chosen profile and an optional URL, first closing its running
 * instances when the setting asks for it. launchBrowser keeps the work off the main thread,
 * performLaunch checks the path and picks the Chromium or Firefox arguments, and both routes end
 * in launchViaScript, which runs the bundled script or a nohup shell command. runProcessAndWait
 * turns the child's exit, a failed start or a time-out into one resumption of the coroutine.
 * Cancellation is tested by hand between steps. Listing running applications goes through timed
 * main-thread steps, while polling for their exit stays in the coroutine.
 */
#include "core/actions/BrowserProfileLauncherLite.h"

#include "core/actions/ActionErrors.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ClockAwait.h"
#include "platform/dispatch/Executors.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildWait.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tarnwick::core {

namespace fs = std::filesystem;
using platform::Public;
using platform::RunningApplication;

// Rounds through printf: (1234.56, 0) gives "1235" and (0.8, 6) gives "0.800000". Text longer than
// 63 characters is cut to fit the buffer.
std::string fixedDecimals(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

bool closeBrowsersBeforeSwitching()
{
    // An absent value is off, as the settings page shows it.
    return platform::UserDefaults::standard().boolForKey("closeBrowsersBeforeSwitching");
}

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// For log lines only: {"a", "b c"} becomes "a b c", so the word borders are lost. The real
// arguments must stay in the vector.
std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& w : words) {
        if (!out.empty())
            out += ' ';
        out += w;
    }
    return out;
}

// {12, 34} gives "[12, 34]", and an empty list gives "[]".
std::string pidList(const std::vector<RunningApplication>& apps)
{
    std::string out = "[";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i)
            out += ", ";
        out += std::to_string(apps[i].processIdentifier());
    }
    return out + "]";
}

// Cancellation of whatever type counts, be it terminal, partial or total.
bool isCancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// The error_code overload keeps a failed lookup from throwing; such a path simply counts as
// absent.
bool itemExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

std::optional<fs::path> bundledLauncherScript()
{
    auto script = platform::Bundle::main().resourcesPath() / "Scripts" / "browser_launcher.sh";
    // access() with X_OK also succeeds for a directory that may be entered, so the regular-file
    // test is needed to accept only a script. Without a usable script the launcher falls back to
    // nohup.
    if (::access(script.c_str(), X_OK) == 0 && fs::is_regular_file(script))
        return script;
    return std::nullopt;
}

} // namespace

// The static is built on the first call, so the script is looked up once and that answer holds for
// the rest of the run.
BrowserProfileLauncherLite& BrowserProfileLauncherLite::shared()
{
    // Never released: the launcher lives for the whole run.
    static platform::NoDestructor<BrowserProfileLauncherLite> launcher(bundledLauncherScript());
    return *launcher;
}

// A null clock or main queue is allowed and stands for the shared one, resolved on each use by the
// accessors below. The queue is a plain pointer that is not owned here, so it must outlive the
// launcher.
BrowserProfileLauncherLite::BrowserProfileLauncherLite(std::optional<fs::path> launcherScriptPath,
                                                       std::shared_ptr<platform::Clock> clock,
                                                       platform::MainQueue* mainQueue)
    : logger_("BrowserProfileLauncherLite", platform::LogPrivacy::publicValues),
      signposter_("BrowserProfileLauncherLite"), launcherScript_(std::move(launcherScriptPath)),
      clock_(std::move(clock)), mainQueue_(mainQueue)
{
    logger_.info("BrowserProfileLauncherLite initialized, launcherScript={}",
                 launcherScript_ ? launcherScript_->string() : std::string("nil (will use nohup fallback)"));
}

BrowserProfileLauncherLite::~BrowserProfileLauncherLite()
{
    // Only the shared instance reports its teardown; other instances go silently. The comparison
    // itself builds the shared instance if nothing had asked for it yet.
    if (this == &shared()) {
        const bool main = platform::MainQueue::isMainThread();
        std::ostringstream thread;
        thread << std::this_thread::get_id();
        platform::Logger("BrowserProfileLauncherLite", platform::LogPrivacy::publicValues)
            .fault("BrowserProfileLauncherLite deinitialized — unexpected singleton teardown. thread={}, isMainThread={}",
                   thread.str(), boolText(main));
    }
}

// The cast carries the bare number from one enum to the other, so BrowserKind and BrowserType must
// give each browser the same value. The same holds for the two conversions that follow.
std::optional<BrowserProfileLauncherLite::BrowserType> BrowserProfileLauncherLite::browserTypeFrom(std::string_view appPath)
{
    auto kind = browserKindFromAppPath(appPath);
    if (!kind)
        return std::nullopt;
    return static_cast<BrowserType>(*kind);
}

std::optional<BrowserProfileLauncherLite::BrowserType> BrowserProfileLauncherLite::browserType(std::string_view rawValue)
{
    auto kind = browserKindFromRawValue(rawValue);
    if (!kind)
        return std::nullopt;
    return static_cast<BrowserType>(*kind);
}

std::string_view BrowserProfileLauncherLite::rawValue(BrowserType type)
{
    return browserRawValue(static_cast<BrowserKind>(type));
}

// The list is written out by hand: a new BrowserType value has to be added here too. The vector is
// never destroyed, so the returned reference stays valid during shutdown.
const std::vector<BrowserProfileLauncherLite::BrowserType>& BrowserProfileLauncherLite::allCases()
{
    static const platform::NoDestructor<std::vector<BrowserType>> cases(std::vector<BrowserType>{BrowserType::chrome, BrowserType::edge,    BrowserType::brave,
                                                BrowserType::vivaldi, BrowserType::arc, BrowserType::firefox});
    return *cases;
}

std::shared_ptr<platform::Clock> BrowserProfileLauncherLite::clock() const
{
    return clock_ ? clock_ : platform::Clock::shared();
}

platform::MainQueue& BrowserProfileLauncherLite::mainQueue() const
{
    return mainQueue_ ? *mainQueue_ : platform::MainQueue::shared();
}

// The start point must come from clock() as well, since with an injected clock another time source
// would give a meaningless difference.
double BrowserProfileLauncherLite::elapsedMs(platform::Clock::TimePoint start) const
{
    return std::chrono::duration<double, std::milli>(clock()->now() - start).count();
}

// --- Launch ---

asio::awaitable<void> BrowserProfileLauncherLite::launchBrowser(std::string path, std::string profileName,
                                                                std::optional<std::string> url)
{
    // The caller still waits for the result here, and an exception from performLaunch is rethrown
    // at this co_await. Only the place of execution changes, so that the file checks and waits do
    // not block the main thread.
    if (platform::MainQueue::isMainThread()) {
        logger_.error("🔍 [HANG-DIAG] launchBrowser called on main thread — dispatching to background to prevent "
                      "layout interference");
        // A task of its own on the pool: the caller's cancellation does not reach it.
        co_await asio::co_spawn(platform::poolExecutor(), performLaunch(std::move(path), std::move(profileName), url),
                                asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        co_return;
    }
    co_await performLaunch(std::move(path), std::move(profileName), std::move(url));
}

asio::awaitable<void> BrowserProfileLauncherLite::performLaunch(std::string path, std::string profileName,
                                                                std::optional<std::string> url)
{
    // By default an asio coroutine throws at its next co_await once it is cancelled. With that
    // turned off, cancellation shows only where the state is tested, so each step decides how to
    // end and which error to throw.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto interval = signposter_.beginInterval("launchBrowser", path + " profile=" + profileName);
    // A destructor ends the interval, so it is closed on the throwing paths as well as on a normal
    // return.
    struct EndInterval {
        const platform::Signposter& signposter;
        platform::SignpostInterval interval;
        ~EndInterval() { signposter.endInterval(interval); }
    } endInterval{signposter_, interval};
    const auto start = clock()->now();
    logger_.info("🔍 [HANG-DIAG] launchBrowser START — path: {}, profile: {}, url: {}, isMainThread: {}", path,
                 profileName, url.value_or("nil"), boolText(platform::MainQueue::isMainThread()));

    // Type and existence are checked before running instances are touched, so a bad path fails
    // without closing a browser.
    auto type = browserTypeFrom(path);
    if (!type) {
        logger_.error("Unknown browser type for path: {}", path);
        throw BrowserProfileError::unknownBrowserType();
    }
    if (!itemExists(path)) {
        logger_.error("Browser not found at path: {}", path);
        throw ActionExecutionError::appNotFound();
    }

    // With the setting off, the launch goes ahead beside running instances and only the
    // cancellation test remains.
    if (!closeBrowsersBeforeSwitching()) {
        if (isCancelled(co_await asio::this_coro::cancellation_state))
            throw CancellationError();
    } else {
        logger_.debug("Closing running browser instances before profile switch");
        // A false result is logged but does not stop the launch. It may also mean that the bundle
        // identifier was missing or that the close was cancelled.
        if (!co_await closeRunningBrowserInstances(path))
            logger_.error("🔍 [HANG-DIAG] Some browser instances may not have closed properly — proceeding with "
                          "launch. Constraint removal risk if stale browser processes interfere with dock updates.");
        // This branch only logs. The cancellation test after it is what throws and so prevents the
        // start.
        if (!co_await platform::pauseFor(clock(), std::chrono::milliseconds(300)))
            logger_.error("Pause after closing browser instances was cancelled — the browser is not started");
        if (isCancelled(co_await asio::this_coro::cancellation_state))
            throw CancellationError();
    }

    if (*type == BrowserType::firefox) {
        logger_.debug("Launching Firefox browser");
        co_await launchFirefoxBrowser(path, profileName, url);
    } else {
        logger_.debug("Launching Chromium-based browser: {}", std::string(rawValue(*type)));
        co_await launchChromiumBrowser(path, profileName, url);
    }

    // The total covers closing old instances, waiting for the child and the settling pause. A
    // launch that throws reaches neither this line nor the threshold test; exactly 5000 ms is not
    // reported, anything above is.
    const double ms = elapsedMs(start);
    logger_.info("🔍 [HANG-DIAG] launchBrowser END — {} profile={}, totalTime={}ms, isMainThread: {}",
                 std::string(rawValue(*type)), profileName, fixedDecimals(ms, 0),
                 boolText(platform::MainQueue::isMainThread()));
    if (ms > 5000)
        logger_.error("🔍 [HANG-DIAG] launchBrowser exceeded 5000ms hang threshold: {}ms — likely caused constraint "
                      "removal stalls",
                      fixedDecimals(ms, 0));
}

// The executable's name comes from the bundle, since it differs between Chromium browsers. A
// bundle that cannot be read or names no executable ends in the same error as an unknown browser.
asio::awaitable<void> BrowserProfileLauncherLite::launchChromiumBrowser(std::string path, std::string profileName,
                                                                        std::optional<std::string> url)
{
    auto bundle = platform::Bundle::atPath(path);
    auto executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!executable) {
        logger_.error("Could not resolve executable for browser at {}", path);
        throw BrowserProfileError::unknownBrowserType();
    }
    // Each option is one element, so spaces need no quoting here: profile "Profile 1" with a URL
    // gives {"--profile-directory=Profile 1", "--new-window", the URL}. The profile is the folder
    // name, not the name shown to the user.
    std::vector<std::string> args;
    args.push_back("--profile-directory=" + profileName);
    args.push_back("--new-window");
    if (url)
        args.push_back(*url);
    logger_.debug("Launching Chromium browser {} with args: {}", executable->string(), joined(args));
    co_await launchViaScript(executable->string(), args);

    // The pause gives the new process time to appear before pgrep looks for it. A cancellation
    // during it makes the call throw although the browser has already been started; nothing here
    // closes it again.
    if (!co_await platform::pauseFor(clock(), std::chrono::milliseconds(500))
        || isCancelled(co_await asio::this_coro::cancellation_state))
        throw CancellationError();
    verifyBrowserLaunch(executable->filename().string(), path);
}

// Returns at once; the check runs on the thread pool and its outcome only reaches the log, never
// the caller. The task captures copies instead of this, so it does not depend on the launcher or
// the finished coroutine.
void BrowserProfileLauncherLite::verifyBrowserLaunch(std::string executableName, std::string appPath) const
{
    platform::ThreadPool::shared().post([logger = logger_, executableName, appPath] {
        platform::ProcessRequest request;
        request.program = platform::paths::systemProgram("/usr/bin/pgrep");
        // -x asks for an exact match of the process name. An instance that was running before the
        // launch matches too, so a hit does not prove that this launch created a process.
        request.args = {"-x", executableName};
        auto result = platform::ProcessRunner().run(request);
        if (!result.started()) {
            logger.debug("Browser verification skipped: {}", *result.startError);
            return;
        }
        // The exit status is not consulted: pgrep prints one PID per line, and no output leaves
        // the list empty, which is reported below. Output that is not valid UTF-8 is treated as no
        // output.
        std::vector<int> pids;
        std::istringstream lines(platform::isValidUtf8(result.out) ? result.out : std::string());
        for (std::string line; std::getline(lines, line);) {
            if (line.empty())
                continue;
            std::string_view digits = line;
            // from_chars rejects a leading plus sign, so one is removed first: "+12" is read as
            // 12.
            if (digits.front() == '+')
                digits.remove_prefix(1);
            int pid = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
            // The whole line must be a number that fits an int. "123 x" stops at the space and is
            // dropped, as is a value that overflows.
            if (ec == std::errc() && end == digits.data() + digits.size())
                pids.push_back(pid);
        }
        if (pids.empty()) {
            logger.error("Browser may not have launched successfully at {}", appPath);
            return;
        }
        logger.info("Browser launched with {} matching process(es)", pids.size());
        for (int pid : pids)
            logger.debug("Browser PID: {}", pid);
    });
}

// Firefox's executable is expected at a fixed place inside the app, so it is tested for directly
// and its absence has an error of its own.
asio::awaitable<void> BrowserProfileLauncherLite::launchFirefoxBrowser(std::string path, std::string profileName,
                                                                       std::optional<std::string> url)
{
    const std::string executable = path + "/Contents/MacOS/firefox";
    if (!itemExists(executable)) {
        logger_.error("Firefox executable not found at {}", executable);
        throw BrowserProfileError::firefoxNotFound();
    }
    // "-P" takes the profile name as the next word: profile "work" gives {"-P", "work",
    // "--new-instance"}, then the URL if there is one. --new-instance keeps Firefox from handing
    // the request to an instance that is already open.
    std::vector<std::string> args;
    args.push_back("-P");
    args.push_back(profileName);
    args.push_back("--new-instance");
    if (url)
        args.push_back(*url);
    logger_.debug("Launching Firefox browser {} with args: {}", executable, joined(args));
    co_await launchViaScript(executable, args);
    // As with Chromium, a cancellation here throws after the browser was started. No pgrep check
    // follows, so the line below means only that the start step reported no failure.
    if (!co_await platform::pauseFor(clock(), std::chrono::milliseconds(100))
        || isCancelled(co_await asio::this_coro::cancellation_state))
        throw CancellationError();
    logger_.info("Firefox launch completed for profile {}", profileName);
}

// A fixed list of usual names, not read from disk, so an entry need not exist for this user.
std::vector<std::string> BrowserProfileLauncherLite::getCommonProfileNames(BrowserType type) const
{
    if (type == BrowserType::firefox)
        return {"default", "default-release", "dev-edition-default", "work", "personal"};
    return {"Default", "Profile 1", "Profile 2", "Profile 3", "Profile 4", "Profile 5",
            "Person 1", "Person 2", "Work",     "Personal"};
}

// Uses the same mapping as performLaunch, so a path refused here would fail there with
// unknownBrowserType.
bool BrowserProfileLauncherLite::isProfileSupportedWithoutPermissions(std::string_view appPath) const
{
    return browserTypeFrom(appPath).has_value();
}

// The two hints differ because the launch arguments do: Firefox's -P expects a profile name, while
// --profile-directory expects a folder name.
std::string BrowserProfileLauncherLite::getProfileSupportMessage(std::string_view appPath) const
{
    auto type = browserTypeFrom(appPath);
    if (!type)
        return "Unknown browser type";
    if (*type == BrowserType::firefox)
        return "Enter the Firefox profile name (not the directory). You can find profile names in Firefox's "
               "about:profiles page.";
    return "Enter the profile directory name (e.g., 'Default', 'Profile 1'). You can find these in the browser's "
           "profile settings.";
}

// --- Starting detached ---

asio::awaitable<void> BrowserProfileLauncherLite::launchViaScript(std::string executable,
                                                                  std::vector<std::string> arguments)
{
    logger_.debug("launchViaScript called for executable: {}", executable);
    // Only a missing script leads to nohup. A script that runs and fails is reported as an error
    // and not retried the other way, which could start the browser twice.
    if (!launcherScript_) {
        logger_.error("No cached launcher script available, falling back to nohup");
        co_await launchProcessDetached(std::move(executable), std::move(arguments));
        co_return;
    }
    // The script receives the executable as its first argument and the browser's own arguments
    // after it, in unchanged order.
    std::vector<std::string> scriptArgs;
    scriptArgs.push_back(executable);
    scriptArgs.insert(scriptArgs.end(), arguments.begin(), arguments.end());
    logger_.debug("Executing launcher script: {} with args: {}", launcherScript_->string(), joined(scriptArgs));
    ChildProgram script;
    script.executable = *launcherScript_;
    script.arguments = scriptArgs;
    auto status = co_await runProcessAndWait(std::move(script), kStartTimeLimitSeconds);
    // Still running at the limit: the time-out line is the report, and the start counts.
    if (!status)
        co_return;
    if (*status == 0) {
        logger_.info("Launcher script executed successfully for {}", executable);
        co_return;
    }
    logger_.error("Launcher script failed with exit code: {}", *status);
    throw BrowserProfileError::unknownBrowserType();
}

asio::awaitable<void> BrowserProfileLauncherLite::launchProcessDetached(std::string executable,
                                                                        std::vector<std::string> arguments)
{
    logger_.debug("launchProcessDetached fallback called for executable: {}", executable);
    // Every word single-quoted: a profile name reaches the browser as one unchanged argument,
    // whatever it holds.
    std::string command = "nohup " + platform::shellQuote(executable);
    for (const auto& word : arguments)
        command += " " + platform::shellQuote(word);
    // The trailing & lets the shell exit at once while the browser runs on, and nohup keeps a
    // hangup signal from ending it. The redirections cut it off from this process's input and
    // output. For example, -P and my work give: nohup '/path/firefox' '-P' 'my work' </dev/null
    // >/dev/null 2>&1 &
    command += " </dev/null >/dev/null 2>&1 &";
    logger_.debug("Launching browser with shell detachment: {}", command);

    ChildProgram shell;
    shell.executable = platform::paths::systemProgram("/bin/sh");
    shell.arguments.push_back("-c");
    shell.arguments.push_back(command);
    std::optional<int> status;
    try {
        status = co_await runProcessAndWait(std::move(shell), kStartTimeLimitSeconds);
    } catch (const ProcessStartError& e) {
        // Callers of this fallback see the launcher's own error type; the cause of the failed
        // start is kept only in the log.
        logger_.error("Failed to launch browser via shell detachment: {}", std::string(e.what()));
        throw BrowserProfileError::unknownBrowserType();
    }
    // No status means the time limit passed, which counts as a start, just as in launchViaScript.
    if (!status)
        co_return;
    // Zero tells that the shell put the command in the background. Since it does not wait, a
    // browser that fails afterwards is not seen here.
    if (*status == 0) {
        logger_.info("Browser launched successfully via shell detachment");
        co_return;
    }
    logger_.error("Shell launch failed with exit code: {}", *status);
    throw BrowserProfileError::unknownBrowserType();
}

// --- Waiting for a child ---

asio::awaitable<std::optional<int>> BrowserProfileLauncherLite::runProcessAndWait(ChildProgram program,
                                                                                  double timeoutSeconds)
{
    // Gives the child's exit status, or no value when the limit passes first; a child that cannot
    // be started throws ProcessStartError. The child is not killed at the limit. Cancelling the
    // caller does not shorten the wait, because nothing here is connected to the cancellation
    // slot.
    auto interval = signposter_.beginInterval("runProcessAndWait");
    const auto start = clock()->now();
    logger_.debug("🔍 [HANG-DIAG] runProcessAndWait ENTER — isMainThread={}, timeout={}s",
                  boolText(platform::MainQueue::isMainThread()), fixedDecimals(timeoutSeconds, 6));

    // async_initiate calls this lambda with the completion handler once the coroutine is
    // suspended. It is mutable and moves its captures out, so it can run only once.
    auto initiate = [programIn = std::move(program), timeoutSeconds, intervalIn = interval, loggerIn = logger_,
                     signposterIn = signposter_, clockIn = clock()](auto handler) mutable {
        // This object lives in the awaiting coroutine's frame, which a quick exit frees (the
        // caller resumes on another thread) while this call may still run: nothing captured is
        // used once the child is started, only these locals.
        const auto program = std::move(programIn);
        const auto interval = std::move(intervalIn);
        const auto logger = std::move(loggerIn);
        const auto signposter = std::move(signposterIn);
        const auto clock = std::move(clockIn);
        const double limitSeconds = timeoutSeconds;
        using Handler = decltype(handler);
        // Whoever sets `resumed` first (start failure, exit or time-out) resumes the caller;
        // the others find it set and do nothing.
        struct Wait {
            // Guards resumed alone. The handler needs no lock of its own after the start, because
            // only the party that won the claim touches it.
            std::mutex resumedLock;
            bool resumed = false;
            std::optional<Handler> handler;
            // A separate lock for the timer item, which the exit callback and the starting code
            // may reach from different threads.
            std::mutex timeoutLock;
            platform::DelayedWork timeout;
        };
        // Shared ownership, because the exit callback, the timer and this call can finish in
        // varying order and each still needs the state.
        auto wait = std::make_shared<Wait>();
        // The executor has to be read before the next line moves the handler away.
        auto executor = asio::get_associated_executor(handler);
        wait->handler.emplace(std::move(handler));
        // True for the first caller only. Each path must win this before it logs an outcome, ends
        // the interval or resumes.
        auto claim = [wait] {
            std::lock_guard lock(wait->resumedLock);
            if (wait->resumed)
                return false;
            wait->resumed = true;
            return true;
        };
        // The item is taken out under the lock but cancelled after releasing it, so timer code
        // never runs while the lock is held. Before a timer is stored, this handles an empty item.
        auto cancelTimeout = [wait] {
            platform::DelayedWork work;
            {
                std::lock_guard lock(wait->timeoutLock);
                work = wait->timeout;
                wait->timeout = {};
            }
            work.cancel();
        };
        // Call only after a successful claim: the handler is moved out and the optional emptied,
        // so a second call would find nothing to resume. Posting instead of calling it directly
        // continues the coroutine on its own executor, never inside the exit callback, the timer
        // or this call.
        auto resume = [wait, executor](std::exception_ptr error, std::optional<int> status) {
            Handler h = std::move(*wait->handler);
            wait->handler.reset();
            asio::post(executor, [h = std::move(h), error, status]() mutable { std::move(h)(error, status); });
        };

        // May run on another thread, even before startWatchedChild has returned. An exit after the
        // time-out loses the claim and ends silently.
        auto onExit = [=](platform::ChildExit exit) {
            cancelTimeout();
            if (!claim())
                return;
            logger.debug("runProcessAndWait: process PID {} exited with status {}", exit.pid, exit.status);
            signposter.endInterval(interval, "exited status=" + std::to_string(exit.status));
            resume(nullptr, exit.status);
        };
        auto started = platform::startWatchedChild(program.executable, program.arguments, onExit);
        if (!started) {
            cancelTimeout();
            if (!claim())
                return;
            logger.error("runProcessAndWait: process.run() failed: {}", started.error());
            signposter.endInterval(interval, "run failed");
            // A non-null exception is rethrown at the co_await, so the empty status beside it is
            // never mistaken for a time-out.
            resume(std::make_exception_ptr(ProcessStartError(started.error())), std::nullopt);
            return;
        }
        const pid_t pid = *started;
        logger.debug("runProcessAndWait: process started with PID {}", pid);
        const auto limit = std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(limitSeconds));
        // The time-out resumes with neither error nor status, which callers read as "still
        // running". The child and its exit callback stay in place.
        auto work = clock->scheduleAfter(limit, [=] {
            if (!claim())
                return;
            logger.fault("runProcessAndWait: TIMEOUT after {}s waiting for PID {}. This may indicate a zombie "
                         "process or lost termination handler.",
                         fixedDecimals(limitSeconds, 6), pid);
            signposter.endInterval(interval, "TIMEOUT");
            resume(nullptr, std::nullopt);
        });
        // Storing the timer first and reading resumed second matters: in the reverse order an exit
        // between the two could go unnoticed. Cancelling only saves a needless wake-up, as a timer
        // that fires anyway finds the wait claimed and does nothing.
        bool alreadyResumed;
        {
            std::lock_guard lock(wait->timeoutLock);
            wait->timeout = work;
        }
        {
            std::lock_guard lock(wait->resumedLock);
            alreadyResumed = wait->resumed;
        }
        // An exit that came before the item was stored: keep the timer from lingering.
        if (alreadyResumed)
            work.cancel();
    };
    auto status = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                void(std::exception_ptr, std::optional<int>)>(std::move(initiate),
                                                                                             asio::use_awaitable);
    logger_.debug("🔍 [HANG-DIAG] runProcessAndWait EXIT — {}ms, isMainThread={}", fixedDecimals(elapsedMs(start), 0),
                  boolText(platform::MainQueue::isMainThread()));
    co_return status;
}

// --- Closing running instances ---

asio::awaitable<bool> BrowserProfileLauncherLite::closeRunningBrowserInstances(std::string path)
{
    // Escalates in steps: ask each instance to quit, poll for about 0.8 s, force what is left,
    // then check again. True means the instances are gone or there were none; false means no
    // bundle identifier, a cancellation, or a browser that is still running. As exceptions on
    // cancellation are off, a cancelled close returns false and the caller throws.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto interval = signposter_.beginInterval("closeRunningBrowserInstances", path);
    struct EndInterval {
        const platform::Signposter& signposter;
        platform::SignpostInterval interval;
        ~EndInterval() { signposter.endInterval(interval); }
    } endInterval{signposter_, interval};
    const auto start = clock()->now();
    logger_.debug("🔍 [HANG-DIAG] closeRunningBrowserInstances START — path: {}, isMainThread: {}", path,
                  boolText(platform::MainQueue::isMainThread()));

    auto bundle = platform::Bundle::atPath(path);
    auto identifierOrNone = bundle ? bundle->bundleIdentifier() : std::nullopt;
    if (!identifierOrNone) {
        logger_.error("Could not get bundle identifier for browser at {}", path);
        co_return false;
    }
    const std::string identifier = *identifierOrNone;

    // The instances are kept with the pidfds taken when they were listed: alive tests and the
    // forced kill can only ever reach these very processes.
    auto logger = logger_;
    // (Labels and steps are locals: temporaries inside a co_await expression are not safe with
    // every compiler's coroutines.)
    std::string findLabel = "closeRunningBrowserInstances/findAndTerminate(" + identifier + ")";
    // A request that was accepted is not taken as an exit; the polling below decides that. Only an
    // instance that refuses and is still alive is forced right away. The lambda holds copies, so
    // it needs nothing from the coroutine's frame.
    auto findAndTerminate = [identifier, logger] {
            auto apps = platform::Workspace::shared().runningApplications(identifier);
            for (const auto& app : apps) {
                if (!app.terminate() && !app.isTerminated()) {
                    logger.error("Graceful termination failed for {} (PID {}), trying force terminate",
                                 app.localizedName().empty() ? std::string("browser") : app.localizedName(),
                                 app.processIdentifier());
                    app.forceTerminate();
                }
            }
            return apps;
        };
    std::vector<RunningApplication> instances =
        co_await timedMainThreadRun(findLabel, kMainActorWarnThresholdMs, findAndTerminate);

    // The quit requests have already gone out by now, so a cancellation stops the escalation but
    // does not take them back.
    if (isCancelled(co_await asio::this_coro::cancellation_state)) {
        logger_.error("🔍 [HANG-DIAG] closeRunningBrowserInstances cancelled after findAndTerminate step — returning "
                      "early to free main thread for constraint resolution");
        co_return false;
    }
    if (instances.empty()) {
        logger_.info("🔍 [HANG-DIAG] closeRunningBrowserInstances END (no instances) — {}, {}ms", identifier,
                     fixedDecimals(elapsedMs(start), 0));
        co_return true;
    }
    logger_.info("Found {} running instance(s) of {}, terminating... PIDs: {}", instances.size(), identifier,
                 pidList(instances));

    // Asks only the instances listed at the start, with no new listing and so no main-thread hop.
    // An instance opened since then is not noticed here.
    auto anyAlive = [&instances] {
        for (const auto& app : instances)
            if (!app.isTerminated())
                return true;
        return false;
    };
    // Counts the pauses, not real time: 0, 0.08, 0.16 and so on until the next value would reach
    // 0.8, roughly ten rounds. The result of a pause is ignored, since the cancellation test
    // before the force step covers it.
    double polled = 0;
    for (;;) {
        if (!anyAlive()) {
            logger_.info("🔍 [HANG-DIAG] closeRunningBrowserInstances END (graceful) — {}, {}ms, polledFor={}s "
                         "[constraint-safe: no MainActor polling]",
                         identifier, fixedDecimals(elapsedMs(start), 0), fixedDecimals(polled, 1));
            co_return true;
        }
        co_await platform::pauseFor(clock(), std::chrono::milliseconds(80));
        const double next = polled + 0.08;
        if (!(next < 0.8))
            break;
        polled = next;
    }

    // The loop leaves straight after a pause, without another alive test, so an instance that quit
    // during that last pause is sorted out here and spares the forced step.
    std::vector<RunningApplication> survivors;
    for (const auto& app : instances)
        if (!app.isTerminated())
            survivors.push_back(app);
    if (survivors.empty()) {
        logger_.info("🔍 [HANG-DIAG] closeRunningBrowserInstances END (graceful, late exit) — {}, {}ms "
                     "[constraint-safe: skipped force terminate MainActor hop]",
                     identifier, fixedDecimals(elapsedMs(start), 0));
        co_return true;
    }
    if (isCancelled(co_await asio::this_coro::cancellation_state)) {
        logger_.error("🔍 [HANG-DIAG] closeRunningBrowserInstances cancelled before force terminate — {} process(es) "
                      "may remain running. Returning early to prevent constraint interference.",
                      survivors.size());
        co_return false;
    }
    logger_.error("{} instance(s) of {} still running after {}s, force terminating PIDs: {}", survivors.size(),
                  identifier, fixedDecimals(0.8, 6), pidList(survivors));

    std::string forceLabel = "closeRunningBrowserInstances/forceTerminate(" + identifier + ")";
    // Lists the applications anew, so it also reaches an instance that appeared after the first
    // listing. Only those that refuse and are still alive are returned for the pass below.
    auto forceTerminate = [identifier] {
        std::vector<RunningApplication> refused;
        for (const auto& app : platform::Workspace::shared().runningApplications(identifier))
            if (!app.forceTerminate() && !app.isTerminated())
                refused.push_back(app);
        return refused;
    };
    std::vector<RunningApplication> refusers =
        co_await timedMainThreadRun(forceLabel, kMainActorWarnThresholdMs, forceTerminate);

    // The "kill -9" pass: SIGKILL through each refuser's own pidfd, never to a bare pid.
    for (const auto& app : refusers) {
        const int pid = app.processIdentifier();
        // A refuser may have exited between the main-thread step and this pass, and then there is
        // nothing left to kill.
        if (app.isTerminated()) {
            logger_.debug("🔍 [HANG-DIAG] Process {} already exited before kill -9 — skipping (constraint-safe: "
                          "avoided unnecessary system call)",
                          pid);
            continue;
        }
        // A failed kill still counts as success if the process turns out to be gone. A real
        // failure is logged and the loop goes on, so one stubborn process does not shield the
        // others.
        if (app.forceTerminate() || app.isTerminated())
            logger_.info("🔍 [HANG-DIAG] Force killed process {} via kill -9 — stale process cleared, constraint "
                         "solver can proceed",
                         pid);
        else
            logger_.error("🔍 [HANG-DIAG] Failed to force kill process {}: {} — orphaned browser process may "
                          "interfere with constraint removal. Continuing with remaining PIDs.",
                          pid, std::string(std::strerror(errno)));
    }

    // Killed processes need a moment to disappear; testing at once could still find them alive.
    co_await platform::pauseFor(clock(), std::chrono::milliseconds(200));
    if (!anyAlive()) {
        logger_.info("🔍 [HANG-DIAG] closeRunningBrowserInstances END (force killed) — {}, {}ms [constraint-safe: "
                     "final check off-MainActor]",
                     identifier, fixedDecimals(elapsedMs(start), 0));
        co_return true;
    }
    // Taken before the last main-thread step, so the time logged below leaves out the wait for
    // that step.
    const double noted = elapsedMs(start);
    if (isCancelled(co_await asio::this_coro::cancellation_state)) {
        logger_.error("🔍 [HANG-DIAG] closeRunningBrowserInstances cancelled before final verification — returning "
                      "early to prevent constraint interference");
        co_return false;
    }
    std::string finalLabel = "closeRunningBrowserInstances/finalCheck(" + identifier + ")";
    // Asks the workspace and not the kept list, so this answer overrides an entry that still reads
    // as alive. An instance opened in the meantime makes it false.
    auto finalCheck = [identifier] { return platform::Workspace::shared().runningApplications(identifier).empty(); };
    const bool gone = co_await timedMainThreadRun(finalLabel, kMainActorWarnThresholdMs, finalCheck);
    if (gone)
        logger_.info("🔍 [HANG-DIAG] closeRunningBrowserInstances END (force killed, verified) — {}, {}ms", identifier,
                     fixedDecimals(noted, 0));
    else
        logger_.error("🔍 [HANG-DIAG] closeRunningBrowserInstances END (FAILED) — {}, {}ms — browser still running "
                      "despite force kill",
                      identifier, fixedDecimals(noted, 0));
    co_return gone;
}

} // namespace tarnwick::core
