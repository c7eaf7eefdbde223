/*
 * Turns crashes and main-thread hangs into JSON report files. A fatal signal's handler dumps raw
 * lines into a file opened beforehand, and the next start parses them into an event; a watchdog
 * thread pings the main queue and samples the main thread when a ping goes unanswered. Both paths
 * end in deliver, which filters, scrubs, writes and prunes, while caught errors pass the same
 * filter and go to the log. One State object holds the options and the watchdog's signalling, and
 * the handlers work on plain globals instead. A start first closes the previous run, then reads
 * the old crash record before opening a new one.
 */
#include "platform/crash/CrashClient.h"
#include "platform/crash/CrashSymbols.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/UserFiles.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Console.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <semaphore.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>

namespace tarnwick::platform::crash {

namespace fs = std::filesystem;

namespace {

// The position of a signal here is also its index in g_previous, so installing and removing must
// walk the same array.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// While hang tracking is on, this signal belongs to the reporter; close puts the former
// disposition back.
constexpr int kSampleSignal = SIGUSR2;
constexpr int kMaxFrames = 128;
// The name has no .json extension, so reportsIn never lists or prunes the record.
constexpr const char* kPendingFile = ".pending-crash";

const Logger& logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<Logger> log("CrashReporter", LogPrivacy::publicValues);
    return *log;
}

// --- async-signal-safe state -------------------------------------------------------------

int g_pendingFd = -1;
// /proc/self/maps, opened at start: a crash may come when no descriptor is left to open it (a
// descriptor leak is one way to crash), and read from its start again it tells the maps of then.
int g_mapsFd = -1;
struct sigaction g_previous[std::size(kFatalSignals)];
struct sigaction g_previousSample;
bool g_handlersInstalled = false;
void* g_altStack = nullptr;

// Written by the main thread in onSampleSignal and read by the watchdog after g_sampleDone is
// posted; the semaphore orders the two.
void* g_sampleFrames[kMaxFrames];
volatile sig_atomic_t g_sampleCount = 0;
sem_t g_sampleDone;

// Loops because write may take fewer bytes than asked, and gives up on an error or a zero result.
// It allocates nothing, so the crash handler can use it as well as deliver.
void safeWrite(int fd, const char* text, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void safeWrite(int fd, const char* text) { safeWrite(fd, text, std::strlen(text)); }

void safeWriteHex(int fd, std::uintptr_t value)
{
    // Room for "0x", 16 digits and the newline. The digits are filled in from the end: 0x2a puts
    // the newline at 18, 'a' at 17, '2' at 16 and the prefix at 14 and 15, so 5 bytes are written.
    char buffer[2 + 16 + 1];
    int i = sizeof buffer;
    buffer[--i] = '\n';
    do {
        buffer[--i] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value);
    buffer[--i] = 'x';
    buffer[--i] = '0';
    safeWrite(fd, buffer + i, sizeof buffer - static_cast<std::size_t>(i));
}

void safeWriteDecimal(int fd, long value)
{
    // Filled from the end like the hex form: -42 becomes the four bytes "-42" and newline. The
    // newline ends the record's line, which is why callers write just the label before it.
    char buffer[24];
    int i = sizeof buffer;
    buffer[--i] = '\n';
    bool negative = value < 0;
    unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    // A do loop, so that zero still yields one digit.
    do {
        buffer[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative)
        buffer[--i] = '-';
    safeWrite(fd, buffer + i, sizeof buffer - static_cast<std::size_t>(i));
}

// The interrupted instruction's address, from the signal's context.
std::uintptr_t interruptedPC(void* context)
{
    // A result of 0 means the address is unknown; reportPendingCrash and sampleMainThread both
    // test for it.
    auto* uc = static_cast<ucontext_t*>(context);
    if (!uc)
        return 0;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

void onFatalSignal(int signal, siginfo_t*, void* context)
{
    // The signal stays blocked while its handler runs, so the raise at the end takes effect when
    // the handler returns, now with the default action.
    const int fd = g_pendingFd;
    if (fd >= 0) {
        g_pendingFd = -1; // a fault inside this handler must not write twice
        void* frames[kMaxFrames];
        const int count = ::backtrace(frames, kMaxFrames);
        safeWrite(fd, "signal ");
        safeWriteDecimal(fd, signal);
        // The report is made at the next start; it carries the time of the crash.
        timespec now{};
        if (::clock_gettime(CLOCK_REALTIME, &now) == 0) {
            safeWrite(fd, "time ");
            // Milliseconds since the epoch: 1700 s and 250000000 ns give 1700250.
            // reportPendingCrash reads the number back in the same unit.
            safeWriteDecimal(fd, static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        }
        safeWrite(fd, "pc ");
        safeWriteHex(fd, interruptedPC(context));
        for (int i = 0; i < count; ++i) {
            safeWrite(fd, "frame ");
            safeWriteHex(fd, reinterpret_cast<std::uintptr_t>(frames[i]));
        }
        // This line tells the parser that everything after it is a mapping, so the maps must come
        // last.
        safeWrite(fd, "maps\n");
        const int maps = g_mapsFd;
        if (maps >= 0 && ::lseek(maps, 0, SEEK_SET) == 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(maps, buffer, sizeof buffer)) > 0)
                safeWrite(fd, buffer, static_cast<std::size_t>(n));
        }
        ::fsync(fd);
        ::close(fd);
    }
    // Let the signal end the process as it would have without us.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::uintptr_t g_samplePC = 0;

void onSampleSignal(int, siginfo_t*, void* context)
{
    // The interrupted main thread goes on running after the sample, so its errno must come back
    // unchanged.
    const int saved = errno;
    g_samplePC = interruptedPC(context);
    // Frames and count have to be stored before the post, which lets the watchdog read them.
    g_sampleCount = ::backtrace(g_sampleFrames, kMaxFrames);
    ::sem_post(&g_sampleDone);
    errno = saved;
}

// --- the client ---------------------------------------------------------------------------

struct State {
    // Held while options, started, directory and early are changed. It is released before the
    // filter or the logging of captured errors runs, since a filter may itself call CrashClient.
    std::mutex mutex;
    Options options;
    bool started = false;
    fs::path directory;
    // Watchdog.
    std::thread watchdog;
    MainQueue* watchdogQueue = nullptr;
    // Pairs with wake and guards stopping. It is separate from mutex, so work arriving at the
    // queue does not contend with readers of the options.
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopping = false;
    // The thread that called start, and therefore the one the watchdog samples; start has to be
    // called on the main thread.
    pthread_t mainThread{};
    // Errors captured before the first start, delivered by it.
    std::vector<std::pair<std::string, std::string>> early;
};

State& state()
{
    // Never destroyed: another thread may still post to the main queue, and so call the
    // watchdog's handler, while the process exits.
    static platform::NoDestructor<State> s;
    return *s;
}

// The environment wins over the account database here, while userName asks in the opposite order.
// An empty result makes scrubPersonalData skip the replacement.
std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

std::string userName()
{
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return pw->pw_name;
    if (const char* user = std::getenv("USER"))
        return user;
    return {};
}

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // An empty pattern matches at every position, so the loop below would not end.
    if (what.empty())
        return;
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not replaced again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

Event scrub(Event event)
{
    if (!event.exceptions)
        return event;
    for (auto& e : *event.exceptions) {
        e.value = scrubPersonalData(e.value);
        e.type = scrubPersonalData(e.type);
        if (e.stacktrace)
            for (auto& f : e.stacktrace->frames) {
                if (f.package)
                    f.package = scrubPersonalData(*f.package);
                if (f.function)
                    f.function = scrubPersonalData(*f.function);
            }
    }
    return event;
}

Event makeEvent(const Options& options, ExceptionRecord record, std::string level)
{
    // The timestamp is the moment of this call, which suits hangs and captured errors;
    // reportPendingCrash overwrites it with the recorded time.
    Event event;
    event.eventID = Uuid::generate().string();
    event.level = std::move(level);
    event.environment = options.environment;
    event.timestamp = std::chrono::system_clock::now();
    event.exceptions = std::vector<ExceptionRecord>{std::move(record)};
    return event;
}

// The reports in `directory`, oldest first by the time of the event they tell of (the number
// their names start with), then by name.
std::vector<fs::path> reportsIn(const fs::path& directory)
{
    std::vector<std::pair<long long, fs::path>> found;
    std::error_code ec;
    // A directory that is missing or cannot be read sets the error code, and the list comes back
    // empty.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->path().extension() != ".json" || !it->is_regular_file(kind))
            continue;
        const std::string name = it->path().filename().string();
        // atoll stops at the dash, so "1700000000-<id>.json" sorts by 1700000000. A name without a
        // leading number counts as 0, sorts first and is pruned first.
        found.emplace_back(std::atoll(name.c_str()), it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> files;
    for (auto& [time, path] : found)
        files.push_back(std::move(path));
    return files;
}

// Keeps the newest `keep` reports.
void pruneReports(const fs::path& directory, std::size_t keep)
{
    auto files = reportsIn(directory);
    // Also keeps the unsigned subtraction below from wrapping. With 23 files and a limit of 20,
    // the loop removes the first 3, the oldest.
    if (files.size() <= keep)
        return;
    for (std::size_t i = 0; i < files.size() - keep; ++i)
        removeRegularFile(files[i]);
}

Options currentOptions(fs::path* directory = nullptr)
{
    // Options and directory are copied under one lock, so a caller gets a pair that belongs
    // together and can work on it with the mutex free.
    std::lock_guard lock(state().mutex);
    if (directory)
        *directory = state().directory;
    return state().options;
}

// Runs the before-send filter and scrubs what it keeps.
std::optional<Event> prepare(const Options& options, Event event)
{
    // The filter comes before the scrubbing: it sees the original texts, and whatever it puts into
    // the exception records is scrubbed too.
    if (options.beforeSend) {
        auto kept = options.beforeSend(std::move(event));
        if (!kept)
            return std::nullopt;
        event = std::move(*kept);
    }
    if (!options.sendDefaultPii)
        event = scrub(std::move(event));
    return event;
}

// A crash or a hang: one report file, the oldest beyond the limit removed. True when written.
bool deliver(Event event)
{
    // Runs on the thread calling start for a crash of the last run and on the watchdog thread for
    // a hang. It takes the state's mutex, so callers must not hold it.
    fs::path directory;
    const Options options = currentOptions(&directory);
    auto kept = prepare(options, std::move(event));
    if (!kept)
        return false;
    event = std::move(*kept);
    // The result is not examined here; a directory that could not be made shows up as a failed
    // open below.
    std::error_code ec;
    fs::create_directories(directory, ec);
    ::chmod(directory.c_str(), 0700);
    // Whole seconds of the event's own time, not of the writing, start the name. That number is
    // what reportsIn sorts by, so a crash reported at the next start still takes its place in
    // time.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(event.timestamp.time_since_epoch()).count();
    const fs::path file = directory / (std::to_string(seconds) + "-" + event.eventID + ".json");
    // O_EXCL makes the open fail if the name exists, so an existing report is never overwritten.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        logger().error("Could not write crash report {}: {}", file.string(), std::strerror(errno));
        return false;
    }
    const std::string text = event.toJson().dump(2) + "\n";
    safeWrite(fd, text.data(), text.size());
    ::close(fd);
    logger().notice("Crash report written: {}", file.string());
    if (options.debug)
        console("[CrashReporter] Report written: " + file.string());
    // Pruning after the write counts the new report too, so the limit holds once deliver returns.
    pruneReports(directory, options.maxReports);
    return true;
}

// An error the application caught is no crash: it goes to the log, never to a report file.
void logCapturedError(const Options& options, const std::string& domain, const std::string& description)
{
    auto kept = prepare(options, makeEvent(options, ExceptionRecord{domain, description, std::nullopt}, "error"));
    // The filter may hand back an event whose exceptions were taken out, and front() needs at
    // least one.
    if (!kept || !kept->exceptions || kept->exceptions->empty())
        return;
    const ExceptionRecord& error = kept->exceptions->front();
    logger().error("Captured error {}: {}", error.type, error.value);
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

// The file a crashed run left behind, turned into a report.
void reportPendingCrash(const fs::path& pending)
{
    // The handler's lines and a copy of /proc/self/maps: a few hundred kilobytes at most.
    constexpr std::size_t kMaxPendingBytes = 16 * 1024 * 1024;
    auto text = readWholeFile(pending, {.maxBytes = kMaxPendingBytes});
    if (!text) {
        logger().error("Could not read the record of the last crash {}: {}", pending.string(), text.error().message());
        return;
    }
    std::istringstream in(*text);
    int signal = 0;
    std::optional<long long> crashedAtMs;
    std::uintptr_t pc = 0;
    std::vector<std::uintptr_t> addresses;
    std::vector<Mapping> maps;
    std::string line;
    // Set once by the "maps" line and never cleared; from then on lines are read as mappings, not
    // as labels.
    bool inMaps = false;
    while (std::getline(in, line)) {
        if (inMaps) {
            Mapping m;
            char perms[8] = {};
            unsigned long long start = 0, end = 0, offset = 0;
            int pathAt = 0;
            // The four stored numbers and strings make up the count; the skipped device and inode
            // fields and %n do not add to it. The %n gives the index at which the path begins,
            // after the padding.
            if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset, &pathAt) >= 4) {
                m.start = start;
                m.end = end;
                m.offset = offset;
                // The index stays 0 if the scan ended early. An index equal to the line's length
                // is allowed and gives an empty path, as for memory not backed by a file.
                if (pathAt > 0 && static_cast<std::size_t>(pathAt) <= line.size())
                    m.path = line.substr(static_cast<std::size_t>(pathAt));
                maps.push_back(std::move(m));
            }
        } else if (line.rfind("signal ", 0) == 0) {
            signal = std::atoi(line.c_str() + 7);
        } else if (line.rfind("time ", 0) == 0) {
            crashedAtMs = std::atoll(line.c_str() + 5);
        } else if (line.rfind("pc ", 0) == 0) {
            // strtoull in base 16 accepts the "0x" prefix that safeWriteHex puts in front.
            pc = static_cast<std::uintptr_t>(std::strtoull(line.c_str() + 3, nullptr, 16));
        } else if (line.rfind("frame ", 0) == 0) {
            addresses.push_back(static_cast<std::uintptr_t>(std::strtoull(line.c_str() + 6, nullptr, 16)));
        } else if (line == "maps") {
            inMaps = true;
        }
    }
    // Without a signal line there is nothing to report, for example when the record is cut off at
    // its very start.
    if (signal == 0)
        return;
    Options options;
    {
        std::lock_guard lock(state().mutex);
        options = state().options;
    }
    // The handler's own frames come first; the report starts at the interrupted instruction
    // (an exact address; the frames after it are return addresses).
    auto from = std::find(addresses.begin(), addresses.end(), pc);
    // With addresses h1, h2, pc, a, b the first two are dropped and pc leads. If the unwinder did
    // not list pc, it is put in front and the recorded frames stay behind it.
    if (pc != 0 && from == addresses.end())
        addresses.insert(addresses.begin(), pc);
    else if (from != addresses.end())
        addresses.erase(addresses.begin(), from);
    std::vector<Frame> frames = symbolizeRecorded(addresses, maps, pc != 0 ? 1 : 0);
    ExceptionRecord record{signalName(signal), std::string("Fatal signal ") + signalName(signal) + " (" + std::to_string(signal) + ")",
                           Stacktrace{std::move(frames)}};
    Event event = makeEvent(options, std::move(record), "fatal");
    // A record without a time line keeps the time of this start.
    if (crashedAtMs)
        event.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(*crashedAtMs));
    deliver(std::move(event));
}

void installSignalHandlers(const fs::path& directory)
{
    std::error_code ec;
    fs::create_directories(directory, ec);
    ::chmod(directory.c_str(), 0700);
    const fs::path pending = directory / kPendingFile;
    // release hands the descriptor to the global, which keeps it open until a crash uses it or
    // removeSignalHandlers closes it.
    if (auto opened = openFileForWriting(pending))
        g_pendingFd = opened->release();
    else
        logger().error("Crashes of this run cannot be recorded: {}", opened.error());
    if (g_mapsFd < 0)
        g_mapsFd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    // backtrace loads its unwinder on first use; do that now, not inside a handler.
    void* warm[4];
    ::backtrace(warm, 4);

    // After a stack overflow the normal stack has no room for a handler. This one has to hold
    // onFatalSignal's frame array and its 4096-byte read buffer. It stays registered after close,
    // so a restart reuses it rather than freeing it.
    static constexpr std::size_t kAltStackSize = 64 * 1024;
    if (!g_altStack)
        g_altStack = std::malloc(kAltStackSize);
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = kAltStackSize;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK selects the alternate stack, SA_SIGINFO supplies the context that interruptedPC
    // reads, and SA_RESETHAND restores the default action on entry, so the same signal does not
    // enter the handler twice.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
    g_handlersInstalled = true;
}

void removeSignalHandlers()
{
    // close also runs at the beginning of the first start, when g_previous holds nothing that was
    // saved.
    if (!g_handlersInstalled)
        return;
    // The old handlers go back before the descriptors are closed, so onFatalSignal is no longer
    // installed when its files go away.
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    g_handlersInstalled = false;
    if (g_pendingFd >= 0) {
        ::close(g_pendingFd);
        g_pendingFd = -1;
    }
    if (g_mapsFd >= 0) {
        ::close(g_mapsFd);
        g_mapsFd = -1;
    }
}

// Samples the main thread's stack; empty when it did not answer within a second.
std::vector<Frame> sampleMainThread(pthread_t mainThread)
{
    g_sampleCount = 0;
    if (::pthread_kill(mainThread, kSampleSignal) != 0)
        return {};
    // sem_timedwait takes an absolute time on the realtime clock. Because it is absolute, a retry
    // after EINTR does not lengthen the one-second limit.
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    while (::sem_timedwait(&g_sampleDone, &deadline) != 0)
        if (errno != EINTR)
            return {};
    std::vector<void*> addresses(g_sampleFrames, g_sampleFrames + g_sampleCount);
    // Start at the interrupted instruction, past the sampling handler and the trampoline.
    void* pc = reinterpret_cast<void*>(g_samplePC);
    auto from = std::find(addresses.begin(), addresses.end(), pc);
    if (from != addresses.end())
        addresses.erase(addresses.begin(), from);
    else if (pc)
        addresses.insert(addresses.begin(), pc);
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        frames.push_back(symbolize(addresses[i], i > 0 || !pc));
    return frames;
}

// Pings the main queue only while the main thread has work of it (queued, or a task running):
// an idle main thread is never woken, and the watchdog itself sleeps until work arrives. A ping
// left unanswered for the hang timeout is a hang; its report samples the main thread's stack.
void runWatchdog()
{
    ::pthread_setname_np(::pthread_self(), "tw-hang-watch");
    State& s = state();
    Options options;
    {
        std::lock_guard lock(s.mutex);
        // Copied once for the life of the thread; new options take effect through a restart, which
        // joins this thread and creates another.
        options = s.options;
    }
    auto clock = options.clock ? options.clock : Clock::shared();
    MainQueue& queue = options.mainQueue ? *options.mainQueue : MainQueue::shared();
    const auto timeout = std::chrono::duration_cast<Clock::Duration>(options.appHangTimeout);
    // A tenth of the timeout, but at least 10 ms: 5000 ms is checked about every 500 ms, while 50
    // ms is checked every 10 ms instead of every 5.
    const auto step = std::max<Clock::Duration>(std::chrono::milliseconds(10), timeout / 10);

    for (;;) {
        {
            std::unique_lock lock(s.wakeMutex);
            // The predicate asks the queue itself, so work that arrived before this wait is
            // noticed without a new notification.
            s.wake.wait(lock, [&] { return s.stopping || queue.hasWork(); });
            if (s.stopping)
                return;
        }
        // Shared with the posted task, which may run after this thread has moved on or ended.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        const Clock::TimePoint sentAt = clock->now();
        queue.post([answered] { answered->store(true); });
        bool reported = false;
        // Each step until the ping is answered; at most one report per hang.
        for (;;) {
            const auto until = clock->now() + step;
            {
                std::unique_lock lock(s.wakeMutex);
                // Newly arriving work also notifies wake, so a wakeup before the deadline goes
                // back to waiting unless the client is stopping.
                while (!s.stopping && clock->now() < until) {
                    if (clock->waitUntil(lock, s.wake, until) == std::cv_status::timeout)
                        break;
                }
                if (s.stopping)
                    return;
            }
            // Tested before the elapsed time, so an answer that arrives during the last step does
            // not count as a hang.
            if (answered->load())
                break;
            // With the defaults this holds at about the tenth step. After the report the loop
            // keeps waiting for the same ping, so a long hang yields no second report and no
            // further pings.
            if (!reported && clock->now() - sentAt >= timeout) {
                reported = true;
                auto frames = sampleMainThread(s.mainThread);
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.appHangTimeout).count();
                ExceptionRecord record{kAppHangingType, "App hanging for at least " + std::to_string(ms) + " ms.",
                                       Stacktrace{std::move(frames)}};
                deliver(makeEvent(options, std::move(record), "error"));
            }
        }
    }
}

} // namespace

bool isValidDsn(std::string_view dsn)
{
    constexpr std::string_view scheme = "https://";
    if (dsn.substr(0, scheme.size()) != scheme)
        return false;
    dsn.remove_prefix(scheme.size());
    const auto at = dsn.find('@');
    // The key must be exactly 32 characters; a missing '@' gives npos and fails the same test.
    if (at != 32)
        return false;
    for (char c : dsn.substr(0, 32))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    dsn.remove_prefix(33);
    // The host may not be empty, and since a colon is refused below, it cannot carry a port.
    const auto slash = dsn.find('/');
    if (slash == 0 || slash == std::string_view::npos)
        return false;
    for (char c : dsn.substr(0, slash))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            return false;
    const auto project = dsn.substr(slash + 1);
    if (project.empty())
        return false;
    // Digits alone are accepted, so a further slash or a query after the project number is
    // refused.
    for (char c : project)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string scrubPersonalData(std::string text)
{
    const std::string home = homeFolder();
    // A home folder of "/" would turn every slash into "~". The home folder is replaced before the
    // name: with user ann, "/home/ann/x" becomes "~/x", whereas the other order would leave
    // "/home/<user>/x".
    if (home.size() > 1)
        replaceAll(text, home, "~");
    const std::string user = userName();
    // Very short names would blank ordinary words; those stay.
    if (user.size() >= 3)
        replaceAll(text, user, "<user>");
    return text;
}

void CrashClient::start(const std::function<void(Options&)>& configure)
{
    // Joins a running watchdog first, because assigning to a std::thread that is still joinable
    // ends the process. On a first start it leaves the last run's crash record alone, as started
    // is still false.
    close();
    // The watchdog must end before the process's static objects do.
    static const bool closesAtExit = (std::atexit([] { CrashClient::close(); }), true);
    (void)closesAtExit;
    Options options;
    if (configure)
        configure(options);
    // A malformed address is dropped and the start carries on.
    if (options.dsn && !isValidDsn(*options.dsn)) {
        logger().error("Ignoring a crash-reporting DSN that is not of the expected form");
        options.dsn.reset();
    }
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.directory = options.reportsDirectory.empty() ? paths::logsDir() / "CrashReports" : options.reportsDirectory;
        s.options = options;
        s.started = true;
        s.mainThread = ::pthread_self();
    }
    if (options.debug)
        console("[CrashReporter] Started; reports are kept in " + s.directory.string());

    // Only a regular file is a record of a crash; anything else there is left as it is.
    const fs::path pending = s.directory / kPendingFile;
    // This must come before installSignalHandlers, which opens the same path for this run's
    // record.
    if (kindOfFile(pending) == FileKind::regular) {
        std::error_code ec;
        // An empty record means the last run ended without a recorded crash and without close, for
        // instance when it was killed; it is removed without a report.
        if (fs::file_size(pending, ec) > 0 && !ec)
            reportPendingCrash(pending);
        removeRegularFile(pending);
    }

    std::vector<std::pair<std::string, std::string>> early;
    {
        std::lock_guard lock(s.mutex);
        // Swapped out under the lock and logged after it, because logging runs the application's
        // filter.
        early.swap(s.early);
    }
    for (auto& [domain, description] : early)
        logCapturedError(options, domain, description);
    // Applies a limit lowered since the last run even when no new report was written.
    pruneReports(s.directory, options.maxReports);

    if (options.installSignalHandlers)
        installSignalHandlers(s.directory);
    if (options.enableAppHangTracking) {
        // Initialised once per process, since initialising a live semaphore again on a restart is
        // undefined.
        static bool semaphoreReady = false;
        if (!semaphoreReady) {
            ::sem_init(&g_sampleDone, 0, 0);
            semaphoreReady = true;
        }
        struct sigaction sample {};
        sample.sa_sigaction = onSampleSignal;
        sigemptyset(&sample.sa_mask);
        // SA_RESTART lets system calls that support it resume on the main thread after a sample
        // instead of failing with EINTR.
        sample.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigaction(kSampleSignal, &sample, &g_previousSample);
        {
            std::lock_guard lock(s.wakeMutex);
            // Still true after an earlier close; the new watchdog would return at once if this
            // came after its creation.
            s.stopping = false;
        }
        // Work arriving at an idle main queue wakes the watchdog.
        MainQueue& queue = options.mainQueue ? *options.mainQueue : MainQueue::shared();
        // Taking wakeMutex before notifying keeps the notification from falling between the
        // watchdog's look at the queue and its going to sleep.
        queue.setWorkArrivedHandler([&s] {
            std::lock_guard lock(s.wakeMutex);
            s.wake.notify_all();
        });
        s.watchdogQueue = &queue;
        s.watchdog = std::thread(runWatchdog);
    }
}

void CrashClient::close()
{
    // Must not be called from the watchdog thread, on which beforeSend runs for a hang, because a
    // thread cannot join itself.
    State& s = state();
    if (s.watchdog.joinable()) {
        {
            std::lock_guard lock(s.wakeMutex);
            s.stopping = true;
        }
        s.wake.notify_all();
        // Joined without holding the state's mutex, which deliver may need to finish. Joining also
        // precedes restoring the sample signal, whose default action would end the process if a
        // sample were still sent.
        s.watchdog.join();
        s.watchdogQueue->setWorkArrivedHandler(nullptr);
        s.watchdogQueue = nullptr;
        ::sigaction(kSampleSignal, &g_previousSample, nullptr);
    }
    removeSignalHandlers();
    std::lock_guard lock(s.mutex);
    // Reached in an orderly shutdown, so this run's record is not needed. Before any start the
    // directory is not set and nothing is removed.
    if (s.started) {
        removeRegularFile(s.directory / kPendingFile);
    }
    s.started = false;
}

bool CrashClient::isStarted()
{
    std::lock_guard lock(state().mutex);
    return state().started;
}

void CrashClient::captureError(const std::string& domain, const std::string& description)
{
    Options options;
    {
        std::lock_guard lock(state().mutex);
        // The same holds after close: errors are kept until the next start delivers them.
        if (!state().started) {
            state().early.emplace_back(domain, description);
            return;
        }
        options = state().options;
    }
    logCapturedError(options, domain, description);
}

fs::path CrashClient::reportsDirectory()
{
    std::lock_guard lock(state().mutex);
    // Falls back to the default folder before the first start; after close it still names the
    // folder last used.
    return state().directory.empty() ? paths::logsDir() / "CrashReports" : state().directory;
}

std::vector<fs::path> CrashClient::reportFiles()
{
    return reportsIn(reportsDirectory());
}

} // namespace tarnwick::platform::crash
