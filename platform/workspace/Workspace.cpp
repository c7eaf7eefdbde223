/*
 * Finds, launches and opens applications, and lists the running ones. Lookups start from the
 * shared ApplicationIndex and go on to running applications, the registry or nearby bundles where
 * a wider answer is wanted. Bundles are started through launch(), which spawns the executable,
 * confirms the process, tells the monitor and records the bundle in the registry. A URL reaches an
 * application either as a launch argument or as a message to the endpoint of a running copy. The
 * monitor supplies the announced applications and is shared with the handler on the notification
 * center, which the destructor detaches before stopping the monitor.
 */
#include "platform/workspace/Workspace.h"

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildSpawn.h"
#include "platform/workspace/ApplicationIndex.h"
#include "platform/workspace/LaunchMonitor.h"
#include "platform/workspace/ProcessTable.h"
#include "platform/workspace/Registry.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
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
    // Reached only for a code that matches none of the cases above.
    return detail;
}

Workspace& Workspace::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<Workspace> workspace;
    return *workspace;
}

Workspace::Workspace()
{
    // Created first so that they are destroyed after the monitor that posts to the one and reads
    // the other.
    MainQueue::shared();
    ApplicationIndex::shared();
    // A plain pointer to a member of this workspace: the callback that captures it does not keep
    // the workspace alive.
    NotificationCenter* center = &center_;
    monitor_ = std::make_shared<LaunchMonitor>(
        center_,
        [center] {
            return center->hasObservers(didLaunchApplicationNotification)
                || center->hasObservers(didTerminateApplicationNotification);
        },
        ApplicationIndex::shared());
    // The handler holds the monitor: a call that another thread has begun may outlive the workspace.
    center_.setObserversChangedHandler([monitor = monitor_] { monitor->follow(); });
}

Workspace::~Workspace()
{
    // Cleared before the stop, so that later observer changes do not call follow() on a monitor
    // that has been told to stop.
    center_.setObserversChangedHandler(nullptr);
    monitor_->stop();
}

NotificationCenter& Workspace::notificationCenter()
{
    return center_;
}

std::size_t Workspace::everyProcessReadingsForTesting() const
{
    return monitor_->everyProcessReadings();
}

void Workspace::setScanHookForTesting(std::function<void(const std::vector<RunningApplication>&)> hook)
{
    monitor_->setScanHook(std::move(hook));
}

void Workspace::setLookIntervalsForTesting(std::chrono::milliseconds shortest, std::chrono::milliseconds longest)
{
    monitor_->setLookIntervals(shortest, longest);
}

void Workspace::prepareApplicationIndex()
{
    ApplicationIndex::shared().prepare();
}

void Workspace::whenApplicationsIndexed(std::function<void()> done)
{
    ApplicationIndex::shared().whenBuilt(std::move(done));
}

std::vector<RunningApplication> Workspace::runningApplications() const
{
    std::vector<std::pair<pid_t, RunningApplication>> found;
    if (DIR* proc = ::opendir("/proc")) {
        // Names that are not pids are skipped, and a process that ends between the listing and the
        // reading simply yields no application.
        while (const dirent* entry = ::readdir(proc))
            if (auto pid = processes::pidOfEntry(entry->d_name))
                if (auto app = processes::applicationOf(*pid))
                    found.emplace_back(*pid, std::move(*app));
        ::closedir(proc);
    }
    // readdir promises no order. Callers that take the first match rely on this sort to get the
    // lowest pid.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RunningApplication> apps;
    for (auto& [pid, app] : found)
        apps.push_back(std::move(app));
    return apps;
}

std::vector<RunningApplication> Workspace::runningApplications(std::string_view bundleIdentifier) const
{
    auto apps = runningApplications();
    // An application without an identifier compares as different and is removed too. The
    // comparison is case-sensitive, unlike the one in urlsForApplications().
    std::erase_if(apps, [&](const RunningApplication& app) { return app.bundleIdentifier() != bundleIdentifier; });
    return apps;
}

static bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, which keeps std::equal from running past the end of b. Only A
    // to Z are folded, so other bytes must match exactly and the locale plays no part.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::vector<RunningApplication> Workspace::announcedApplications() const
{
    auto apps = monitor_->known();
    // When the monitor has no list to give, /proc is read afresh, so the caller gets an answer
    // either way.
    if (!apps)
        return runningApplications();
    std::sort(apps->begin(), apps->end(), [](const RunningApplication& a, const RunningApplication& b) {
        return a.processIdentifier() < b.processIdentifier();
    });
    return std::move(*apps);
}

std::vector<RunningApplication> Workspace::announcedApplications(std::string_view bundleIdentifier) const
{
    auto apps = announcedApplications();
    std::erase_if(apps, [&](const RunningApplication& app) { return app.bundleIdentifier() != bundleIdentifier; });
    return apps;
}

std::optional<Url> Workspace::urlForApplication(std::string_view bundleIdentifier) const
{
    if (bundleIdentifier.empty())
        return std::nullopt;
    // The index has priority: its first match ends the search, and the login items and enclosing
    // bundles are tried only when it has none.
    if (auto found = ApplicationIndex::shared().withIdentifier(bundleIdentifier); !found.empty())
        return Url::fileURL(found.front(), true);
    const auto declares = [&](const fs::path& path) {
        auto declared = ApplicationIndex::shared().declared(path);
        return declared && equalsIgnoringASCIICase(declared->identifier, bundleIdentifier);
    };
    // Launch Services also knows the login items shipped inside the main bundle,
    std::error_code ec;
    std::vector<fs::path> loginItems;
    // A missing folder sets ec and leaves an end iterator, so the loop then has nothing to visit.
    for (const auto& entry : fs::directory_iterator(paths::mainBundle() / "Contents/Library/LoginItems", ec))
        if (entry.path().extension() == ".app" && entry.is_directory(ec))
            loginItems.push_back(entry.path());
    // Directory order is unspecified; sorting makes the choice repeatable when two login items
    // declare the same identifier.
    std::sort(loginItems.begin(), loginItems.end());
    for (const auto& path : loginItems)
        if (declares(path))
            return Url::fileURL(path, true);
    // and the bundles that enclose the running program, so a login item finds its application.
    const fs::path own = paths::mainBundle();
    // Starts at the parent, so the main bundle itself is not tested. From
    // /A.app/Contents/Library/LoginItems/B.app it passes LoginItems, Library and Contents, then
    // tests /A.app. The root has no relative path and ends the walk.
    for (fs::path dir = own.parent_path(); dir.has_relative_path(); dir = dir.parent_path())
        if (dir.extension() == ".app" && declares(dir))
            return Url::fileURL(dir, true);
    return std::nullopt;
}

std::vector<fs::path> Workspace::applicationBundles() const
{
    auto bundles = ApplicationIndex::shared().bundles();
    // Stable, so bundles with the same file name in different folders keep the order the index
    // gave them.
    std::stable_sort(bundles.begin(), bundles.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return bundles;
}

std::optional<Url> Workspace::urlForApplicationToOpen(const Url& url) const
{
    const std::string scheme = url.scheme();
    if (scheme.empty())
        return std::nullopt;
    // Web addresses prefer the application with this identifier; when none is found they are
    // looked up like any other scheme.
    if (equalsIgnoringASCIICase(scheme, "http") || equalsIgnoringASCIICase(scheme, "https"))
        if (auto safari = urlForApplication("com.apple.Safari"))
            return safari;
    // The first by bundle name, as the list of applicationBundles() gives them.
    const auto handlers = ApplicationIndex::shared().opening(scheme);
    // On equal names min_element keeps the earlier one, just as the stable sort in
    // applicationBundles() does.
    const auto first = std::min_element(handlers.begin(), handlers.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename() < b.filename();
    });
    if (first == handlers.end())
        return std::nullopt;
    return Url::fileURL(*first, true);
}

Expected<RunningApplication, WorkspaceError> Workspace::openApplication(const Url& applicationURL)
{
    if (applicationURL.isFileURL()) {
        const fs::path bundlePath = applicationURL.filePath();
        // A copy that already runs is returned as it is instead of starting a second one. With
        // several copies the lowest pid wins, because the list is sorted by pid.
        for (auto& app : runningApplications())
            if (app.bundle().bundlePath() == bundlePath)
                return app;
    }
    return launch(applicationURL, {});
}

Expected<RunningApplication, WorkspaceError> Workspace::open(const std::vector<Url>& urls, const Url& applicationURL)
{
    // Each URL becomes one argument, in the order given. This overload starts a new process even
    // when a copy is running, whereas the one that takes an OpenConfiguration looks for a running
    // copy first.
    std::vector<std::string> args;
    for (const Url& url : urls)
        args.push_back(url.string());
    return launch(applicationURL, args);
}

namespace {

// Starts `argv` (an absolute program path first) detached, as ChildSpawn starts every program:
// in a session of its own, its streams on /dev/null, no descriptor of ours. Returns its pid, or
// the errno of the failed start.
Expected<pid_t, int> spawnDetached(const std::vector<std::string>& argv)
{
    // The pointers borrow the caller's strings, which must stay unchanged until the spawn call
    // returns. argv needs at least one element, since args[0] becomes the program to run.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument list of an exec ends at a null pointer.
    args.push_back(nullptr);
    SpawnPlan plan;
    plan.program = args[0];
    plan.argv = args.data();
    plan.envp = environ;
    plan.streams[0] = {-1, "/dev/null", O_RDWR};
    plan.streams[1] = {-1, "/dev/null", O_RDWR};
    plan.streams[2] = {-1, "/dev/null", O_RDWR};
    return platform::spawnDetached(plan);
}

} // namespace

Expected<void, WorkspaceError> Workspace::openURL(const Url& url)
{
    // Once an application is found for the URL, its failure is returned to the caller; xdg-open is
    // not tried after it.
    if (auto application = urlForApplicationToOpen(url)) {
        auto opened = open({url}, *application);
        if (!opened)
            return makeUnexpected(opened.error());
        return {};
    }
    fs::path handler = paths::findInPath("xdg-open");
    if (handler.empty())
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::ApplicationNotFound, url.string()});
    // Success means only that xdg-open was started; what it then does with the URL is not
    // reported.
    auto pid = spawnDetached({handler.string(), url.string()});
    if (!pid)
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::LaunchFailed, std::strerror(pid.error())});
    return {};
}

Expected<RunningApplication, WorkspaceError> Workspace::launch(const Url& applicationURL,
                                                               const std::vector<std::string>& args)
{
    // Stays empty for a URL that is no file URL, which then ends as ApplicationNotFound, like a
    // bundle without an executable.
    std::optional<Bundle> bundle;
    if (applicationURL.isFileURL())
        bundle = Bundle::atPath(applicationURL.filePath());
    auto executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!executable)
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::ApplicationNotFound, applicationURL.string()});

    // The program's own path comes first, as argv[0], and the caller's arguments follow it.
    std::vector<std::string> argv{executable->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = spawnDetached(argv);
    if (!pid)
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::LaunchFailed,
                                             bundle->localizedName() + ": " + std::strerror(pid.error())});
    // Trades the bare pid for an object that holds a pidfd, so later signals and waits concern
    // this very process.
    auto app = RunningApplication::withProcessIdentifier(*pid);
    if (!app)
        return makeUnexpected(
            WorkspaceError{WorkspaceErrorCode::LaunchFailed, bundle->localizedName() + ": it ended at once"});
    // Both steps come after the process is confirmed, so a failed launch neither reaches the
    // monitor nor enters the registry.
    monitor_->noteLaunched(*app);
    registerApplication(Url::fileURL(bundle->bundlePath(), true));
    return *app;
}

} // namespace tarnwick::platform

// ---- applications known for an identifier, and URLs to a chosen copy ----

namespace tarnwick::platform {

namespace {

// The bundles that still exist, each once (by its normalised path), as folder URLs.
std::vector<Url> uniqueBundleURLs(const std::vector<fs::path>& found)
{
    std::vector<Url> urls;
    std::vector<std::string> seen;
    for (const auto& path : found) {
        std::error_code ec;
        if (!fs::is_directory(path, ec))
            continue;
        // The normalised text serves only as the key for spotting repeats, so /a/./B.app and
        // /a/B.app count as one. The first one found stays, with its path as given, and thus the
        // caller's order decides the ranking.
        auto normal = path.lexically_normal().string();
        if (std::find(seen.begin(), seen.end(), normal) != seen.end())
            continue;
        seen.push_back(normal);
        urls.push_back(Url::fileURL(path, true));
    }
    return urls;
}

} // namespace

std::vector<Url> Workspace::urlsForApplications(std::string_view bundleIdentifier) const
{
    if (bundleIdentifier.empty())
        return {};
    auto& index = ApplicationIndex::shared();
    // The index comes first, then the running applications, then the registry; uniqueBundleURLs()
    // keeps that order and drops the repeats that arise when a bundle is in more than one of them.
    std::vector<fs::path> found = index.withIdentifier(bundleIdentifier);
    for (const auto& app : announcedApplications())
        if (auto id = app.bundleIdentifier(); id && equalsIgnoringASCIICase(*id, bundleIdentifier))
            found.push_back(app.bundle().bundlePath());
    // The registry holds bare paths, so what the bundle declares is looked up before its entry
    // counts.
    for (const auto& path : registry::read())
        if (auto declared = index.declared(path); declared && equalsIgnoringASCIICase(declared->identifier, bundleIdentifier))
            found.push_back(path);
    return uniqueBundleURLs(found);
}

std::vector<Url> Workspace::urlsForApplicationsToOpen(const Url& url) const
{
    const std::string scheme = url.scheme();
    if (scheme.empty())
        return {};
    auto& index = ApplicationIndex::shared();
    // Running applications and registry entries count only if they declare the scheme. Case is
    // ignored, since "HTTP" and "http" name the same scheme.
    const auto opens = [&](const fs::path& path) {
        auto declared = index.declared(path);
        return declared && std::any_of(declared->schemes.begin(), declared->schemes.end(),
                                       [&](const std::string& s) { return equalsIgnoringASCIICase(s, scheme); });
    };
    // No application is preferred for web addresses here, unlike in urlForApplicationToOpen(); the
    // index's own matches simply lead the list.
    std::vector<fs::path> found = index.opening(scheme);
    for (const auto& app : announcedApplications())
        if (opens(app.bundle().bundlePath()))
            found.push_back(app.bundle().bundlePath());
    for (const auto& path : registry::read())
        if (opens(path))
            found.push_back(path);
    return uniqueBundleURLs(found);
}

void Workspace::registerApplication(const Url& applicationURL)
{
    // Any other kind of URL is ignored without an error.
    if (applicationURL.isFileURL())
        registry::add(applicationURL.filePath());
}

bool Workspace::isFinishedLaunching(const RunningApplication& application) const
{
    // The pidfd is asked first because endpointAnswers() gets only a pid, which may belong to
    // another process once this one has ended.
    return !application.isTerminated() && endpointAnswers(application.processIdentifier());
}

Expected<OpenedURL, int> Workspace::open(const Url& url, const Url& applicationURL,
                                         const OpenConfiguration& configuration)
{
    // Errors here are errno values: EINVAL for a URL that is no file URL, ESRCH when the running
    // copy ends during the wait, ETIMEDOUT when its endpoint stays silent, ENOENT or EIO for a
    // failed launch, or whatever sendUrlMessage() returns.
    if (!applicationURL.isFileURL())
        return makeUnexpected(EINVAL);
    const fs::path bundlePath = applicationURL.filePath().lexically_normal();
    // Normalising keeps a closing slash, so a URL path "/a/B.app/" differs from the bundle path
    // "/a/B.app"; the second comparison adds the slash to make them meet.
    auto sameBundle = [&](const RunningApplication& app) {
        return app.bundle().bundlePath().lexically_normal() == bundlePath
            || fs::path(app.bundle().bundlePath().string() + "/").lexically_normal() == bundlePath;
    };
    // Only the first matching copy is used: past the check below, each way through the body
    // returns, so a silent copy leads to an error and not to a second launch.
    for (auto& app : runningApplications()) {
        if (!sameBundle(app))
            continue;
        // The steady clock keeps the wait the same length when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + configuration.endpointWait;
        // The endpoint is asked before the deadline is checked, so even a zero wait gets one try.
        // If answers take no time, a wait of 50 ms tries at about 0, 20, 40 and 60 ms, then gives
        // up.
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
    // With no copy running, the URL travels as the only launch argument, so there is no endpoint
    // to wait for.
    auto launched = launch(applicationURL, {url.string()});
    // The launch error is reduced to an errno value, and its detail text is dropped.
    if (!launched)
        return makeUnexpected(launched.error().code == WorkspaceErrorCode::ApplicationNotFound ? ENOENT : EIO);
    return OpenedURL{OpenedURL::Route::launched, launched->processIdentifier()};
}

} // namespace tarnwick::platform
