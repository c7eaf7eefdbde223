#pragma once
// The log export: reads the recent entries of Tarnwick's subsystems from the log store (every
// process's files, and this process's entries), removes duplicates, keeps the newest within a
// line and a byte budget, renders them under a header, and saves the text where the user
// chooses, checking it by reading it back.
#include "platform/foundation/Expected.h"
#include "platform/log/LogEntry.h"
#include "platform/log/LogStore.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tarnwick::settings {

class SettingsFileChooser;

using WallTime = std::chrono::system_clock::time_point;

struct TarnwickLogExportLine {
    WallTime date;
    std::string level;
    std::string category;
    std::string message;
    bool operator==(const TarnwickLogExportLine&) const = default;
};

struct TarnwickLogExportCapture {
    WallTime requestedStartDate;
    WallTime requestedEndDate;
    std::vector<std::string> sourceNames;
    std::vector<std::string> sourceFailures;
    std::int64_t omittedLineCount = 0;
    std::int64_t excludedByDateCount = 0;
    std::vector<TarnwickLogExportLine> lines;
};

enum class TarnwickLogExportError { logStoreUnavailable, logReadFailed, fileWriteFailed, fileVerificationFailed };
std::string description(TarnwickLogExportError error);

// One log store as the export reads it.
class LogExportStore {
public:
    virtual ~LogExportStore() = default;
    // Entries from `from` on; with `subsystems`, only theirs. None when the read fails (a
    // store may refuse the filter and still read without it).
    virtual std::optional<std::vector<platform::LogEntry>> read(WallTime from,
                                                                const std::vector<std::string>* subsystems) = 0;
};
// Opens the store of a scope; null when it cannot be opened.
using LogExportStoreOpener = std::function<std::unique_ptr<LogExportStore>(platform::LogScope)>;
// The stores of platform/log over the logs folder.
LogExportStoreOpener systemLogExportStores();

struct LogExportRequest {
    std::vector<std::string> subsystems;
    std::int64_t maxLines = 0;
    std::int64_t maxBytes = 0;
    double windowSeconds = 0;
    // What the Diagnostics page asks for.
    static LogExportRequest diagnostics();
};

// The inner steps.
std::vector<TarnwickLogExportLine> makeExportLines(const std::vector<platform::LogEntry>& entries,
                                                   const std::vector<std::string>* onlySubsystems);
struct LimitedLines {
    std::vector<TarnwickLogExportLine> lines;
    std::int64_t omitted = 0;
};
LimitedLines limitExportLines(const std::vector<std::vector<TarnwickLogExportLine>>& sources, std::int64_t maxLines,
                              std::int64_t maxBytes);
Expected<TarnwickLogExportCapture, TarnwickLogExportError>
captureRecentLogs(WallTime end, const LogExportRequest& request, const LogExportStoreOpener& open);
std::string exportTimestamp(WallTime time);
std::string exportEntryLine(const TarnwickLogExportLine& line);
std::string renderLogExport(const std::vector<std::string>& subsystems, const std::string& version, WallTime exportTime,
                            const TarnwickLogExportCapture& capture);
// "<CFBundleShortVersionString> (<CFBundleVersion>)" of the main bundle, "?" for a missing one.
std::string exportVersionString();
std::string exportVersionString(const std::optional<std::string>& shortVersion, const std::optional<std::string>& version);
// "Tarnwick-logs-<UTC yyyy-MM-dd>.log"
std::string proposedLogFileName(WallTime exportTime);
Expected<void, TarnwickLogExportError> writeAndVerifyLogExport(const std::string& text,
                                                                         const std::filesystem::path& file);

struct LogExportEnvironment {
    LogExportStoreOpener openStore;              // default: systemLogExportStores()
    std::function<WallTime()> now;               // default: the system clock
    std::function<std::string()> versionString;  // default: exportVersionString()
    SettingsFileChooser* chooser = nullptr;      // default: SettingsFileChooser::shared()
    QWidget* parent = nullptr;
};

// The saved file, none when the panel was cancelled, or the error.
using LogExportResult = Expected<std::optional<std::filesystem::path>, TarnwickLogExportError>;

// Runs on the main thread: the capture on the pool, then (back on the main thread) render, the
// save panel, write and verify; `done` is called on the main thread.
void exportRecentLogs(const LogExportRequest& request, LogExportEnvironment environment,
                      std::function<void(LogExportResult)> done);

} // namespace tarnwick::settings
