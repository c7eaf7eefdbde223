#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::platform::paths {

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool isExecutableFile(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A folder only this user can use: a real directory (not a link), owned by us, no group or
// other permissions.
bool isPrivateFolder(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}

// Removes from the open folder `dir` every entry another user owns; false when one stays.
bool removeEntriesOfOthers(int dir, const fs::path& path)
{
    DIR* stream = ::fdopendir(::dup(dir));
    if (!stream)
        return false;
    bool removed = true;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == ::geteuid())
            continue;
        // Nobody else can reach into the folder any more, so its path names what was found.
        std::error_code ec;
        fs::remove_all(path / entry->d_name, ec);
        removed = removed && !ec;
    }
    ::closedir(stream);
    return removed;
}

// Makes `p` as a 0700 folder, or takes it when it is a folder of ours: a real folder, never
// followed through a link, owned by this user. One of ours left with other modes is repaired
// to 0700, and what others put in while it was open to them is removed.
bool makePrivateFolder(const fs::path& p)
{
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    const int dir = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false; // a link, a file, or gone
    struct stat st {};
    bool usable = ::fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // The umask may have taken owner bits from a new folder; an old one may be open to others.
    if (usable && (st.st_mode & 07777) != 0700)
        usable = ::fchmod(dir, 0700) == 0 && removeEntriesOfOthers(dir, p);
    ::close(dir);
    return usable;
}

// The longest name put under the private folder that is a socket's address:
// "app-endpoints/<16 hex digits>/<pid>.sock".
constexpr std::size_t kLongestSocketName = 48;

// Whether the addresses of the sockets under `folder` fit in a sockaddr_un.
bool leavesRoomForSockets(const fs::path& folder)
{
    return folder.native().size() + 1 + kLongestSocketName < sizeof(sockaddr_un{}.sun_path);
}

// $XDG_CACHE_HOME, else ~/.cache (a relative value is ignored, as the standard says).
fs::path cacheHome()
{
    fs::path value = env("XDG_CACHE_HOME");
    return value.is_absolute() ? value : home() / ".cache";
}

} // namespace

fs::path home()
{
    std::string h = env("HOME");
    if (!h.empty())
        return h;
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

fs::path libraryDir()
{
    return home() / "Library";
}

fs::path xdgConfigHome()
{
    fs::path value = env("XDG_CONFIG_HOME");
    return value.is_absolute() ? value : home() / ".config";
}

fs::path xdgDataHome()
{
    fs::path value = env("XDG_DATA_HOME");
    return value.is_absolute() ? value : home() / ".local/share";
}

fs::path cachesDir()
{
    return libraryDir() / "Caches";
}

fs::path preferencesDir()
{
    return libraryDir() / "Preferences";
}

fs::path preferencesFile(std::string_view domain)
{
    return preferencesDir() / (std::string(domain) + ".plist");
}

fs::path applicationSupportDir()
{
    return libraryDir() / "Application Support" / "Tarnwick";
}

fs::path storeFile()
{
    return applicationSupportDir() / "Tarnwick.sqlite";
}

fs::path themesDir()
{
    return applicationSupportDir() / "Themes";
}

fs::path customSpacesDir()
{
    return applicationSupportDir() / "CustomSpaces";
}

fs::path logsDir()
{
    return libraryDir() / "Logs" / "Tarnwick";
}

fs::path appGroupContainer()
{
    fs::path parent = libraryDir() / "Group Containers";
    fs::path container = parent / std::string(kAppGroupIdentifier);
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (::mkdir(container.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        // Tighten our own folder; never touch a link or someone else's folder.
        if (::lstat(container.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & 0777) != 0700)
            ::chmod(container.c_str(), 0700);
    }
    return container;
}

std::optional<fs::path> containerForApplicationGroup(std::string_view identifier)
{
    if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != std::string_view::npos
        || identifier.find('\0') != std::string_view::npos)
        return std::nullopt;
    fs::path parent = libraryDir() / "Group Containers";
    fs::path container = parent / std::string(identifier);
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (::mkdir(container.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    struct stat st {};
    if (::lstat(container.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    if ((st.st_mode & 0777) != 0700 && ::chmod(container.c_str(), 0700) != 0)
        return std::nullopt;
    return container;
}

bool isApplicationGroupIdentifier(std::string_view name)
{
    return name.starts_with("group.") && name.size() > 6;
}

std::optional<fs::path> applicationGroupPreferencesFile(std::string_view identifier)
{
    auto container = containerForApplicationGroup(identifier);
    if (!container)
        return std::nullopt;
    return *container / "Library" / "Preferences" / (std::string(identifier) + ".plist");
}

fs::path systemRoot()
{
    std::string root = env("TARNWICK_ROOT");
    return root.empty() ? fs::path("/") : fs::path(root);
}

fs::path systemPath(std::string_view macPath)
{
    std::string_view relative = macPath;
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    return systemRoot() / relative;
}

fs::path systemProgram(std::string_view macPath)
{
    fs::path inRoot = systemPath(macPath);
    std::error_code ec;
    if (fs::exists(inRoot, ec))
        return inRoot;
    std::string name = fs::path(macPath).filename().string();
    if (name.empty())
        return inRoot;
    fs::path standIn = libexecDir() / name;
    if (isExecutableFile(standIn))
        return standIn;
    fs::path onPath = findInPath(name);
    return onPath.empty() ? inRoot : onPath;
}

fs::path findInPath(std::string_view name)
{
    return findInPath(name, env("PATH"));
}

fs::path findInPath(std::string_view name, std::string_view path)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string_view::npos)
        return isExecutableFile(fs::path(name)) ? fs::path(name) : fs::path();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        std::string_view folder = path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / name;
        if (isExecutableFile(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    return {};
}

fs::path libexecDir()
{
    std::string configured = env("TARNWICK_LIBEXEC");
    if (!configured.empty())
        return configured;
    return mainBundle().parent_path() / "libexec";
}

fs::path currentExecutable()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path mainBundle()
{
    fs::path exe = currentExecutable();
    // A program in X.app/Contents/MacOS belongs to X.app, whatever the environment says: the
    // variable is inherited by the applications Tarnwick starts.
    fs::path macOS = exe.parent_path();
    fs::path contents = macOS.parent_path();
    if (macOS.filename() == "MacOS" && contents.filename() == "Contents" && contents.has_parent_path()
        && !contents.parent_path().extension().empty())
        return contents.parent_path();
    std::string configured = env("TARNWICK_BUNDLE");
    if (!configured.empty())
        return configured;
    return macOS;
}

namespace {

// The folder made for this process alone with mkdtemp, removed when the process ends. Never
// destroyed itself: code running during exit may still ask for the temporary folder.
struct MadeTempDir {
    std::mutex mutex;
    fs::path path;
    // The process that made it: a forked child that exits leaves its parent's folder alone.
    pid_t owner = 0;
    bool removalRegistered = false;
};

MadeTempDir& madeTempDir()
{
    static platform::NoDestructor<MadeTempDir> made;
    return *made;
}

// Called with the mutex held.
void removeMadeTempDir(MadeTempDir& made)
{
    if (made.path.empty())
        return;
    if (made.owner == ::getpid()) {
        std::error_code ignored;
        fs::remove_all(made.path, ignored);
    }
    made.path.clear();
}

void removeMadeTempDirAtExit()
{
    MadeTempDir& made = madeTempDir();
    std::lock_guard lock(made.mutex);
    removeMadeTempDir(made);
}

} // namespace

fs::path privateTempDir()
{
    std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/') {
        fs::path candidate = fs::path(runtime) / "tarnwick";
        if (makePrivateFolder(candidate))
            return candidate;
    }
    // Without a runtime folder every process of this user still meets in one folder, so the
    // single-instance socket is found by all of them. It lives in the user's own cache folder,
    // where no other user can plant a folder or link of that name first, as they can in /tmp.
    fs::path cache = cacheHome();
    if (cache.is_absolute()) {
        fs::path perUser = cache / "tarnwick-runtime";
        std::error_code ec;
        if (!fs::exists(cache, ec)) {
            fs::create_directories(cache.parent_path(), ec);
            ::mkdir(cache.c_str(), 0700); // as the standard asks of the cache folder
        }
        if (leavesRoomForSockets(perUser) && makePrivateFolder(perUser))
            return perUser;
    }
    std::string base = env("TMPDIR");
    if (base.empty() || base.front() != '/')
        base = "/tmp";
    fs::path shared = fs::path(base) / ("tarnwick-" + std::to_string(::geteuid()));
    if (makePrivateFolder(shared))
        return shared;

    // Taken by someone else (or unsafe): a folder of this process alone, gone when it ends.
    MadeTempDir& made = madeTempDir();
    std::lock_guard lock(made.mutex);
    if (!made.path.empty() && made.owner == ::getpid() && isPrivateFolder(made.path))
        return made.path;
    std::string pattern = base + "/tarnwick-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::system_error(errno, std::generic_category(), "cannot create a private temporary folder in " + base);
    made.path = buffer.data();
    made.owner = ::getpid();
    if (!made.removalRegistered)
        made.removalRegistered = std::atexit(removeMadeTempDirAtExit) == 0;
    return made.path;
}

void releasePrivateTempDir()
{
    MadeTempDir& made = madeTempDir();
    std::lock_guard lock(made.mutex);
    removeMadeTempDir(made);
}

} // namespace tarnwick::platform::paths
