#include "platform/paths/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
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

// Makes `p` as a 0700 folder, or accepts it when it already is a private folder of ours.
bool makePrivateFolder(const fs::path& p)
{
    if (::mkdir(p.c_str(), 0700) == 0) {
        // The umask may have taken bits we need; it cannot have added any.
        ::chmod(p.c_str(), 0700);
        return isPrivateFolder(p);
    }
    return errno == EEXIST && isPrivateFolder(p);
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

std::mutex& madeTempDirMutex()
{
    static std::mutex mutex;
    return mutex;
}

fs::path& madeTempDir()
{
    static fs::path made;
    return made;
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
    std::string base = env("TMPDIR");
    if (base.empty() || base.front() != '/')
        base = "/tmp";
    // Without a runtime folder every process of this user still meets in one folder, so the
    // single-instance socket is found by all of them.
    fs::path perUser = fs::path(base) / ("tarnwick-" + std::to_string(::geteuid()));
    if (makePrivateFolder(perUser))
        return perUser;

    // Taken by someone else (or unsafe): a folder of this process alone.
    std::lock_guard lock(madeTempDirMutex());
    fs::path& made = madeTempDir();
    if (!made.empty() && isPrivateFolder(made))
        return made;
    std::string pattern = base + "/tarnwick-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::system_error(errno, std::generic_category(), "cannot create a private temporary folder in " + base);
    made = buffer.data();
    return made;
}

void releasePrivateTempDir()
{
    std::lock_guard lock(madeTempDirMutex());
    fs::path& made = madeTempDir();
    if (made.empty())
        return;
    std::error_code ignored;
    fs::remove_all(made, ignored);
    made.clear();
}

} // namespace tarnwick::platform::paths
