#include "platform/log/LogStore.h"

#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;
using WallTime = LogStore::WallTime;

namespace {

constexpr std::string_view kFileExtension = ".jsonl";

// The UTC calendar day of a time, as "yyyy-MM-dd"; also the name of that day's file.
std::string dayOf(WallTime time)
{
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    std::time_t t = seconds.time_since_epoch().count();
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// ISO 8601 in UTC with nanoseconds, so a stored time reads back exactly.
std::string timestamp(WallTime time)
{
    auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count();
    std::time_t t = seconds.time_since_epoch().count();
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + length, sizeof text - length, ".%09lldZ", static_cast<long long>(nanos));
    return text;
}

std::optional<int> number(std::string_view text, std::size_t offset, std::size_t digits)
{
    if (offset + digits > text.size())
        return std::nullopt;
    int value = 0;
    auto begin = text.data() + offset;
    auto [end, error] = std::from_chars(begin, begin + digits, value);
    if (error != std::errc() || end != begin + digits)
        return std::nullopt;
    return value;
}

// Reads what timestamp() writes: yyyy-MM-ddTHH:mm:ss, an optional fraction, then Z.
std::optional<WallTime> parseTimestamp(std::string_view text)
{
    auto year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    auto hour = number(text, 11, 2), minute = number(text, 14, 2), second = number(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text.size() < 20 || text[4] != '-'
        || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text.back() != 'Z')
        return std::nullopt;
    std::int64_t nanos = 0;
    auto fraction = text.substr(19, text.size() - 20);
    if (!fraction.empty()) {
        if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 10)
            return std::nullopt;
        auto parsed = number(fraction, 1, fraction.size() - 1);
        if (!parsed)
            return std::nullopt;
        nanos = *parsed;
        for (auto i = fraction.size() - 1; i < 9; ++i)
            nanos *= 10;
    }
    std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    auto time = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute)
        + std::chrono::seconds(*second) + std::chrono::nanoseconds(nanos);
    return std::chrono::time_point_cast<WallTime::duration>(time);
}

// The file the entries of one day are appended to, kept open between entries.
class AppendFile {
public:
    void append(const fs::path& file, const std::string& line)
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || file != path_ || unlinked()) {
            close();
            std::error_code ignored;
            fs::create_directories(file.parent_path(), ignored);
            fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0)
                return;
            path_ = file;
        }
        // One write per line: appends of other threads and processes land before or after it.
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            auto written = ::write(fd_, data, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }

private:
    // The file was removed (a test's temporary home, a user clearing logs): start a new one.
    bool unlinked() const
    {
        struct stat info{};
        return ::fstat(fd_, &info) != 0 || info.st_nlink == 0;
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        path_.clear();
    }

    std::mutex mutex_;
    int fd_ = -1;
    fs::path path_;
};

AppendFile& appendFile()
{
    // Never destroyed: threads may log while the process exits.
    static auto* file = new AppendFile;
    return *file;
}

} // namespace

LogStore::LogStore(LogScope scope, fs::path directory) : scope_(scope), directory_(std::move(directory)) {}

std::string LogStore::encode(const LogEntry& entry)
{
    nlohmann::ordered_json json{
        {"time", timestamp(entry.date)},
        {"level", logLevelName(entry.level)},
        {"subsystem", entry.subsystem},
        {"category", entry.category},
        {"pid", entry.pid},
        {"process", entry.process},
        {"message", entry.message},
    };
    // Text that is not valid UTF-8 is stored with replacement characters rather than lost.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<LogEntry> LogStore::decode(std::string_view line)
{
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    auto text = [&](const char* key) -> const std::string* {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    auto time = text("time"), level = text("level"), subsystem = text("subsystem"), category = text("category"),
         process = text("process"), message = text("message");
    auto pid = json.find("pid");
    if (!time || !level || !subsystem || !category || !process || !message || pid == json.end()
        || !pid->is_number_integer())
        return std::nullopt;
    auto date = parseTimestamp(*time);
    auto parsedLevel = parseLogLevel(*level);
    if (!date || !parsedLevel)
        return std::nullopt;
    return LogEntry{*date, *parsedLevel, *subsystem, *category, *message, pid->get<int>(), *process};
}

void LogStore::append(const LogEntry& entry)
{
    try {
        auto file = paths::logsDir() / (dayOf(entry.date) + std::string(kFileExtension));
        appendFile().append(file, encode(entry) + "\n");
    } catch (const std::exception&) {
        // Logging never fails its caller.
    }
}

std::vector<LogEntry> LogStore::entries(WallTime from, WallTime to) const
{
    return entries(from, to, {});
}

std::vector<LogEntry> LogStore::entries(WallTime from, WallTime to, const std::vector<std::string>& subsystems) const
{
    fs::path directory = directory_.empty() ? paths::logsDir() : directory_;
    std::vector<fs::path> files;
    try {
        if (!fs::exists(directory))
            return {};
        // A day's file holds only entries of that day, so days outside the range are skipped.
        auto firstDay = dayOf(from);
        auto lastDay = to >= WallTime::max() - std::chrono::hours(24) ? std::string("9999") : dayOf(to);
        for (const auto& item : fs::directory_iterator(directory)) {
            auto name = item.path().filename().string();
            if (!item.is_regular_file() || !name.ends_with(kFileExtension))
                continue;
            auto day = name.substr(0, name.size() - kFileExtension.size());
            if (day >= firstDay && day <= lastDay)
                files.push_back(item.path());
        }
    } catch (const fs::filesystem_error& error) {
        throw LogStoreError(std::string("cannot read the log folder: ") + error.what());
    }
    std::sort(files.begin(), files.end());

    const int pid = static_cast<int>(::getpid());
    const std::string process = program_invocation_short_name;
    std::vector<LogEntry> result;
    for (const auto& file : files) {
        std::ifstream in(file);
        if (!in)
            throw LogStoreError("cannot read the log file " + file.string());
        std::string line;
        while (std::getline(in, line)) {
            auto entry = decode(line);
            if (!entry || entry->date < from || entry->date > to)
                continue;
            if (scope_ == LogScope::currentProcess && (entry->pid != pid || entry->process != process))
                continue;
            if (!subsystems.empty()
                && std::find(subsystems.begin(), subsystems.end(), entry->subsystem) == subsystems.end())
                continue;
            result.push_back(std::move(*entry));
        }
        if (in.bad())
            throw LogStoreError("cannot read the log file " + file.string());
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    return result;
}

} // namespace tarnwick::platform
