#include "platform/log/LogStore.h"

#include "platform/foundation/UserFiles.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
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

// `digits` characters at `offset` as an int, an optional minus sign included.
[[gnu::always_inline]] inline std::optional<int> number(std::string_view text, std::size_t offset, std::size_t digits)
{
    if (offset + digits > text.size() || digits == 0 || digits > 9)
        return std::nullopt;
    const char* p = text.data() + offset;
    const char* const end = p + digits;
    const bool negative = *p == '-';
    if (negative && ++p == end)
        return std::nullopt;
    int value = 0;
    for (; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + (*p - '0');
    }
    return negative ? -value : value;
}

// Reads what timestamp() writes: yyyy-MM-ddTHH:mm:ss, an optional fraction, then Z.
std::optional<WallTime> parseTimestamp(std::string_view text)
{
    // timestamp()'s own form first: yyyy-MM-ddTHH:mm:ss.nnnnnnnnnZ, every field plain digits.
    if (text.size() == 30 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':'
        && text[16] == ':' && text[19] == '.' && text[29] == 'Z') {
        constexpr int kDigitAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 28};
        bool digits = true;
        for (int at : kDigitAt)
            digits &= text[at] >= '0' && text[at] <= '9';
        if (digits) {
            const auto field = [&](int at, int count) {
                std::int64_t value = 0;
                for (int k = 0; k < count; ++k)
                    value = value * 10 + (text[at + k] - '0');
                return value;
            };
            const auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
            const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(field(0, 4))),
                                                   std::chrono::month(static_cast<unsigned>(field(5, 2))),
                                                   std::chrono::day(static_cast<unsigned>(field(8, 2)))};
            if (!date.ok() || hour > 23 || minute > 59 || second > 60)
                return std::nullopt;
            return WallTime(std::chrono::duration_cast<WallTime::duration>(
                std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour)
                + std::chrono::minutes(minute) + std::chrono::seconds(second) + std::chrono::nanoseconds(field(20, 9))));
        }
    }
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

// parseTimestamp() for many stamps in a row. Neighbouring entries mostly share their minute:
// the time of the last minute read is kept, keyed by its text, for stamps whose seconds are in
// timestamp()'s form (":ss.nnnnnnnnnZ").
class TimestampReader {
public:
    std::optional<WallTime> operator()(std::string_view text)
    {
        std::int64_t second = 0, nanos = 0;
        const bool plainSeconds = text.size() == 30 && secondsOf(text, second, nanos);
        if (plainSeconds && known_ && std::memcmp(text.data(), minuteText_, sizeof minuteText_) == 0) {
            if (second > 60)
                return std::nullopt;
            return minute_ + std::chrono::seconds(second) + std::chrono::nanoseconds(nanos);
        }
        auto time = parseTimestamp(text);
        if (time && plainSeconds) {
            std::memcpy(minuteText_, text.data(), sizeof minuteText_);
            minute_ = *time - std::chrono::seconds(second) - std::chrono::nanoseconds(nanos);
            known_ = true;
        }
        return time;
    }

private:
    static bool secondsOf(std::string_view text, std::int64_t& second, std::int64_t& nanos)
    {
        if (text[16] != ':' || text[19] != '.' || text[29] != 'Z')
            return false;
        const auto digit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; };
        if (!digit(17) || !digit(18))
            return false;
        second = (text[17] - '0') * 10 + (text[18] - '0');
        nanos = 0;
        for (std::size_t at = 20; at < 29; ++at) {
            if (!digit(at))
                return false;
            nanos = nanos * 10 + (text[at] - '0');
        }
        return true;
    }

    char minuteText_[16] = {}; // "yyyy-MM-ddTHH:mm"
    WallTime minute_;
    bool known_ = false;
};

// Writes all of `text` to `fd`; false when a write fails.
bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The file the entries of one day are appended to, kept open between entries. Every logging
// thread takes its lock, so nothing under it may wait on what lies at the path: the file is
// opened without blocking and only when it is a regular file. While it cannot be (a FIFO, a
// folder or a link planted there), entries go to standard error instead.
class AppendFile {
public:
    void append(const fs::path& file, const std::string& line)
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || file != path_ || unlinked()) {
            close();
            std::error_code ignored;
            fs::create_directories(file.parent_path(), ignored);
            auto opened = openFileForAppending(file);
            if (!opened) {
                writeAll(STDERR_FILENO, line);
                return;
            }
            fd_ = opened->release();
            path_ = file;
        }
        // One write per line: appends of other threads and processes land before or after it.
        writeAll(fd_, line);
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


// The longest line read as an entry: far more than an entry with the longest message logged. A
// longer line (a damaged file, or one without line feeds) is skipped, not gathered in memory.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// Calls `visit` with every line of a file (without its line feed), the last one too when a
// writer has not ended it yet; reads up to the end the file has while it is read.
void forEachLine(const fs::path& file, const std::function<void(std::string_view)>& visit)
{
    // Another process may have put anything at the path since the folder was listed.
    auto opened = openFileForReading(file);
    if (!opened && opened.error().kind == FileReadError::Kind::missing)
        return; // removed since the folder was listed
    if (!opened)
        throw LogStoreError("cannot read the log file " + file.string() + ": " + opened.error().message());
    if (auto read = forEachLineOfFile(opened->get(), kMaxLineBytes, visit); !read)
        throw LogStoreError("cannot read the log file " + file.string() + ": " + read.error().message());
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

namespace {

// The fields of a line in exactly the form encode() writes, viewed in place.
struct EncodedFields {
    std::string_view time, level, subsystem, category, process, message;
    int pid = 0;
};

// Consumes `literal` at the front of `rest`.
template<std::size_t N>
bool take(std::string_view& rest, const char (&literal)[N])
{
    constexpr std::size_t size = N - 1;
    if (rest.size() < size || std::memcmp(rest.data(), literal, size) != 0)
        return false;
    rest.remove_prefix(size);
    return true;
}

// Whether every byte is printable ASCII other than a backslash: text whose JSON strings hold
// no escapes and need no UTF-8 check. Sixteen bytes at a time.
bool isPlainAscii(std::string_view text)
{
    using Bytes = unsigned char __attribute__((vector_size(16)));
    using Flags = signed char __attribute__((vector_size(16)));
    const char* p = text.data();
    const std::size_t size = text.size();
    Flags bad{};
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        Bytes v;
        std::memcpy(&v, p + i, 16);
        bad |= (v < 0x20) | (v > 0x7e) | (v == '\\');
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &bad, 16);
    if (halves[0] | halves[1])
        return false;
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c >= 0x7f || c == '\\')
            return false;
    }
    return true;
}

// A string of a plain line up to its closing quote, which is consumed.
bool takePlainString(std::string_view& rest, std::string_view& value)
{
    const auto quote = rest.find('"');
    if (quote == std::string_view::npos)
        return false;
    value = rest.substr(0, quote);
    rest.remove_prefix(quote + 1);
    return true;
}

// An int in JSON's form (no leading zeros, no fraction or exponent), short enough not to overflow.
bool takePlainInt(std::string_view& rest, int& value)
{
    std::size_t i = rest.starts_with('-') ? 1 : 0;
    const std::size_t first = i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
        ++i;
    const std::size_t digits = i - first;
    if (digits == 0 || digits > 9 || (digits > 1 && rest[first] == '0'))
        return false;
    value = 0;
    for (std::size_t d = first; d < i; ++d)
        value = value * 10 + (rest[d] - '0');
    if (first)
        value = -value;
    rest.remove_prefix(i);
    return true;
}

// The common case, read without a JSON parser: the exact form encode() writes with text that
// holds no escapes and no bytes beyond ASCII. Any other line, valid or not, is left to the parser.
std::optional<EncodedFields> plainEncodedFields(std::string_view rest)
{
    EncodedFields f;
    if (isPlainAscii(rest) && take(rest, R"({"time":")") && takePlainString(rest, f.time) && take(rest, R"(,"level":")")
        && takePlainString(rest, f.level) && take(rest, R"(,"subsystem":")") && takePlainString(rest, f.subsystem)
        && take(rest, R"(,"category":")") && takePlainString(rest, f.category) && take(rest, R"(,"pid":)")
        && takePlainInt(rest, f.pid) && take(rest, R"(,"process":")") && takePlainString(rest, f.process)
        && take(rest, R"(,"message":")") && takePlainString(rest, f.message) && rest == "}")
        return f;
    return std::nullopt;
}

std::optional<LogEntry> decodeWithParser(std::string_view line);

} // namespace

std::optional<LogEntry> LogStore::decode(std::string_view line)
{
    if (auto plain = plainEncodedFields(line)) {
        auto date = parseTimestamp(plain->time);
        auto level = parseLogLevel(plain->level);
        if (!date || !level)
            return std::nullopt;
        return LogEntry{*date,
                        *level,
                        std::string(plain->subsystem),
                        std::string(plain->category),
                        std::string(plain->message),
                        plain->pid,
                        std::string(plain->process)};
    }
    return decodeWithParser(line);
}

namespace {

std::optional<LogEntry> decodeWithParser(std::string_view line)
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

} // namespace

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
    const auto wanted = [&](WallTime date, int entryPid, std::string_view entryProcess, std::string_view subsystem) {
        if (date < from || date > to)
            return false;
        if (scope_ == LogScope::currentProcess && (entryPid != pid || entryProcess != process))
            return false;
        return subsystems.empty() || std::find(subsystems.begin(), subsystems.end(), subsystem) != subsystems.end();
    };
    std::vector<LogEntry> result;
    TimestampReader readTime;
    const auto readLine = [&](std::string_view line) {
        // Most lines are in encode()'s plain form: they are checked before any text is copied.
        if (auto plain = plainEncodedFields(line)) {
            auto date = readTime(plain->time);
            if (!date || !wanted(*date, plain->pid, plain->process, plain->subsystem))
                return;
            auto level = parseLogLevel(plain->level);
            if (!level)
                return;
            result.push_back(LogEntry{*date, *level, std::string(plain->subsystem), std::string(plain->category),
                                      std::string(plain->message), plain->pid, std::string(plain->process)});
        } else if (auto entry = decodeWithParser(line);
                   entry && wanted(entry->date, entry->pid, entry->process, entry->subsystem)) {
            result.push_back(std::move(*entry));
        }
    };
    for (const auto& file : files)
        forEachLine(file, readLine);
    const auto earlier = [](const LogEntry& a, const LogEntry& b) { return a.date < b.date; };
    if (std::is_sorted(result.begin(), result.end(), earlier))
        return result;
    // Sorted by time, then by place in the files; the entries themselves move once.
    std::vector<std::pair<WallTime, std::size_t>> order;
    order.reserve(result.size());
    for (std::size_t i = 0; i < result.size(); ++i)
        order.emplace_back(result[i].date, i);
    std::sort(order.begin(), order.end());
    std::vector<LogEntry> sorted;
    sorted.reserve(result.size());
    for (const auto& [date, index] : order)
        sorted.push_back(std::move(result[index]));
    return sorted;
}

} // namespace tarnwick::platform
