#pragma once
// NSWorkspace: the applications running for this user, where installed applications are, and
// opening applications, files and URLs.
//
// Applications are looked up in /Applications, /System/Applications and
// /System/Library/CoreServices under the system root (paths::systemPath), then in
// ~/Applications, each searched two folders deep ("Utilities/Terminal.app"). Those folders are
// read into an index (ApplicationIndex) once, and kept current by watches on them: lookups by
// identifier or scheme read no folder and no Info.plist that has not changed.
//
// Launch and terminate notifications are posted on the workspace's notificationCenter(), on the
// main queue (MainQueue::shared()), as macOS delivers them on the main thread. Their user info
// holds the RunningApplication under applicationUserInfoKey. They are followed only while
// either of them has an observer: an application this workspace opens is announced at once, an
// end as it happens, a launch by another program of an application installed in the folders
// above (or known to have run) within about a second, and any other launch within about 16
// seconds (two while launches keep coming) (LaunchMonitor). The list of running applications is
// read from /proc at each call, so it is current whether or not anybody observes; the list as
// announced is the watcher's record, which reads no process, for whoever acts on the notifications.
#include "platform/foundation/Expected.h"
#include "platform/foundation/Url.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/workspace/RunningApplication.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

class LaunchMonitor;

enum class WorkspaceErrorCode {
    ApplicationNotFound, // no application bundle at the URL
    LaunchFailed,        // the executable could not be started
};

struct WorkspaceError {
    WorkspaceErrorCode code;
    std::string detail;
    // "The application “Safari” could not be launched: ..." and the like.
    std::string message() const;
};

// How open(url, applicationURL, configuration) treats the application (NSWorkspace's
// OpenConfiguration). Our applications are never activated by a URL and never join the recent
// items, so only the wait for a running copy's endpoint is a choice.
struct OpenConfiguration {
    bool activates = false;
    bool addsToRecentItems = false;
    bool allowsRunningApplicationSubstitution = false;
    // How long a running copy may take to open its URL endpoint (macOS queues the event meanwhile).
    std::chrono::milliseconds endpointWait{10000};
};

struct OpenedURL {
    enum class Route { delivered, launched };
    Route route = Route::launched;
    pid_t processIdentifier = 0;
};

class Workspace {
public:
    static constexpr char didLaunchApplicationNotification[] = "NSWorkspaceDidLaunchApplicationNotification";
    static constexpr char didTerminateApplicationNotification[] = "NSWorkspaceDidTerminateApplicationNotification";
    // Posted on the main queue when the machine wakes from sleep (platform/workspace/wake).
    static constexpr char didWakeNotification[] = "NSWorkspaceDidWakeNotification";
    // The user-info key of the RunningApplication in both notifications.
    static constexpr char applicationUserInfoKey[] = "NSWorkspaceApplicationKey";

    static Workspace& shared();

    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Every application of this user's session (this uid and this HOME), in pid order.
    std::vector<RunningApplication> runningApplications() const;
    // The running applications whose bundle identifier equals `bundleIdentifier`.
    std::vector<RunningApplication> runningApplications(std::string_view bundleIdentifier) const;
    // The same as the launch and terminate notifications tell it, in pid order: while they are
    // followed, the watcher's record (what ran when following began and each launch announced
    // since, less each end), so that a reader on the main thread reads no process; read as above
    // otherwise. An application started by another program joins it when its launch is announced.
    std::vector<RunningApplication> announcedApplications() const;
    // The announced applications whose bundle identifier equals `bundleIdentifier`.
    std::vector<RunningApplication> announcedApplications(std::string_view bundleIdentifier) const;

    // The installed application with this bundle identifier (compared without regard to ASCII
    // case, as LaunchServices does): the folders above, the login items of the main bundle, then
    // the bundles that enclose the running program; none when no bundle has it.
    std::optional<Url> urlForApplication(std::string_view bundleIdentifier) const;

    // Opens the application at `applicationURL`: when an instance from that bundle is already
    // running it is returned as it is, else the executable is started detached.
    Expected<RunningApplication, WorkspaceError> openApplication(const Url& applicationURL);
    // Opens URLs (or file URLs) with the application: a new detached process that gets the URL
    // strings as its arguments.
    Expected<RunningApplication, WorkspaceError> open(const std::vector<Url>& urls, const Url& applicationURL);

    // Reads the folders above into the index on a thread of its own, so that the first lookup
    // need not (a lookup made before it is done waits for it).
    void prepareApplicationIndex();
    // Calls `done` once the index is built: at once when it is, else on the thread that builds it
    // (and starts that build when none has begun).
    void whenApplicationsIndexed(std::function<void()> done);

    // Every bundle known for the identifier: the standard folders, the running copies (as
    // announced) and the bundles launched or registered (a registry in ~/Library/Caches), each
    // once, existing ones only.
    // Identifiers match without regard to ASCII case, as Launch Services matches them.
    std::vector<Url> urlsForApplications(std::string_view bundleIdentifier) const;
    // Every bundle known as above (standard folders, running copies, the registry) whose
    // CFBundleURLSchemes list the URL's scheme (compared without regard to ASCII case), each once.
    std::vector<Url> urlsForApplicationsToOpen(const Url& url) const;
    // Launch Services registration: the bundle joins the registry.
    void registerApplication(const Url& applicationURL);

    // Opens one URL with the copy running from that very bundle, as a URL message to its endpoint
    // (waiting for the endpoint up to configuration.endpointWait); with no copy running there, a
    // launch with the URL as its argument (the receiver sees no sender). The failure is an errno.
    Expected<OpenedURL, int> open(const Url& url, const Url& applicationURL, const OpenConfiguration& configuration);
    // The application has finished launching once its URL endpoint answers.
    bool isFinishedLaunching(const RunningApplication& application) const;
    // Every application bundle of the folders Launch Services searches (the system's Applications,
    // System/Applications, CoreServices, ~/Applications; two levels of subfolders), by file name.
    std::vector<std::filesystem::path> applicationBundles() const;

    // The application that opens the URL by default: Safari for http(s) when it is installed (as
    // on a new Mac), else the first bundle by name whose CFBundleURLTypes lists the scheme.
    std::optional<Url> urlForApplicationToOpen(const Url& url) const;
    // Opens the URL with its default handler (above); with no such bundle, the desktop's own
    // handler (xdg-open, by argv).
    Expected<void, WorkspaceError> openURL(const Url& url);

    // Where launch and terminate notifications are posted (and the wake notification).
    NotificationCenter& notificationCenter();

    // Tests: runs on the monitor's thread in each look for launches by other programs, with the
    // applications found, before they are announced.
    void setScanHookForTesting(std::function<void(const std::vector<RunningApplication>& found)> hook);
    // Tests: the looks for launches by other programs come `shortest` apart after a launch, and
    // further apart up to `longest` while none is found (2 s and 16 s unless told).
    void setLookIntervalsForTesting(std::chrono::milliseconds shortest, std::chrono::milliseconds longest);
    // Tests: how many looks so far read every process again rather than only those started since.
    std::size_t everyProcessReadingsForTesting() const;

private:
    Expected<RunningApplication, WorkspaceError> launch(const Url& applicationURL, const std::vector<std::string>& args);

    NotificationCenter center_;
    std::shared_ptr<LaunchMonitor> monitor_;
};

} // namespace tarnwick::platform
