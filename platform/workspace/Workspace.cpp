#include "platform/workspace/Workspace.h"

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unordered_map>
#include <climits>
#include <unistd.h>

extern char** environ;

namespace tarnwick::platform {

namespace fs = std::filesystem;

std::string WorkspaceError::message() const
{
    switch (code) {
    case WorkspaceErrorCode::ApplicationNotFound:
        return "The application could not be found: " + detail;
    case WorkspaceErrorCode::LaunchFailed:
        return "The application could not be launched: " + detail;
    }
    return detail;
}

namespace {
bool inThisSession(pid_t pid);
} // namespace

// Watches /proc while notifications are wanted: every tick it compares the running applications
// with the last ones seen and posts what launched and what ended.
struct Workspace::Monitor {
    explicit Monitor(Workspace& workspace) : workspace(workspace)
    {
        known = workspace.runningApplications();
        thread = std::thread([this] { run(); });
    }
    ~Monitor()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run()
    {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping; })) {
            lock.unlock();
            auto now = runningNow();
            lock.lock();
            scan(std::move(now));
        }
    }

    // What the scans learnt of each process: the executable it ran and, for an application of
    // this session, the application. A tick reads only the executable link of a known process;
    // its environment and bundle are read once, when it is new or has run another program since.
    // (A process's environment cannot be read while it holds its memory map lock, so reading
    // every process's each tick stalls behind any busy one.)
    struct Seen {
        std::string executable;
        std::optional<RunningApplication> app;
    };
    std::unordered_map<pid_t, Seen> seen;
    std::string seenHome;

    std::vector<RunningApplication> runningNow()
    {
        const char* home = std::getenv("HOME");
        if (seenHome != (home ? home : "")) {
            seen.clear();
            seenHome = home ? home : "";
        }
        std::unordered_map<pid_t, Seen> next;
        // In no particular order: scan() only asks what is new and what has ended.
        std::vector<RunningApplication> apps;
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return {};
        while (const dirent* entry = ::readdir(proc)) {
            const std::string_view name(entry->d_name);
            if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos)
                continue;
            const pid_t pid = static_cast<pid_t>(std::stol(std::string(name)));
            char target[PATH_MAX];
            const ssize_t length = ::readlink(("/proc/" + std::string(name) + "/exe").c_str(), target, sizeof target);
            std::string executable = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
            Seen process;
            auto old = seen.find(pid);
            if (old != seen.end() && old->second.executable == executable
                && (!old->second.app || !old->second.app->isTerminated())) {
                process = std::move(old->second);
            } else {
                process.executable = std::move(executable);
                if (!process.executable.empty() && inThisSession(pid))
                    process.app = RunningApplication::withProcessIdentifier(pid);
            }
            if (process.app)
                apps.push_back(*process.app);
            next.emplace(pid, std::move(process));
        }
        ::closedir(proc);
        seen = std::move(next);
        return apps;
    }

    // Called with the mutex held.
    void scan(std::vector<RunningApplication> now)
    {
        for (const auto& app : known)
            if (app.isTerminated())
                post(didTerminateApplicationNotification, app);
        std::erase_if(known, [](const RunningApplication& app) { return app.isTerminated(); });
        // `now` was read before the lock: an application that has ended since is not new, even
        // though its ending just removed it from `known` (ending is checked after `known`, and an
        // ended process stays ended, so nothing is announced twice).
        for (auto& app : now)
            if (!app.isTerminated() && std::find(known.begin(), known.end(), app) == known.end()) {
                post(didLaunchApplicationNotification, app);
                known.push_back(std::move(app));
            }
    }

    // An application this workspace started: announced at once rather than on the next tick.
    void noteLaunched(const RunningApplication& app)
    {
        std::lock_guard lock(mutex);
        if (std::find(known.begin(), known.end(), app) != known.end())
            return;
        known.push_back(app);
        post(didLaunchApplicationNotification, app);
    }

    void post(const std::string& name, const RunningApplication& app)
    {
        NotificationCenter* center = &workspace.center_;
        MainQueue::shared().post([center, name, app] {
            UserInfo info;
            info.set(applicationUserInfoKey, app);
            center->post(name, info);
        });
    }

    Workspace& workspace;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<RunningApplication> known;
    std::thread thread;
};

Workspace& Workspace::shared()
{
    static Workspace workspace;
    return workspace;
}

Workspace::Workspace()
{
    // Created first so that it is destroyed after the monitor that posts to it.
    MainQueue::shared();
}

Workspace::~Workspace() = default;

NotificationCenter& Workspace::notificationCenter()
{
    static std::mutex startMutex;
    std::lock_guard lock(startMutex);
    if (!monitor_)
        monitor_ = std::make_unique<Monitor>(*this);
    return center_;
}

namespace {

// The HOME a process started with. Several emulated Macs can share one Linux account, each
// with its own HOME; a user's applications are those of the same uid and the same HOME, as on
// macOS a workspace lists the applications of the user's own session.
std::optional<std::string> homeOfProcess(pid_t pid)
{
    const std::string environment = readProcessFile(pid, "environ").value_or("");
    for (std::size_t start = 0; start < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', start), environment.size());
        if (environment.compare(start, 5, "HOME=") == 0)
            return environment.substr(start + 5, end - start - 5);
        start = end + 1;
    }
    return std::nullopt;
}

bool inThisSession(pid_t pid)
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return true;
    return homeOfProcess(pid) == std::string(home);
}

} // namespace

std::vector<RunningApplication> Workspace::runningApplications() const
{
    std::vector<std::pair<pid_t, RunningApplication>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (!inThisSession(pid))
            continue;
        if (auto app = RunningApplication::withProcessIdentifier(pid))
            found.emplace_back(pid, std::move(*app));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RunningApplication> apps;
    for (auto& [pid, app] : found)
        apps.push_back(std::move(app));
    return apps;
}

std::vector<RunningApplication> Workspace::runningApplications(std::string_view bundleIdentifier) const
{
    auto apps = runningApplications();
    std::erase_if(apps, [&](const RunningApplication& app) { return app.bundleIdentifier() != bundleIdentifier; });
    return apps;
}

static bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Application bundles in `folder` and in its sub-folders down to `depth` more levels; bundles
// themselves are not searched inside.
static std::optional<fs::path> findApplication(const fs::path& folder, std::string_view bundleIdentifier, int depth)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_directory(ec))
            entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
        if (path.extension() == ".app") {
            auto bundle = Bundle::atPath(path);
            if (bundle && bundle->bundleIdentifier()
                && equalsIgnoringASCIICase(*bundle->bundleIdentifier(), bundleIdentifier))
                return path;
        } else if (depth > 0) {
            if (auto found = findApplication(path, bundleIdentifier, depth - 1))
                return found;
        }
    }
    return std::nullopt;
}

std::optional<Url> Workspace::urlForApplication(std::string_view bundleIdentifier) const
{
    if (bundleIdentifier.empty())
        return std::nullopt;
    const fs::path folders[] = {
        paths::systemPath("/Applications"),
        paths::systemPath("/System/Applications"),
        paths::systemPath("/System/Library/CoreServices"),
        paths::home() / "Applications",
    };
    for (const auto& folder : folders)
        if (auto found = findApplication(folder, bundleIdentifier, 2))
            return Url::fileURL(*found, true);
    // Launch Services also knows the login items shipped inside the main bundle.
    if (auto found = findApplication(paths::mainBundle() / "Contents/Library/LoginItems", bundleIdentifier, 0))
        return Url::fileURL(*found, true);
    // And the bundles that enclose the running program, so a login item finds its application.
    const fs::path own = paths::mainBundle();
    for (fs::path dir = own.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        if (dir.extension() != ".app")
            continue;
        auto bundle = Bundle::atPath(dir);
        if (bundle && bundle->bundleIdentifier() && equalsIgnoringASCIICase(*bundle->bundleIdentifier(), bundleIdentifier))
            return Url::fileURL(dir, true);
    }
    return std::nullopt;
}

// Every application bundle of the lookup folders (two levels deep), sorted by bundle name.
static void collectApplications(const fs::path& folder, int depth, std::vector<fs::path>& out)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_directory(ec))
            continue;
        if (entry.path().extension() == ".app")
            out.push_back(entry.path());
        else if (depth > 0)
            collectApplications(entry.path(), depth - 1, out);
    }
}

std::vector<fs::path> Workspace::applicationBundles() const
{
    std::vector<fs::path> bundles;
    for (const auto& folder : {paths::systemPath("/Applications"), paths::systemPath("/System/Applications"),
                               paths::systemPath("/System/Library/CoreServices"), paths::home() / "Applications"})
        collectApplications(folder, 2, bundles);
    std::stable_sort(bundles.begin(), bundles.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return bundles;
}

std::optional<Url> Workspace::urlForApplicationToOpen(const Url& url) const
{
    std::string scheme = url.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme.empty())
        return std::nullopt;
    if (scheme == "http" || scheme == "https")
        if (auto safari = urlForApplication("com.apple.Safari"))
            return safari;
    for (const auto& path : applicationBundles()) {
        auto bundle = Bundle::atPath(path);
        if (!bundle)
            continue;
        for (const auto& type : bundle->urlTypes())
            for (const auto& s : type.schemes)
                if (equalsIgnoringASCIICase(s, scheme))
                    return Url::fileURL(path, true);
    }
    return std::nullopt;
}

Expected<RunningApplication, WorkspaceError> Workspace::openApplication(const Url& applicationURL)
{
    if (applicationURL.isFileURL()) {
        const fs::path bundlePath = applicationURL.filePath();
        for (auto& app : runningApplications())
            if (app.bundle().bundlePath() == bundlePath)
                return app;
    }
    return launch(applicationURL, {});
}

Expected<RunningApplication, WorkspaceError> Workspace::open(const std::vector<Url>& urls, const Url& applicationURL)
{
    std::vector<std::string> args;
    for (const Url& url : urls)
        args.push_back(url.string());
    return launch(applicationURL, args);
}

namespace {

// Starts `argv` as a grandchild in its own session, so it outlives us and is never our zombie.
// Returns its pid, or the errno of the failed start.
Expected<pid_t, int> spawnDetached(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The grandchild's pid, or a failure's errno as a negative number, comes back over a pipe.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return makeUnexpected(errno);
    pid_t child = ::fork();
    if (child < 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return makeUnexpected(e);
    }
    if (child == 0) {
        ::setsid();
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        if (::chdir("/") != 0) {
        }
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Ignored and blocked signals survive exec: the application starts with the defaults.
            for (int sig = 1; sig < NSIG; ++sig)
                ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(args[0], args.data(), environ);
            long failure = -static_cast<long>(errno);
            (void)!::write(report[1], &failure, sizeof failure);
            ::_exit(127);
        }
        long result = grandchild > 0 ? grandchild : -static_cast<long>(errno);
        (void)!::write(report[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The first value is the grandchild's pid (or fork's failure); a second one, written only when
    // exec failed, arrives before the pipe closes at exec or exit.
    long values[2] = {0, 0};
    std::size_t got = 0;
    char* buffer = reinterpret_cast<char*>(values);
    while (got < sizeof values) {
        ssize_t n = ::read(report[0], buffer + got, sizeof values - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(report[0]);
    if (got < sizeof(long))
        return makeUnexpected(EIO);
    if (values[0] < 0)
        return makeUnexpected(static_cast<int>(-values[0]));
    if (got >= sizeof values && values[1] < 0)
        return makeUnexpected(static_cast<int>(-values[1]));
    return static_cast<pid_t>(values[0]);
}

} // namespace

Expected<void, WorkspaceError> Workspace::openURL(const Url& url)
{
    if (auto application = urlForApplicationToOpen(url)) {
        auto opened = open({url}, *application);
        if (!opened)
            return makeUnexpected(opened.error());
        return {};
    }
    fs::path handler = paths::findInPath("xdg-open");
    if (handler.empty())
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::ApplicationNotFound, url.string()});
    auto pid = spawnDetached({handler.string(), url.string()});
    if (!pid)
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::LaunchFailed, std::strerror(pid.error())});
    return {};
}

Expected<RunningApplication, WorkspaceError> Workspace::launch(const Url& applicationURL,
                                                               const std::vector<std::string>& args)
{
    std::optional<Bundle> bundle;
    if (applicationURL.isFileURL())
        bundle = Bundle::atPath(applicationURL.filePath());
    auto executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!executable)
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::ApplicationNotFound, applicationURL.string()});

    std::vector<std::string> argv{executable->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = spawnDetached(argv);
    if (!pid)
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::LaunchFailed,
                                             bundle->localizedName() + ": " + std::strerror(pid.error())});
    auto app = RunningApplication::withProcessIdentifier(*pid);
    if (!app)
        return makeUnexpected(
            WorkspaceError{WorkspaceErrorCode::LaunchFailed, bundle->localizedName() + ": it ended at once"});
    if (monitor_)
        monitor_->noteLaunched(*app);
    registerApplication(Url::fileURL(bundle->bundlePath(), true));
    return *app;
}

} // namespace tarnwick::platform

// ---- applications known for an identifier, and URLs to a chosen copy ----

namespace tarnwick::platform {

namespace {

// The registry lists bundle paths; far fewer than this many bytes of them.
constexpr std::size_t kMaxRegistryBytes = 16 * 1024 * 1024;

fs::path registryFile()
{
    return paths::cachesDir() / "com.apple.LaunchServices" / "registered-applications.json";
}

std::vector<std::string> readRegistry()
{
    const std::string text = readWholeFile(registryFile(), {.maxBytes = kMaxRegistryBytes}).value_or("");
    auto json = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> paths;
    if (json.is_array())
        for (const auto& entry : json)
            if (entry.is_string())
                paths.push_back(entry.get<std::string>());
    return paths;
}

void collectById(const fs::path& folder, std::string_view bundleIdentifier, int depth, std::vector<fs::path>& out)
{
    std::vector<fs::path> bundles;
    collectApplications(folder, depth, bundles);
    for (const auto& path : bundles)
        if (auto bundle = Bundle::atPath(path);
            bundle && bundle->bundleIdentifier() && equalsIgnoringASCIICase(*bundle->bundleIdentifier(), bundleIdentifier))
            out.push_back(path);
}

// The bundles that still exist, each once (by its normalised path), as folder URLs.
std::vector<Url> uniqueBundleURLs(const std::vector<fs::path>& found)
{
    std::vector<Url> urls;
    std::vector<std::string> seen;
    for (const auto& path : found) {
        std::error_code ec;
        if (!fs::is_directory(path, ec))
            continue;
        auto normal = path.lexically_normal().string();
        if (std::find(seen.begin(), seen.end(), normal) != seen.end())
            continue;
        seen.push_back(normal);
        urls.push_back(Url::fileURL(path, true));
    }
    return urls;
}

bool opensScheme(const fs::path& path, std::string_view scheme)
{
    auto bundle = Bundle::atPath(path);
    if (!bundle)
        return false;
    for (const auto& type : bundle->urlTypes())
        for (const auto& s : type.schemes)
            if (equalsIgnoringASCIICase(s, scheme))
                return true;
    return false;
}

} // namespace

std::vector<Url> Workspace::urlsForApplications(std::string_view bundleIdentifier) const
{
    std::vector<fs::path> found;
    if (bundleIdentifier.empty())
        return {};
    for (const auto& folder : {paths::systemPath("/Applications"), paths::systemPath("/System/Applications"),
                               paths::systemPath("/System/Library/CoreServices"), paths::home() / "Applications"})
        collectById(folder, bundleIdentifier, 2, found);
    for (const auto& app : runningApplications())
        if (auto id = app.bundleIdentifier(); id && equalsIgnoringASCIICase(*id, bundleIdentifier))
            found.push_back(app.bundle().bundlePath());
    for (const auto& path : readRegistry())
        if (auto bundle = Bundle::atPath(path);
            bundle && bundle->bundleIdentifier() && equalsIgnoringASCIICase(*bundle->bundleIdentifier(), bundleIdentifier))
            found.push_back(path);
    return uniqueBundleURLs(found);
}

std::vector<Url> Workspace::urlsForApplicationsToOpen(const Url& url) const
{
    const std::string scheme = url.scheme();
    if (scheme.empty())
        return {};
    std::vector<fs::path> found;
    for (const auto& folder : {paths::systemPath("/Applications"), paths::systemPath("/System/Applications"),
                               paths::systemPath("/System/Library/CoreServices"), paths::home() / "Applications"})
        collectApplications(folder, 2, found);
    for (const auto& app : runningApplications())
        found.push_back(app.bundle().bundlePath());
    for (const auto& path : readRegistry())
        found.push_back(path);
    std::erase_if(found, [&](const fs::path& path) { return !opensScheme(path, scheme); });
    return uniqueBundleURLs(found);
}

void Workspace::registerApplication(const Url& applicationURL)
{
    if (!applicationURL.isFileURL())
        return;
    std::string path = applicationURL.filePath().lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto entries = readRegistry();
    if (std::find(entries.begin(), entries.end(), path) != entries.end())
        return;
    entries.push_back(path);
    // Bundles that are gone leave the registry; it never grows past a few hundred entries.
    std::erase_if(entries, [](const std::string& p) {
        std::error_code ec;
        return !fs::is_directory(p, ec);
    });
    if (entries.size() > 512)
        entries.erase(entries.begin(), entries.end() - 512);
    std::error_code ec;
    fs::create_directories(registryFile().parent_path(), ec);
    const fs::path temporary = registryFile().string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << nlohmann::json(entries).dump() << "\n";
    }
    fs::rename(temporary, registryFile(), ec);
}

bool Workspace::isFinishedLaunching(const RunningApplication& application) const
{
    return !application.isTerminated() && endpointAnswers(application.processIdentifier());
}

Expected<OpenedURL, int> Workspace::open(const Url& url, const Url& applicationURL,
                                         const OpenConfiguration& configuration)
{
    if (!applicationURL.isFileURL())
        return makeUnexpected(EINVAL);
    const fs::path bundlePath = applicationURL.filePath().lexically_normal();
    auto sameBundle = [&](const RunningApplication& app) {
        return app.bundle().bundlePath().lexically_normal() == bundlePath
            || fs::path(app.bundle().bundlePath().string() + "/").lexically_normal() == bundlePath;
    };
    for (auto& app : runningApplications()) {
        if (!sameBundle(app))
            continue;
        const auto deadline = std::chrono::steady_clock::now() + configuration.endpointWait;
        while (!endpointAnswers(app.processIdentifier())) {
            if (app.isTerminated())
                return makeUnexpected(ESRCH);
            if (std::chrono::steady_clock::now() >= deadline)
                return makeUnexpected(ETIMEDOUT);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto sent = sendUrlMessage(app.processIdentifier(), url.string());
        if (!sent)
            return makeUnexpected(sent.error());
        return OpenedURL{OpenedURL::Route::delivered, app.processIdentifier()};
    }
    auto launched = launch(applicationURL, {url.string()});
    if (!launched)
        return makeUnexpected(launched.error().code == WorkspaceErrorCode::ApplicationNotFound ? ENOENT : EIO);
    return OpenedURL{OpenedURL::Route::launched, launched->processIdentifier()};
}

} // namespace tarnwick::platform
