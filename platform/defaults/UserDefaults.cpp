/*
 * Reads and writes preference domains, each kept as a property list file, for handles that may be
 * used from several threads and processes. The typed getters go through objectForKey to
 * Domain::read, which reloads the file if it has changed and hands out a copy. The setters go
 * through Domain::write, which takes the file lock, reloads, applies the change to a copy,
 * replaces the file and only then updates the cache. Handles on the same file share one Domain,
 * found through domainFor. Failures are kept in the Domain, printed and logged rather than thrown;
 * only the constructor taking a name throws, on a name or container it cannot use.
 */
#include "platform/defaults/UserDefaults.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/UserFiles.h"
#include "platform/log/Console.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFallbackDomain = "com.ovrin.Tarnwick";
constexpr const char* kGlobalDomain = "NSGlobalDomain";

// The process-wide state below is never destroyed: work that outlives main() (pool threads,
// timers) reads and writes defaults while the process's static objects are being destroyed.
const Logger& logger()
{
    static const platform::NoDestructor<Logger> log("UserDefaults", LogPrivacy::publicValues);
    return *log;
}

// The name selects a file path, so it must stay one path component: a slash or ".." would lead to
// another folder, and an embedded NUL would cut the path short at the system call.
bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

// What identifies one version of the domain file. Writers always rename a new file into place, so
// the inode changes with every write; times and size catch the rest.
struct FileSignature {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    // A program can set the modification time back but not the change time, so this field also
    // shows edits that the former hides.
    std::int64_t changedNs = 0;
    bool operator==(const FileSignature&) const = default;
};

FileSignature signatureOf(const struct stat& st)
{
    // Seconds are widened to 64 bits before multiplying, so the product cannot overflow a narrower
    // time type; 5 s and 20 ns give 5'000'000'020.
    return FileSignature{st.st_dev, st.st_ino, st.st_size,
                         std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                         std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The signature of what lies at the path, links followed; none when nothing does.
std::optional<FileSignature> signatureAt(const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return signatureOf(st);
}

std::int64_t nowNs()
{
    // The system clock is used because the result is compared with file times, which are
    // wall-clock times too.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// File times have the kernel's coarse clock: a file read within this window of its last change
// may be replaced by another of identical signature, so it is read again.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

std::string utcStamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The stamp takes 16 characters and a terminator. It has one-second resolution, so moveAside
    // must cope with two equal stamps.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// NSString's integerValue / doubleValue: leading white space, a sign, then as many characters as
// form a number; 0 when none do.
std::string_view numericPrefix(std::string_view s, bool& negative)
{
    // Only white space and one sign are consumed; whether digits follow is left to the caller. "
    // -12abc" gives "12abc" with `negative` set.
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
        ++i;
    negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    return s.substr(i);
}

std::int64_t stringIntegerValue(std::string_view s)
{
    bool negative = false;
    s = numericPrefix(s, negative);
    // The digits are gathered unsigned because the magnitude of INT64_MIN, 9223372036854775808,
    // does not fit in a signed 64-bit integer.
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests whether magnitude * 10 + digit would pass UINT64_MAX without computing it. With
        // magnitude 1844674407370955161, digit 5 gives exactly UINT64_MAX and is accepted, while
        // digit 6 lowers the limit to ...160 and counts as overflow.
        if (magnitude > (UINT64_MAX - digit) / 10) {
            overflow = true;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        if (overflow || magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1)
            return INT64_MIN;
        // Subtracting in unsigned arithmetic wraps instead of overflowing: 5 becomes 2^64 - 5,
        // which converts to -5, and 2^63 converts to INT64_MIN.
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (overflow || magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return INT64_MAX;
    return static_cast<std::int64_t>(magnitude);
}

double stringDoubleValue(std::string_view s)
{
    bool negative = false;
    s = numericPrefix(s, negative);
    double value = 0;
    // from_chars ignores the locale, so the decimal separator is always a point. It accepts
    // neither leading white space nor a plus sign, which is why numericPrefix runs first.
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    // Text without a number gives plain 0, even after a minus sign, rather than -0.
    if (result.ec == std::errc::invalid_argument)
        return 0;
    return negative ? -value : value;
}

std::int64_t truncateToInteger(double d)
{
    if (std::isnan(d))
        return 0;
    // As a double this literal rounds up to 2^63, the first value that does not fit, so >= is the
    // exact test. The cast below is undefined for values out of range, hence the limits first;
    // within them it drops the fraction, so -2.9 gives -2.
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

// Expects a number: the last branch dereferences real() without a test, and stringForKey checks
// isNumber() before calling. Booleans are written as 1 and 0.
std::string numberText(const PlistValue& v)
{
    if (v.isBoolean())
        return *v.boolean() ? "1" : "0";
    if (v.isUnsignedInteger())
        return std::to_string(*v.unsignedInteger());
    if (v.isInteger())
        return std::to_string(*v.integer());
    char buf[64];
    // Writes the shortest digits that read back as the same double, so 0.1 gives "0.1"; that takes
    // at most 24 characters, well within the buffer.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v.real());
    return std::string(buf, end);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char holds for bytes above 127
        // where char is signed.
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

struct StandardDomainOverride {
    std::mutex mutex;
    std::optional<std::string> domain;
};

StandardDomainOverride& standardOverride()
{
    static platform::NoDestructor<StandardDomainOverride> o;
    return *o;
}

// CFBundleIdentifier of the main bundle's Info.plist, read once per bundle.
std::optional<std::string> bundleIdentifier()
{
    struct Known {
        std::mutex mutex;
        std::map<fs::path, std::optional<std::string>> identifiers;
    };
    static platform::NoDestructor<Known> known;
    const fs::path bundle = paths::mainBundle();
    // Held while the plist is read, so two threads asking at once do not both read it.
    std::lock_guard lock(known->mutex);
    if (auto it = known->identifiers.find(bundle); it != known->identifiers.end())
        return it->second;
    std::optional<std::string> identifier;
    if (const auto info = Plist::readFile(bundle / "Contents" / "Info.plist")) {
        if (const auto* id = info->find("CFBundleIdentifier"); id && id->string() && !id->string()->empty())
            identifier = *id->string();
    }
    // A missing identifier is remembered too, so a bundle without one is not read again on each
    // call.
    known->identifiers.emplace(bundle, identifier);
    return identifier;
}

} // namespace

std::string DefaultsError::message() const
{
    switch (code) {
    case DefaultsErrorCode::CorruptFile: return "Preferences file " + file.string() + " is damaged: " + detail;
    case DefaultsErrorCode::FileUnreadable:
        return "Preferences file " + file.string() + " cannot be read: " + detail;
    case DefaultsErrorCode::WriteFailed: return "Preferences file " + file.string() + " was not written: " + detail;
    }
    return detail;
}

// The cache and lock of one domain file, shared by every handle on it in this process.
class UserDefaults::Domain {
public:
    // Nothing is read here; the first read, write or synchronize loads the file.
    Domain(std::string name, fs::path file) : name_(std::move(name)), file_(std::move(file)) {}

    const std::string& name() const { return name_; }
    const fs::path& file() const { return file_; }

    template<class Fn>
    auto read(Fn&& fn)
    {
        // `fn` runs with the mutex held and must not use the same domain again, since the mutex is
        // not recursive. It must return a copy, not a pointer into the values, which another
        // thread may replace once the lock is gone.
        std::lock_guard lock(mutex_);
        refreshIfChanged();
        return fn(static_cast<const PlistDictionary&>(values_));
    }

    bool synchronize()
    {
        std::lock_guard lock(mutex_);
        refreshIfChanged();
        // A failed write says nothing against the file that was read, so only an unreadable or
        // damaged file makes this false.
        return !error_ || error_->code == DefaultsErrorCode::WriteFailed;
    }

    std::optional<DefaultsError> error()
    {
        std::lock_guard lock(mutex_);
        // Does not look at the file; this is the state left by the last operation on the domain.
        return error_;
    }

    // Applies `change` to the domain as it is on disk now, under the domain's file lock.
    bool write(const std::function<void(PlistDictionary&)>& change)
    {
        std::lock_guard lock(mutex_);
        return withFileLock([&] {
            // Loads even if the cache looks current, because another process may have written
            // before the lock was obtained. If it had just added key a, adding b to an older
            // cached copy would drop a from the file.
            load();
            // The cache is empty after a failed read, so writing now would replace the whole file
            // with this change alone.
            if (error_ && error_->code == DefaultsErrorCode::FileUnreadable)
                return fail(error_->detail + "; not overwriting it");
            // After load(), no error means the file was missing, empty or parsed as a dictionary.
            const bool fileIsGood = !error_;
            // Working on a copy keeps values_ equal to the file when the change is refused or the
            // write fails.
            PlistDictionary updated = values_;
            change(updated);
            // A value the file cannot keep exactly is refused, never stored changed.
            if (auto storable = Plist::checkStorable(PlistValue(updated)); !storable)
                return fail(storable.error().detail);
            // Done only once the change is known to be storable, so a refused change leaves the
            // damaged file where it is.
            if (error_ && error_->code == DefaultsErrorCode::CorruptFile && !moveAside())
                return false;
            // An unchanged domain needs no write, but only if its file was good. Removing a key
            // from a damaged domain compares empty with empty, and a new file must still replace
            // the one moved aside.
            if (fileIsGood && updated == values_)
                return true;
            auto written = writeFileAtomically(file_, Plist::toBinary(PlistValue(updated)), fs::perms(0600));
            if (!written)
                return fail(written.error());
            values_ = std::move(updated);
            // Noting the signature of the file just written keeps the next refresh from taking it
            // for a foreign change.
            recordSignature();
            // After a damaged file was moved aside the error stays, so that error() can still tell
            // where it went; the next load that succeeds clears it.
            if (fileIsGood)
                error_.reset();
            return true;
        });
    }

    bool removeFile()
    {
        std::lock_guard lock(mutex_);
        return withFileLock([&] {
            // A file that is already gone counts as removed. A damaged file is deleted as well,
            // not moved aside.
            if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
                return fail(std::string("cannot delete it: ") + std::strerror(errno));
            values_.clear();
            signature_.reset();
            // Marked as loaded with no signature, which is how a missing file looks to
            // refreshIfChanged, so nothing is read until a file appears.
            loaded_ = true;
            error_.reset();
            return true;
        });
    }

private:
    void refreshIfChanged()
    {
        if (!loaded_) {
            load();
            return;
        }
        struct stat st {};
        std::optional<FileSignature> current;
        if (::stat(file_.c_str(), &st) == 0)
            current = signatureOf(st);
        // This compares the time of the last load, not the present time. A file changed at 10.0 s
        // and loaded at 10.5 s is read again at the next access; once loaded at 12.1 s it is
        // served from the cache. A modification time in the future keeps the file racy.
        const bool racy = current && loadedAtNs_ - current->modifiedNs < kRacyWindowNs;
        if (current != signature_ || racy)
            load();
    }

    // Reads the file as it is now. A missing file is an empty domain; a damaged one reads as empty
    // and is reported once per version of the file.
    void load()
    {
        loaded_ = true;
        // Taken before the file is opened, so it can only be too early, which costs one more read
        // and never skips one.
        loadedAtNs_ = nowNs();
        // Whatever lies at the path is opened without waiting on it; only a regular file is read,
        // within the size of any property list, so a FIFO, a folder or a link to a device there
        // reads as an empty domain that cannot be read (and is never written over).
        auto opened = openFileForReading(file_);
        if (!opened) {
            if (opened.error().kind == FileReadError::Kind::missing) {
                values_.clear();
                signature_.reset();
                error_.reset();
            } else {
                // Without a descriptor the signature comes from the path. It is kept so that the
                // file is tried again once it changes; changing its permissions is enough, as that
                // alters the change time.
                report(DefaultsErrorCode::FileUnreadable, opened.error().message(), signatureAt(file_));
            }
            return;
        }
        // The signature is taken from the open descriptor and so belongs to the bytes read below.
        // If another file is renamed into place meanwhile, the path's signature differs and the
        // next refresh loads it.
        struct stat st {};
        ::fstat(opened->get(), &st);
        const FileSignature signature = signatureOf(st);
        auto read = readOpenFile(opened->get(), Plist::kMaxFileBytes);
        if (!read) {
            report(DefaultsErrorCode::FileUnreadable, read.error().message(), signature);
            return;
        }
        const std::string& bytes = *read;
        signature_ = signature;
        if (bytes.empty()) {
            // An empty file holds no settings to lose; it reads and writes as an empty domain.
            values_.clear();
            error_.reset();
            return;
        }
        auto parsed = Plist::parse(bytes);
        if (!parsed) {
            report(DefaultsErrorCode::CorruptFile, parsed.error().message(), signature);
        } else if (!parsed->isDictionary()) {
            report(DefaultsErrorCode::CorruptFile, "the property list is not a dictionary", signature);
        } else {
            values_ = std::move(*parsed->dictionary());
            error_.reset();
        }
    }

    void report(DefaultsErrorCode code, const std::string& detail, std::optional<FileSignature> signature)
    {
        // Cleared so that getters find no values instead of stale ones.
        values_.clear();
        signature_ = signature;
        // Worked out before error_ is overwritten. Repeated loads of the same damaged file, as
        // within the racy window, thus print one message, while a new version of the file is
        // reported again.
        const bool alreadyReported = error_ && error_->code == code && reportedSignature_ == signature;
        error_ = DefaultsError{code, file_, detail};
        if (alreadyReported)
            return;
        reportedSignature_ = signature;
        console("⚠️ " + error_->message());
        logger().error("{}", error_->message());
    }

    bool fail(const std::string& detail)
    {
        // Leaves the values and signature alone, and returns false so that callers can write
        // `return fail(...)`.
        error_ = DefaultsError{DefaultsErrorCode::WriteFailed, file_, detail};
        console("⚠️ " + error_->message());
        logger().error("{}", error_->message());
        return false;
    }

    // Keeps a damaged file for the user instead of writing over it.
    bool moveAside()
    {
        fs::path aside = file_;
        aside += ".corrupt-" + utcStamp();
        // The first name has no number; if it is taken, "-2", "-3" and so on follow until one is
        // free.
        for (int n = 2; fs::exists(aside); ++n) {
            aside = file_;
            aside += ".corrupt-" + utcStamp() + "-" + std::to_string(n);
        }
        if (::rename(file_.c_str(), aside.c_str()) != 0)
            return fail(std::string("cannot move the damaged file aside: ") + std::strerror(errno));
        // The error stays CorruptFile with its first cause, extended by the new place, because the
        // damage is still what the user should hear of.
        const std::string detail = error_->detail + "; moved it to " + aside.string();
        error_ = DefaultsError{DefaultsErrorCode::CorruptFile, file_, detail};
        console("⚠️ " + error_->message());
        logger().error("{}", error_->message());
        values_.clear();
        // Nothing lies at the path now, so if the write that follows fails, the cache still
        // matches the disk: an empty domain without a file.
        signature_.reset();
        return true;
    }

    void recordSignature()
    {
        // Called with the file lock still held, so no other writer that takes the lock can have
        // replaced the file since.
        struct stat st {};
        if (::stat(file_.c_str(), &st) == 0)
            signature_ = signatureOf(st);
        else
            signature_.reset();
        loadedAtNs_ = nowNs();
        loaded_ = true;
    }

    // Runs `body` holding an exclusive flock on the domain's lock file, which lies beside the plist
    // (the plist itself is replaced by rename, so it cannot carry the lock).
    bool withFileLock(const std::function<bool()>& body)
    {
        std::error_code ec;
        // An error here is ignored because opening the lock file in the missing folder then fails
        // and is reported.
        fs::create_directories(file_.parent_path(), ec);
        // For "a.plist" this is ".a.plist.lock" in the same folder. The file is left there
        // afterwards: if it were deleted, another process could lock a new one while the old one
        // was still held.
        const fs::path lockPath = file_.parent_path() / ("." + file_.filename().string() + ".lock");
        auto lock = openLockFile(lockPath);
        if (!lock)
            return fail(lock.error());
        // Waits without a time limit and starts again when a signal interrupts it. The domain's
        // mutex is held meanwhile, so reads in other threads wait too.
        while (::flock(lock->get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return fail("cannot lock " + lockPath.string() + ": " + std::strerror(errno));
        }
        return body(); // the lock ends with its descriptor
    }

    const std::string name_;
    const fs::path file_;
    // Guards the members below; it is taken before the file lock.
    std::mutex mutex_;
    PlistDictionary values_;
    bool loaded_ = false;
    // None means that nothing was found at the path.
    std::optional<FileSignature> signature_;
    // Kept apart from signature_, which changes with each load, so that report() can tell whether
    // this version was already announced.
    std::optional<FileSignature> reportedSignature_;
    std::int64_t loadedAtNs_ = 0;
    std::optional<DefaultsError> error_;
};

namespace {

// One Domain per file in this process, so every handle shares its cache and lock.
// The domain's file: an application group's suite lives in its group container, every other
// domain in ~/Library/Preferences. None when the group container cannot be used.
std::optional<fs::path> domainFile(const std::string& name)
{
    if (paths::isApplicationGroupIdentifier(name))
        return paths::applicationGroupPreferencesFile(name);
    return paths::preferencesFile(name);
}

std::shared_ptr<UserDefaults::Domain> domainFor(const std::string& name, const fs::path& file)
{
    struct Registry {
        std::mutex mutex;
        // Weak pointers let a Domain and its cache go when its last handle does; the map entry
        // stays and is filled again on demand.
        std::map<fs::path, std::weak_ptr<UserDefaults::Domain>> domains;
    };
    static platform::NoDestructor<Registry> registry;
    // Held until the new Domain is stored, or two threads could each create one for the same file
    // and no longer share a cache.
    std::lock_guard lock(registry->mutex);
    auto& slot = registry->domains[file];
    if (auto existing = slot.lock())
        return existing;
    auto created = std::make_shared<UserDefaults::Domain>(name, file);
    slot = created;
    return created;
}

} // namespace

std::string UserDefaults::standardDomain()
{
    {
        // The inner block releases the lock before the environment and the bundle are consulted.
        // An override wins over the environment variable, which wins over the bundle identifier.
        auto& o = standardOverride();
        std::lock_guard lock(o.mutex);
        if (o.domain)
            return *o.domain;
    }
    if (const char* env = std::getenv("TARNWICK_BUNDLE_ID"); env && *env)
        return env;
    if (auto id = bundleIdentifier())
        return *id;
    return kFallbackDomain;
}

void UserDefaults::setStandardDomain(std::optional<std::string> domain)
{
    auto& o = standardOverride();
    std::lock_guard lock(o.mutex);
    // None removes the override. Existing handles keep their domain; only later calls of
    // standard() see the change.
    o.domain = std::move(domain);
}

UserDefaults UserDefaults::standard()
{
    const std::string name = standardDomain();
    // Override and environment are not checked where they are set, so an unusable name is replaced
    // by the fallback here instead of making the constructor throw.
    return UserDefaults(isPlainFileName(name) ? name : std::string(kFallbackDomain));
}

std::optional<UserDefaults> UserDefaults::suite(const std::string& name)
{
    // Unlike the constructor, this answers a bad name or an unusable container with none, and it
    // also refuses the global domain.
    if (!isPlainFileName(name) || name == kGlobalDomain)
        return std::nullopt;
    auto file = domainFile(name);
    if (!file)
        return std::nullopt;
    return UserDefaults(domainFor(name, *file));
}

UserDefaults::UserDefaults(const std::string& domainName)
{
    if (!isPlainFileName(domainName))
        throw std::invalid_argument("not a defaults domain name: \"" + domainName + "\"");
    auto file = domainFile(domainName);
    if (!file)
        throw std::invalid_argument("the application group container of \"" + domainName + "\" cannot be used");
    domain_ = domainFor(domainName, *file);
}

UserDefaults::UserDefaults(std::shared_ptr<Domain> domain) : domain_(std::move(domain)) {}

const std::string& UserDefaults::domain() const { return domain_->name(); }
fs::path UserDefaults::file() const { return domain_->file(); }

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) const
{
    return domain_->read([&](const PlistDictionary& values) -> std::optional<PlistValue> {
        auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        // Returns a copy, so the typed getters can inspect the value after the domain's lock is
        // released.
        return it->second;
    });
}

bool UserDefaults::boolForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    if (!value)
        return false;
    if (value->isBoolean())
        return *value->boolean();
    // An unsigned value counts as true without reading integer().
    if (value->isInteger())
        return value->isUnsignedInteger() || *value->integer() != 0;
    if (value->isReal())
        return *value->real() != 0;
    if (const auto* s = value->string())
        return equalsIgnoringAsciiCase(*s, "yes") || equalsIgnoringAsciiCase(*s, "true") || *s == "1";
    return false;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    if (!value)
        return std::nullopt;
    if (const auto* s = value->string())
        return *s;
    if (value->isNumber())
        return numberText(*value);
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    if (!value || !value->isArray())
        return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& item : *value->array()) {
        // One element that is not a string rejects the whole array; an empty array gives an empty
        // list.
        if (!item.isString())
            return std::nullopt;
        strings.push_back(*item.string());
    }
    return strings;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    if (!value)
        return 0;
    if (value->isBoolean())
        return *value->boolean() ? 1 : 0;
    if (value->isUnsignedInteger())
        return static_cast<std::int64_t>(*value->unsignedInteger());
    if (value->isInteger())
        return *value->integer();
    if (value->isReal())
        return truncateToInteger(*value->real());
    // Text is read up to its first non-digit, so "12abc" gives 12, and "abc" gives 0.
    if (const auto* s = value->string())
        return stringIntegerValue(*s);
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    if (!value)
        return 0;
    if (value->isBoolean())
        return *value->boolean() ? 1 : 0;
    if (value->isUnsignedInteger())
        return static_cast<double>(*value->unsignedInteger());
    if (value->isInteger())
        return static_cast<double>(*value->integer());
    if (value->isReal())
        return *value->real();
    if (const auto* s = value->string())
        return stringDoubleValue(*s);
    return 0;
}

std::optional<PlistData> UserDefaults::dataForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    if (!value || !value->isData())
        return std::nullopt;
    return *value->data();
}

std::optional<PlistDictionary> UserDefaults::dictionaryForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    if (!value || !value->isDictionary())
        return std::nullopt;
    return *value->dictionary();
}

std::optional<PlistArray> UserDefaults::arrayForKey(const std::string& key) const
{
    const auto value = objectForKey(key);
    if (!value || !value->isArray())
        return std::nullopt;
    return *value->array();
}

PlistDictionary UserDefaults::dictionaryRepresentation() const
{
    // The whole domain is copied under the lock, so the result is one consistent state.
    return domain_->read([](const PlistDictionary& values) { return values; });
}

bool UserDefaults::set(const std::string& key, const PlistValue& value) const
{
    return domain_->write([&](PlistDictionary& values) { values.insert_or_assign(key, value); });
}

bool UserDefaults::setValues(const PlistDictionary& newValues) const
{
    // All values go into one write, so another process sees either none or all of them, and the
    // file is replaced once.
    return domain_->write([&](PlistDictionary& values) {
        for (const auto& [key, value] : newValues)
            values.insert_or_assign(key, value);
    });
}

bool UserDefaults::modify(const std::function<void(PlistDictionary&)>& change) const
{
    // `change` runs under both locks on the freshly loaded values, so a value derived from an old
    // one cannot lose another writer's update. It must not use a handle on the same domain, which
    // would wait for itself.
    return domain_->write(change);
}

bool UserDefaults::removeObject(const std::string& key) const
{
    // Removing an absent key leaves the values equal, so write() returns true without touching a
    // good file.
    return domain_->write([&](PlistDictionary& values) { values.erase(key); });
}

bool UserDefaults::removePersistentDomain() const { return domain_->removeFile(); }

bool UserDefaults::synchronize() const { return domain_->synchronize(); }

std::optional<DefaultsError> UserDefaults::error() const { return domain_->error(); }

} // namespace tarnwick::platform
