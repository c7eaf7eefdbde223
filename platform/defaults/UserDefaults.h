#pragma once
// User defaults: one preferences domain kept as a binary plist at
// ~/Library/Preferences/<domain>.plist, shared by every process of the user. A suite named by an
// application-group identifier ("group.<...>") lives in that group's container instead:
// ~/Library/Group Containers/<group>/Library/Preferences/<group>.plist.
//
// Reads follow Foundation's typed getters. Every write takes an flock on a lock file beside the
// plist, re-reads the file, applies the change and renames a complete temporary file over it, so
// concurrent writers from several processes all land and no reader ever sees half a file.
// `synchronize()` re-reads the file when another process changed it.
//
// A domain file that does not parse is never silently lost: reads see an empty domain and report
// the fault (console line and `error()`); the next write moves the damaged file aside as
// "<domain>.plist.corrupt-<UTC time>" before writing the new one.
//
// A UserDefaults is a cheap handle (so even its writing members are const); handles on the same
// domain within a process share one cache and lock, and every member is safe to call from any
// thread.
#include "platform/plist/PlistValue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

enum class DefaultsErrorCode {
    CorruptFile,    // the domain's file exists but is not a property list dictionary
    FileUnreadable, // the domain's file exists but cannot be read
    WriteFailed,    // the lock, the temporary file or the rename failed
};

struct DefaultsError {
    DefaultsErrorCode code;
    std::filesystem::path file;
    std::string detail;
    // One line for users and logs.
    std::string message() const;
};

class UserDefaults {
public:
    // The domain used by standard(): the identifier set by setStandardDomain, else
    // $TARNWICK_BUNDLE_ID, else the main bundle's CFBundleIdentifier, else "com.ovrin.Tarnwick".
    static std::string standardDomain();
    // Injects the standard domain (none = back to the environment and the bundle).
    static void setStandardDomain(std::optional<std::string> domain);
    static UserDefaults standard();

    // Another domain by suite name; none for an empty name, "NSGlobalDomain", a name that is
    // not a plain file name, or an application group whose container cannot be used.
    static std::optional<UserDefaults> suite(const std::string& name);

    // Opens a domain by name. Throws std::invalid_argument for a name that is not a plain file
    // name (empty, ".", "..", containing "/" or NUL), as it would otherwise address another file,
    // and for an application group whose container cannot be used.
    explicit UserDefaults(const std::string& domainName);

    const std::string& domain() const;
    std::filesystem::path file() const;

    // Foundation's getters.
    std::optional<PlistValue> objectForKey(const std::string& key) const;
    // Absent: false; numbers: non-zero; strings: "YES", "true" or "1" in any case; anything
    // else: false.
    bool boolForKey(const std::string& key) const;
    // Strings as they are; numbers as their decimal text; anything else: none.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // An array all of whose elements are strings; anything else: none.
    std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) const;
    // Numbers (reals truncated towards zero, Booleans 1/0) and strings holding a number; else 0.
    std::int64_t integerForKey(const std::string& key) const;
    // Numbers and strings holding a number; else 0.
    double doubleForKey(const std::string& key) const;
    std::optional<PlistData> dataForKey(const std::string& key) const;
    std::optional<PlistDictionary> dictionaryForKey(const std::string& key) const;
    std::optional<PlistArray> arrayForKey(const std::string& key) const;
    // Every key of the domain with its value.
    PlistDictionary dictionaryRepresentation() const;

    // Writes go to the file at once. False when the write failed; error() tells why. A key or
    // value the file cannot keep as it is (Plist::checkStorable: text that is not UTF-8 or holds a
    // NUL, ...) is refused and nothing is written.
    bool set(const std::string& key, const PlistValue& value) const;
    // Sets several keys in one write, leaving the domain's other keys alone.
    bool setValues(const PlistDictionary& values) const;
    // Applies `change` to the domain as it is on disk, all under the file lock, so that
    // read-modify-write steps of several processes (appending to an array) lose nothing.
    bool modify(const std::function<void(PlistDictionary&)>& change) const;
    bool removeObject(const std::string& key) const;
    // Deletes the whole domain file.
    bool removePersistentDomain() const;

    // Re-reads the file when it changed since it was last read (inode, size, times).
    // False when the file is corrupt or unreadable.
    bool synchronize() const;

    // The last fault met on this domain: a corrupt or unreadable file, a failed write.
    // Cleared by a successful read of a good file or a successful write.
    std::optional<DefaultsError> error() const;

    class Domain;

private:
    explicit UserDefaults(std::shared_ptr<Domain> domain);
    std::shared_ptr<Domain> domain_;
};

} // namespace tarnwick::platform
