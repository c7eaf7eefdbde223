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
#include <sstream>
#include <tuple>
#include <unistd.h>

namespace tarnwick::settings {

namespace fs = std::filesystem;

namespace {

class FileLogExportStore final : public LogExportStore {
public:
    explicit FileLogExportStore(platform::LogScope scope) : store_(scope) {}
    std::optional<std::vector<platform::LogEntry>> read(WallTime from, const std::vector<std::string>* subsystems) override
    {
        try {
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

bool lineLess(const TarnwickLogExportLine& a, const TarnwickLogExportLine& b)
{
    // std::string compares bytes, which for UTF-8 is code-point order.
    return std::tie(a.date, a.level, a.category, a.message) < std::tie(b.date, b.level, b.category, b.message);
}

std::vector<TarnwickLogExportLine> pooledDistinct(const std::vector<std::vector<TarnwickLogExportLine>>& sources)
{
    std::vector<TarnwickLogExportLine> all;
    for (const auto& source : sources)
        all.insert(all.end(), source.begin(), source.end());
    std::sort(all.begin(), all.end(), lineLess);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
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
    return {};
}

LogExportStoreOpener systemLogExportStores()
{
    return [](platform::LogScope scope) -> std::unique_ptr<LogExportStore> {
        // A logs folder that exists but cannot be listed cannot be opened; a missing one is an
        // empty store.
        const fs::path dir = platform::paths::logsDir();
        std::error_code ec;
        if (fs::exists(dir, ec) && (!fs::is_directory(dir, ec) || ::access(dir.c_str(), R_OK | X_OK) != 0))
            return nullptr;
        return std::make_unique<FileLogExportStore>(scope);
    };
}

LogExportRequest LogExportRequest::diagnostics()
{
    return {{"com.ovrin.tarnwick", "com.ovrin.Tarnwick", "com.ovrin.Tarnwick.FocusIntents"}, 10000, 5238784, 18000};
}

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

std::string exportTimestamp(WallTime time)
{
    long long millis = 0;
    const std::tm tm = utc(time, &millis);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

std::string exportEntryLine(const TarnwickLogExportLine& line)
{
    return exportTimestamp(line.date) + " [" + line.level + "] [" + line.category + "] " + line.message;
}

LimitedLines limitExportLines(const std::vector<std::vector<TarnwickLogExportLine>>& sources, std::int64_t maxLines,
                              std::int64_t maxBytes)
{
    const std::vector<TarnwickLogExportLine> all = pooledDistinct(sources);
    const std::size_t lineCap = static_cast<std::size_t>(std::max<std::int64_t>(maxLines, 0));
    const std::size_t first = all.size() > lineCap ? all.size() - lineCap : 0;
    std::int64_t budget = std::max<std::int64_t>(maxBytes, 0);
    std::size_t taken = 0;
    for (std::size_t i = all.size(); i > first; --i) {
        const std::int64_t cost = static_cast<std::int64_t>(exportEntryLine(all[i - 1]).size()) + 1;
        if (budget < cost)
            break;
        budget -= cost;
        ++taken;
    }
    LimitedLines out;
    out.lines.assign(all.end() - static_cast<std::ptrdiff_t>(taken), all.end());
    out.omitted = std::max<std::int64_t>(static_cast<std::int64_t>(all.size()) - static_cast<std::int64_t>(taken), 0);
    return out;
}

Expected<TarnwickLogExportCapture, TarnwickLogExportError>
captureRecentLogs(WallTime end, const LogExportRequest& request, const LogExportStoreOpener& open)
{
    const auto window = std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(
        std::isfinite(request.windowSeconds) ? std::max(request.windowSeconds, 0.0) : 0.0));
    const WallTime start = end - window;
    TarnwickLogExportCapture capture;
    capture.requestedStartDate = start;
    capture.requestedEndDate = end;

    std::optional<TarnwickLogExportError> systemError;
    std::vector<TarnwickLogExportLine> systemLines;
    if (auto store = open(platform::LogScope::system); !store) {
        systemError = TarnwickLogExportError::logStoreUnavailable;
    } else if (auto entries = store->read(start, &request.subsystems); !entries) {
        systemError = TarnwickLogExportError::logReadFailed;
    } else {
        systemLines = makeExportLines(*entries, nullptr);
    }

    std::optional<TarnwickLogExportError> processError;
    std::vector<TarnwickLogExportLine> processLines;
    if (auto store = open(platform::LogScope::currentProcess); !store) {
        processError = TarnwickLogExportError::logStoreUnavailable;
    } else if (auto entries = store->read(start, &request.subsystems)) {
        processLines = makeExportLines(*entries, nullptr);
    } else if (auto unfiltered = store->read(start, nullptr)) {
        processLines = makeExportLines(*unfiltered, &request.subsystems);
    } else {
        processError = TarnwickLogExportError::logReadFailed;
    }

    (systemError ? capture.sourceFailures : capture.sourceNames).push_back("system history");
    (processError ? capture.sourceFailures : capture.sourceNames).push_back("current process");
    if (systemError && processError)
        return makeUnexpected(*systemError);

    const auto inside = [&](const TarnwickLogExportLine& line) { return line.date >= start && line.date <= end; };
    for (const auto& line : pooledDistinct({systemLines, processLines}))
        if (!inside(line))
            ++capture.excludedByDateCount;
    std::erase_if(systemLines, [&](const auto& line) { return !inside(line); });
    std::erase_if(processLines, [&](const auto& line) { return !inside(line); });
    LimitedLines limited = limitExportLines({systemLines, processLines}, request.maxLines, request.maxBytes);
    capture.lines = std::move(limited.lines);
    capture.omittedLineCount = limited.omitted;
    return capture;
}

std::string renderLogExport(const std::vector<std::string>& subsystems, const std::string& version, WallTime exportTime,
                            const TarnwickLogExportCapture& capture)
{
    std::ostringstream out;
    out << "Tarnwick log export\n";
    out << "Subsystems: " << joined(subsystems, ", ") << "\n";
    out << "Version: " << version << "\n";
    out << "Window Start: " << exportTimestamp(capture.requestedStartDate) << "\n";
    out << "Window End: " << exportTimestamp(capture.requestedEndDate) << "\n";
    out << "Exported: " << exportTimestamp(exportTime) << "\n";
    out << "Sources: " << joined(capture.sourceNames, ", ") << "\n";
    out << "Source Failures: " << (capture.sourceFailures.empty() ? "none" : joined(capture.sourceFailures, ", "))
        << "\n";
    out << "Entries: " << capture.lines.size() << "\n";
    out << "Oldest Entries Omitted: " << capture.omittedLineCount << "\n";
    out << "Entries Outside Window Excluded: " << capture.excludedByDateCount << "\n";
    out << "First Entry: " << (capture.lines.empty() ? "none" : exportTimestamp(capture.lines.front().date)) << "\n";
    out << "Last Entry: " << (capture.lines.empty() ? "none" : exportTimestamp(capture.lines.back().date)) << "\n";
    out << "----\n";
    if (capture.lines.empty())
        out << "(no log entries available for Tarnwick in the requested window)\n";
    for (const auto& line : capture.lines)
        out << exportEntryLine(line) << "\n";
    return out.str();
}

std::string exportVersionString(const std::optional<std::string>& shortVersion, const std::optional<std::string>& version)
{
    return shortVersion.value_or("?") + " (" + version.value_or("?") + ")";
}

std::string exportVersionString()
{
    const platform::Bundle bundle = platform::Bundle::main();
    return exportVersionString(bundle.shortVersion(), bundle.version());
}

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
    if (!back || *back != text)
        return makeUnexpected(TarnwickLogExportError::fileVerificationFailed);
    return {};
}

void exportRecentLogs(const LogExportRequest& request, LogExportEnvironment environment,
                      std::function<void(LogExportResult)> done)
{
    if (!environment.openStore)
        environment.openStore = systemLogExportStores();
    const WallTime now = environment.now ? environment.now() : std::chrono::system_clock::now();
    // The capture works on copies and hands back a value; the rest runs on the main thread.
    auto env = std::make_shared<LogExportEnvironment>(std::move(environment));
    auto finish = std::make_shared<std::function<void(LogExportResult)>>(std::move(done));
    platform::ThreadPool::shared().post([request, now, env, finish] {
        auto capture = std::make_shared<Expected<TarnwickLogExportCapture, TarnwickLogExportError>>(
            captureRecentLogs(now, request, env->openStore));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [request, now, env, finish, capture] {
                if (!*capture) {
                    (*finish)(makeUnexpected(capture->error()));
                    return;
                }
                const std::string version = env->versionString ? env->versionString() : exportVersionString();
                const std::string text = renderLogExport(request.subsystems, version, now, capture->value());
                SettingsFileChooser& chooser = env->chooser ? *env->chooser : SettingsFileChooser::shared();
                const ChooserOutcome outcome =
                    chooser.chooseSaveLocation(env->parent, QString::fromStdString(proposedLogFileName(now)));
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
