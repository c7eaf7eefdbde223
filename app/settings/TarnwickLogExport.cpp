/*
 * Collects recent log entries from two scopes, the system history and the current process, and
 * saves them as one text file. The capture runs on a pool thread: it reads both stores, merges and
 * sorts the lines, drops duplicates and lines outside the window, then keeps the newest within a
 * line cap and a byte cap. Rendering, the save dialog and the verified write follow on the
 * application object's thread. The sorted order matters throughout, as removing duplicates,
 * trimming and the first and last entry stamps in the header all rely on it.
 */
#include "app/settings/TarnwickLogExport.h"

#include "app/ui/SettingsFileChooser.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/WholeFile.h"
#include "platform/log/LogLevel.h"
#include "platform/paths/Paths.h"
#include "platform/plist/AtomicFile.h"
#include "platform/workspace/Bundle.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <tuple>
#include <unistd.h>

namespace tarnwick::settings {

namespace fs = std::filesystem;

namespace {

// Adapts the platform log store to the interface the capture uses. A LogStoreError becomes an
// empty optional, which the caller reports as a failed read; other exceptions pass through.
class FileLogExportStore final : public LogExportStore {
public:
    explicit FileLogExportStore(platform::LogScope scope) : store_(scope) {}
    std::optional<std::vector<platform::LogEntry>> read(WallTime from, const std::vector<std::string>* subsystems) override
    {
        try {
            // A null list means no filter. With a filter the end is left open at the maximum time,
            // and captureRecentLogs() cuts off later lines itself.
            if (subsystems)
                return store_.entries(from, WallTime::max(), *subsystems);
            return store_.entries(from);
        } catch (const platform::LogStoreError&) {
            return std::nullopt;
        }
    }

private:
    platform::LogStore store_;
};

// Date comes first, so the newest lines end up last. The other fields break ties, which gives
// lines with the same time a fixed order whichever source they came from.
bool lineLess(const TarnwickLogExportLine& a, const TarnwickLogExportLine& b)
{
    // std::string compares bytes, which for UTF-8 is code-point order.
    return std::tie(a.date, a.level, a.category, a.message) < std::tie(b.date, b.level, b.category, b.message);
}

std::vector<TarnwickLogExportLine> sortedDistinct(std::vector<TarnwickLogExportLine> all)
{
    // std::unique removes only neighbouring duplicates, so the sort must come first.
    std::sort(all.begin(), all.end(), lineLess);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

std::vector<TarnwickLogExportLine> pooledDistinct(const std::vector<std::vector<TarnwickLogExportLine>>& sources)
{
    std::vector<TarnwickLogExportLine> all;
    for (const auto& source : sources)
        all.insert(all.end(), source.begin(), source.end());
    return sortedDistinct(std::move(all));
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

std::tm utc(WallTime time, long long* millis)
{
    // Flooring and the correction below keep times before 1970 right: -1 ms divides into 0 seconds
    // and -1 ms, which becomes second -1 with 999 ms, that is 23:59:59.999 on the day before.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    long long seconds = ms / 1000;
    long long rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    if (millis)
        *millis = rest;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

constexpr std::size_t kTimestampSize = 24; // yyyy-MM-ddTHH:mm:ss.SSSZ

// Whether a time's year has four digits, so that its stamp is kTimestampSize long.
bool fourDigitYear(WallTime time)
{
    using namespace std::chrono;
    // Accepts years 0 to 9999. The upper bound is exclusive, so the last day of 9999 still counts.
    const auto day = floor<days>(time.time_since_epoch());
    return day >= sys_days(year(0) / January / 1).time_since_epoch() &&
           day < sys_days(year(10000) / January / 1).time_since_epoch();
}

std::size_t timestampSize(WallTime time)
{
    // Only a year outside four digits needs its stamp formatted to learn the length.
    return fourDigitYear(time) ? kTimestampSize : exportTimestamp(time).size();
}

std::size_t entryLineSize(const TarnwickLogExportLine& line)
{
    // The 7 counts the fixed characters " [", "] [" and "] " (2 + 3 + 2). A line with a four-digit
    // year, level "info", category "ui" and message "ready" takes 24 + 7 + 4 + 2 + 5 = 42 bytes.
    // This must change together with appendEntryLine(), because the byte cap and the reserved
    // sizes depend on it.
    return timestampSize(line.date) + 7 + line.level.size() + line.category.size() + line.message.size();
}

// What exportEntryLine() returns, appended to `out`.
void appendEntryLine(std::string& out, const TarnwickLogExportLine& line)
{
    out.reserve(out.size() + entryLineSize(line));
    out += exportTimestamp(line.date);
    out += " [";
    out += line.level;
    out += "] [";
    out += line.category;
    out += "] ";
    out += line.message;
}

// Keeps the newest of sorted distinct lines within the caps.
LimitedLines limitDistinct(std::vector<TarnwickLogExportLine> all, std::int64_t maxLines, std::int64_t maxBytes)
{
    // Negative caps count as zero, which keeps the cast to an unsigned size from turning them into
    // huge limits.
    const std::size_t lineCap = static_cast<std::size_t>(std::max<std::int64_t>(maxLines, 0));
    const std::size_t first = all.size() > lineCap ? all.size() - lineCap : 0;
    std::int64_t budget = std::max<std::int64_t>(maxBytes, 0);
    std::size_t taken = 0;
    // Walks from the newest line back and stops at the first that does not fit, so the kept lines
    // form an unbroken run. With costs 43, 60 and 43 from oldest to newest and a budget of 100,
    // the newest leaves 57, the 60 does not fit, and the oldest is dropped too although it would
    // fit: one kept, two omitted.
    for (std::size_t i = all.size(); i > first; --i) {
        // The extra byte is the newline that renderLogExport() puts after each line. The header is
        // not charged to this budget.
        const std::int64_t cost = static_cast<std::int64_t>(entryLineSize(all[i - 1])) + 1;
        if (budget < cost)
            break;
        budget -= cost;
        ++taken;
    }
    LimitedLines out;
    // Counts lines lost to either cap.
    out.omitted = std::max<std::int64_t>(static_cast<std::int64_t>(all.size()) - static_cast<std::int64_t>(taken), 0);
    all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(taken));
    out.lines = std::move(all);
    return out;
}

// makeExportLines() for entries that are no longer needed: their text is moved.
std::vector<TarnwickLogExportLine> takeExportLines(std::vector<platform::LogEntry>&& entries,
                                                   const std::vector<std::string>* onlySubsystems)
{
    std::vector<TarnwickLogExportLine> lines;
    lines.reserve(entries.size());
    for (auto& entry : entries) {
        if (onlySubsystems &&
            std::find(onlySubsystems->begin(), onlySubsystems->end(), entry.subsystem) == onlySubsystems->end())
            continue;
        lines.push_back(
            {entry.date, platform::logLevelName(entry.level), std::move(entry.category), std::move(entry.message)});
    }
    return lines;
}

} // namespace

std::string description(TarnwickLogExportError error)
{
    switch (error) {
    case TarnwickLogExportError::logStoreUnavailable:
        return "Tarnwick could not access its recent logs. Quit and reopen Tarnwick, then try again.";
    case TarnwickLogExportError::logReadFailed:
        return "Tarnwick could not read its recent logs. Quit and reopen Tarnwick, then try again.";
    case TarnwickLogExportError::fileWriteFailed:
        return "Tarnwick could not save the log file. Choose another folder and try again.";
    case TarnwickLogExportError::fileVerificationFailed:
        return "Tarnwick saved the log file, but could not verify it. Choose another folder and try again.";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about an unhandled case.
    return {};
}

LogExportStoreOpener systemLogExportStores()
{
    return [](platform::LogScope scope) -> std::unique_ptr<LogExportStore> {
        // A logs folder that exists but cannot be listed cannot be opened; a missing one is an
        // empty store.
        const fs::path dir = platform::paths::logsDir();
        // With an error code, exists() does not throw. If the check itself fails it returns false,
        // and the folder is treated like a missing one.
        std::error_code ec;
        // Listing the folder takes read permission, and reaching the files in it takes execute
        // permission as well.
        if (fs::exists(dir, ec) && (!fs::is_directory(dir, ec) || ::access(dir.c_str(), R_OK | X_OK) != 0))
            return nullptr;
        return std::make_unique<FileLogExportStore>(scope);
    };
}

LogExportRequest LogExportRequest::diagnostics()
{
    return {{"com.ovrin.tarnwick", "com.ovrin.Tarnwick", "com.ovrin.Tarnwick.FocusIntents"}, 10000, 5238784, 18000};
}

// Copies the text and leaves the entries usable, unlike takeExportLines(). A null filter keeps
// every entry; otherwise the subsystem must match one of the names exactly, including case.
std::vector<TarnwickLogExportLine> makeExportLines(const std::vector<platform::LogEntry>& entries,
                                                   const std::vector<std::string>* onlySubsystems)
{
    std::vector<TarnwickLogExportLine> lines;
    lines.reserve(entries.size());
    for (const auto& entry : entries) {
        if (onlySubsystems &&
            std::find(onlySubsystems->begin(), onlySubsystems->end(), entry.subsystem) == onlySubsystems->end())
            continue;
        lines.push_back({entry.date, platform::logLevelName(entry.level), entry.category, entry.message});
    }
    return lines;
}

// Writes UTC with milliseconds. Four-digit years take the hand-written path, which avoids the cost
// of snprintf for each of many lines; both paths give the same layout.
std::string exportTimestamp(WallTime time)
{
    // Here %04d is only a minimum width, so the stamp may be longer than kTimestampSize, which is
    // why timestampSize() measures it.
    if (!fourDigitYear(time)) {
        long long millis = 0;
        const std::tm tm = utc(time, &millis);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
        return text;
    }
    using namespace std::chrono;
    // Both floors round towards the past, so the time of day is never negative, even before 1970.
    const auto ms = floor<milliseconds>(time.time_since_epoch());
    const auto day = floor<days>(ms);
    const year_month_day date{sys_days(day)};
    const hh_mm_ss clock{ms - day};
    std::string text(kTimestampSize, '\0');
    char* p = text.data();
    // Fills a fixed-width field from its last digit backwards, padding with zeros, then adds the
    // separator and moves on: 7 with count 2 and '-' writes "07-". The seven calls below advance
    // by 5 + 3 + 3 + 3 + 3 + 3 + 4 = 24 characters, exactly the size of the string.
    const auto digits = [&p](long long value, int count, char after) {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            p[i] = static_cast<char>('0' + value % 10);
        p += count;
        if (after)
            *p++ = after;
    };
    digits(static_cast<int>(date.year()), 4, '-');
    digits(static_cast<unsigned>(date.month()), 2, '-');
    digits(static_cast<unsigned>(date.day()), 2, 'T');
    digits(clock.hours().count(), 2, ':');
    digits(clock.minutes().count(), 2, ':');
    digits(clock.seconds().count(), 2, '.');
    digits(clock.subseconds().count(), 3, 'Z');
    return text;
}

std::string exportEntryLine(const TarnwickLogExportLine& line)
{
    std::string text;
    appendEntryLine(text, line);
    return text;
}

// Merges the sources before applying the caps, so a line found in several sources is charged once.
// captureRecentLogs() does these two steps itself because it filters by date in between.
LimitedLines limitExportLines(const std::vector<std::vector<TarnwickLogExportLine>>& sources, std::int64_t maxLines,
                              std::int64_t maxBytes)
{
    return limitDistinct(pooledDistinct(sources), maxLines, maxBytes);
}

// Reads both scopes independently and succeeds if at least one can be read, recording the other
// under sourceFailures. When both fail, the system history's error is the one returned.
Expected<TarnwickLogExportCapture, TarnwickLogExportError>
captureRecentLogs(WallTime end, const LogExportRequest& request, const LogExportStoreOpener& open)
{
    // A negative, infinite or NaN length becomes zero, leaving a window of the single instant
    // `end`. Non-finite values must not reach the cast, as they have no integer equivalent.
    const auto window = std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(
        std::isfinite(request.windowSeconds) ? std::max(request.windowSeconds, 0.0) : 0.0));
    const WallTime start = end - window;
    TarnwickLogExportCapture capture;
    capture.requestedStartDate = start;
    capture.requestedEndDate = end;

    std::optional<TarnwickLogExportError> systemError;
    std::vector<TarnwickLogExportLine> systemLines;
    if (auto store = open(platform::LogScope::system); !store) {
        // A store that cannot be opened and a store that cannot be read are kept apart, since they
        // lead to different messages for the user.
        systemError = TarnwickLogExportError::logStoreUnavailable;
    } else if (auto entries = store->read(start, &request.subsystems); !entries) {
        systemError = TarnwickLogExportError::logReadFailed;
    } else {
        systemLines = takeExportLines(std::move(*entries), nullptr);
    }

    std::optional<TarnwickLogExportError> processError;
    std::vector<TarnwickLogExportLine> processLines;
    if (auto store = open(platform::LogScope::currentProcess); !store) {
        processError = TarnwickLogExportError::logStoreUnavailable;
    } else if (auto entries = store->read(start, &request.subsystems)) {
        processLines = takeExportLines(std::move(*entries), nullptr);
    } else if (auto unfiltered = store->read(start, nullptr)) {
        // For the current process a failed filtered read is retried without the filter, and the
        // subsystems are then picked out here. Only when both reads fail does this source count as
        // failed.
        processLines = takeExportLines(std::move(*unfiltered), &request.subsystems);
    } else {
        processError = TarnwickLogExportError::logReadFailed;
    }

    (systemError ? capture.sourceFailures : capture.sourceNames).push_back("system history");
    (processError ? capture.sourceFailures : capture.sourceNames).push_back("current process");
    if (systemError && processError)
        return makeUnexpected(*systemError);

    // Both sources pooled once: dropping the lines outside the window afterwards leaves what
    // pooling the lines inside would give.
    const auto outside = [&](const TarnwickLogExportLine& line) { return line.date < start || line.date > end; };
    systemLines.insert(systemLines.end(), std::make_move_iterator(processLines.begin()),
                       std::make_move_iterator(processLines.end()));
    std::vector<TarnwickLogExportLine> pooled = sortedDistinct(std::move(systemLines));
    // Both ends of the window are inclusive. The reads are bounded only at the start, so entries
    // logged after `end` are removed here. This has to precede the caps, or lines outside the
    // window would use up room meant for those inside. The count is of distinct lines, as
    // duplicates are already gone.
    capture.excludedByDateCount = static_cast<std::int64_t>(std::erase_if(pooled, outside));
    LimitedLines limited = limitDistinct(std::move(pooled), request.maxLines, request.maxBytes);
    capture.lines = std::move(limited.lines);
    capture.omittedLineCount = limited.omitted;
    return capture;
}

std::string renderLogExport(const std::vector<std::string>& subsystems, const std::string& version, WallTime exportTime,
                            const TarnwickLogExportCapture& capture)
{
    const auto stampOrNone = [](const std::vector<TarnwickLogExportLine>& lines, bool first) {
        // Relies on the lines being sorted by date. The empty check comes first because front()
        // and back() need at least one line.
        return lines.empty() ? std::string("none") : exportTimestamp(first ? lines.front().date : lines.back().date);
    };
    std::string out;
    out += "Tarnwick log export\n";
    out += "Subsystems: " + joined(subsystems, ", ") + "\n";
    out += "Version: " + version + "\n";
    out += "Window Start: " + exportTimestamp(capture.requestedStartDate) + "\n";
    out += "Window End: " + exportTimestamp(capture.requestedEndDate) + "\n";
    out += "Exported: " + exportTimestamp(exportTime) + "\n";
    out += "Sources: " + joined(capture.sourceNames, ", ") + "\n";
    out += "Source Failures: " + (capture.sourceFailures.empty() ? "none" : joined(capture.sourceFailures, ", ")) + "\n";
    out += "Entries: " + std::to_string(capture.lines.size()) + "\n";
    out += "Oldest Entries Omitted: " + std::to_string(capture.omittedLineCount) + "\n";
    out += "Entries Outside Window Excluded: " + std::to_string(capture.excludedByDateCount) + "\n";
    out += "First Entry: " + stampOrNone(capture.lines, true) + "\n";
    out += "Last Entry: " + stampOrNone(capture.lines, false) + "\n";
    out += "----\n";
    if (capture.lines.empty())
        out += "(no log entries available for Tarnwick in the requested window)\n";
    // Adds up the exact final length, newlines included, so the text is allocated once and the
    // reserve in appendEntryLine() has nothing left to do.
    std::size_t size = out.size();
    for (const auto& line : capture.lines)
        size += entryLineSize(line) + 1;
    out.reserve(size);
    for (const auto& line : capture.lines) {
        appendEntryLine(out, line);
        out += '\n';
    }
    return out;
}

// A missing part shows as "?": "2.1" without a build gives "2.1 (?)".
std::string exportVersionString(const std::optional<std::string>& shortVersion, const std::optional<std::string>& version)
{
    return shortVersion.value_or("?") + " (" + version.value_or("?") + ")";
}

std::string exportVersionString()
{
    const platform::Bundle bundle = platform::Bundle::main();
    return exportVersionString(bundle.shortVersion(), bundle.version());
}

// Uses the UTC date, like the stamps inside the file, so near midnight it can differ from the
// user's local date.
std::string proposedLogFileName(WallTime exportTime)
{
    const std::tm tm = utc(exportTime, nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "Tarnwick-logs-%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

Expected<void, TarnwickLogExportError> writeAndVerifyLogExport(const std::string& text, const fs::path& file)
{
    if (!platform::writeFileAtomically(file, text))
        return makeUnexpected(TarnwickLogExportError::fileWriteFailed);
    // Read back no further than what was written: a longer file is already wrong.
    auto back = platform::readWholeFile(file, {.maxBytes = text.size()});
    // A failed read and differing bytes give the same error. The written file is left in place in
    // both cases.
    if (!back || *back != text)
        return makeUnexpected(TarnwickLogExportError::fileVerificationFailed);
    return {};
}

// Returns at once and reports through `done`, which is called later from the application's event
// loop with the saved path, an error, or an empty path if nothing was chosen. Members of the
// environment left unset fall back to the system stores, the real clock, the bundle's version and
// the shared chooser.
void exportRecentLogs(const LogExportRequest& request, LogExportEnvironment environment,
                      std::function<void(LogExportResult)> done)
{
    if (!environment.openStore)
        environment.openStore = systemLogExportStores();
    // Taken once, before the work is queued, so that waiting for a thread does not shift the
    // window. The same moment gives the window's end, the "Exported" stamp and the file name.
    const WallTime now = environment.now ? environment.now() : std::chrono::system_clock::now();
    // The capture works on copies and hands back a value; the rest runs on the main thread.
    auto env = std::make_shared<LogExportEnvironment>(std::move(environment));
    // Shared, so the copies of the lambdas below refer to one callback and one environment.
    auto finish = std::make_shared<std::function<void(LogExportResult)>>(std::move(done));
    platform::ThreadPool::shared().post([request, now, env, finish] {
        // Held by pointer so that handing the result to the other thread does not copy the
        // captured lines.
        auto capture = std::make_shared<Expected<TarnwickLogExportCapture, TarnwickLogExportError>>(
            captureRecentLogs(now, request, env->openStore));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [request, now, env, finish, capture] {
                // A failed capture is reported before the save dialog opens, so the user is not
                // asked for a location in vain.
                if (!*capture) {
                    (*finish)(makeUnexpected(capture->error()));
                    return;
                }
                const std::string version = env->versionString ? env->versionString() : exportVersionString();
                const std::string text = renderLogExport(request.subsystems, version, now, capture->value());
                SettingsFileChooser& chooser = env->chooser ? *env->chooser : SettingsFileChooser::shared();
                const ChooserOutcome outcome =
                    chooser.chooseSaveLocation(env->parent, QString::fromStdString(proposedLogFileName(now)));
                // Cancelling is not an error: the result is a success that holds no path.
                if (outcome.kind != ChooserOutcome::Kind::chosen || outcome.path.empty()) {
                    (*finish)(std::optional<fs::path>());
                    return;
                }
                if (auto written = writeAndVerifyLogExport(text, outcome.path); !written) {
                    (*finish)(makeUnexpected(written.error()));
                    return;
                }
                (*finish)(std::optional<fs::path>(outcome.path));
            },
            Qt::QueuedConnection);
    });
}

} // namespace tarnwick::settings
