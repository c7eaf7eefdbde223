#include "core/lockdock/LockDockMonitor.h"
#include "core/lockdock/LockDockMonitorInternal.h"

#include "core/lockdock/LockDockStatus.h"
#include "core/lockdock/RunningDock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/log/Console.h"
#include "platform/workspace/Workspace.h"

#include <algorithm>

namespace tarnwick {

using namespace std::chrono_literals;
using platform::DisplayChangeFlags;
using platform::PointerEvent;
using platform::PointerEventType;
using lockdock::DockPosition;
namespace status = lockdockstatus;
namespace dc = platform::displaychange;

namespace {

// The process's monitor is never destroyed: its display refresh and relocation run on pool
// threads and timers, which go on while the process's static objects are destroyed, and a monitor
// destroyed there would wait on a main queue that no longer runs.
struct SharedMonitor {
    std::mutex lock;
    std::shared_ptr<LockDockMonitor> instance;
};

SharedMonitor& sharedMonitor()
{
    static platform::NoDestructor<SharedMonitor> monitor;
    return *monitor;
}

std::atomic<bool> sharedCreated{false};

} // namespace

using namespace lockdockinternal;

LockDockEnvironment LockDockEnvironment::system()
{
    LockDockEnvironment env;
    env.displays = platform::DisplayServer::system();
    env.input = platform::InputServer::system();
    env.trust = platform::AccessibilityTrust::currentProcess();
    env.mainQueue = &platform::MainQueue::shared();
    env.pool = &platform::ThreadPool::shared();
    env.clock = platform::Clock::shared();
    env.dockProcess = runningDockProcess;
    env.openURL = [](const std::string& text) {
        // The settings pane opens in the application that owns the settings, when there is one.
        auto url = platform::Url::parse(text);
        auto& workspace = platform::Workspace::shared();
        auto settings = workspace.urlForApplication("com.apple.systempreferences");
        if (url && settings)
            (void)workspace.open({*url}, *settings);
    };
    return env;
}

// --- Life cycle ---

LockDockMonitor& LockDockMonitor::shared()
{
    auto& process = sharedMonitor();
    std::lock_guard guard(process.lock);
    if (!process.instance) {
        auto monitor = create(LockDockEnvironment::system());
        sharedCreated = true;
        process.instance = std::move(monitor);
    }
    return *process.instance;
}

bool LockDockMonitor::isInitialized()
{
    return sharedCreated.load();
}

std::shared_ptr<LockDockMonitor> LockDockMonitor::create(LockDockEnvironment environment)
{
    std::shared_ptr<LockDockMonitor> monitor(new LockDockMonitor(std::move(environment)));
    monitor->start();
    return monitor;
}

LockDockMonitor::LockDockMonitor(LockDockEnvironment environment)
    : env_(std::move(environment)), catalogue_(*env_.displays),
      displayRefreshQueue_("com.tarnwick.lockdock.displayRefresh", *env_.pool),
      relocationQueue_("com.tarnwick.lockdock.relocation", *env_.pool)
{
    guardState_.store(std::make_shared<const GuardState>());
}

void LockDockMonitor::start()
{
    lockedDisplayUUID_ = catalogue_.displayUUID(env_.displays->mainDisplayID());
    updateGuard();
    scheduleDisplayRefresh(kRefreshDelay, nullptr);
    hasAccessibilityPermission_ = env_.trust.isTrusted();
    std::weak_ptr<LockDockMonitor> weak = weak_from_this();
    reconfiguration_ = env_.displays->registerReconfigurationCallback([this, weak](DisplayID, DisplayChangeFlags flags) {
        // The display id is not needed: each call is handled on its flags alone.
        env_.mainQueue->post([weak, flags] {
            if (auto self = weak.lock())
                self->handleDisplayReconfiguration(flags);
        });
    });
}

LockDockMonitor::~LockDockMonitor()
{
    if (platform::MainQueue::isMainThread())
        stopMonitoring();
    else
        env_.mainQueue->runSync([this] { stopMonitoring(); });
    reconfiguration_.reset();
    std::unique_ptr<platform::EventTap> tap;
    {
        std::lock_guard guard(tapLock_);
        tap = std::move(eventTap_);
    }
    pendingDisplayRefresh_.cancel();
    pendingAutoRelocateWorkItem_.cancel();
    blockedStatusReset_.cancel();
}

// --- Published state ---

void LockDockMonitor::announce()
{
    changes_.post("LockDockMonitor.objectWillChange");
}

platform::ObserverToken LockDockMonitor::observeChanges(std::function<void()> observer)
{
    return changes_.addObserver("LockDockMonitor.objectWillChange",
                                [observer = std::move(observer)](const platform::Notification&) { observer(); });
}

void LockDockMonitor::setStatus(std::string text)
{
    publish([&] { statusMessage_ = std::move(text); });
}

void LockDockMonitor::restoreStatusMessage()
{
    setStatus(isActive() ? status::active : status::ready);
}

void LockDockMonitor::restoreStatusAfter(platform::Clock::Duration delay)
{
    onMainAfter(delay, [](LockDockMonitor& self) { self.restoreStatusMessage(); });
}

bool LockDockMonitor::isActive() const
{
    std::lock_guard guard(publishedLock_);
    return isActive_;
}

std::string LockDockMonitor::lockedDisplayName() const
{
    std::lock_guard guard(publishedLock_);
    return lockedDisplayName_;
}

std::string LockDockMonitor::statusMessage() const
{
    std::lock_guard guard(publishedLock_);
    return statusMessage_;
}

std::vector<LockDockMonitor::DisplayInfo> LockDockMonitor::availableDisplays() const
{
    std::lock_guard guard(publishedLock_);
    return availableDisplays_;
}

bool LockDockMonitor::needsPermissionReset() const
{
    std::lock_guard guard(publishedLock_);
    return needsPermissionReset_;
}

bool LockDockMonitor::hasAccessibilityPermission() const
{
    std::lock_guard guard(publishedLock_);
    return hasAccessibilityPermission_;
}

std::string LockDockMonitor::lockedDisplayUUID() const
{
    std::lock_guard guard(publishedLock_);
    return lockedDisplayUUID_;
}

DockPosition LockDockMonitor::dockPosition() const
{
    std::lock_guard guard(publishedLock_);
    return dockPosition_;
}

bool LockDockMonitor::isMonitoring() const
{
    return isMonitoring_.load();
}

bool LockDockMonitor::isRelocating() const
{
    return isRelocating_.load();
}

// --- The locked display ---

LockDockMonitor::DisplayID LockDockMonitor::mainDisplayID() const
{
    return env_.displays->mainDisplayID();
}

LockDockMonitor::DisplayID LockDockMonitor::currentLockedDisplayID() const
{
    std::lock_guard guard(publishedLock_);
    return lockedDisplayID(availableDisplays_, lockedDisplayUUID_, mainDisplayID());
}

std::optional<LockDockMonitor::DisplayInfo> LockDockMonitor::currentLockedDisplay() const
{
    DisplayID lockedID = currentLockedDisplayID();
    std::lock_guard guard(publishedLock_);
    for (const auto& d : availableDisplays_) {
        if (d.id == lockedID)
            return d;
    }
    return std::nullopt;
}

// Hands the filter a new snapshot and moves the tap's fences with it.
void LockDockMonitor::updateGuard()
{
    auto state = std::make_shared<GuardState>();
    {
        std::lock_guard guard(publishedLock_);
        state->displays = availableDisplays_;
        state->position = dockPosition_;
        state->lockedID = lockedDisplayID(availableDisplays_, lockedDisplayUUID_, mainDisplayID());
    }
    auto strips = guardedStrips(state->displays, state->lockedID, state->position);
    guardState_.store(std::move(state));
    std::lock_guard guard(tapLock_);
    if (eventTap_)
        eventTap_->setWatchedRegions(std::move(strips));
}

void LockDockMonitor::changeLockedDisplay(const std::string& uuid)
{
    std::optional<DisplayInfo> match;
    {
        std::lock_guard guard(publishedLock_);
        if (const auto* d = matchDisplay(availableDisplays_, uuid))
            match = *d;
    }
    if (match) {
        publish([&] {
            lockedDisplayUUID_ = uuid;
            lockedDisplayName_ = match->name;
            statusMessage_ = status::lockedToPrefix + match->name;
        });
    } else {
        std::string mainUUID = catalogue_.displayUUID(mainDisplayID());
        publish([&] {
            lockedDisplayUUID_ = mainUUID;
            if (const auto* main = matchDisplay(availableDisplays_, mainUUID))
                lockedDisplayName_ = main->name;
            statusMessage_ = status::requestedUnavailable;
        });
    }
    updateGuard();
    restoreStatusAfter(kLongStatus);
}

void LockDockMonitor::changeLockedDisplay(DisplayID id)
{
    changeLockedDisplay(catalogue_.displayUUID(id));
}

void LockDockMonitor::validateLockedDisplay()
{
    auto displays = availableDisplays();
    if (displays.size() == 1) {
        if (displays.front().uuid != lockedDisplayUUID())
            publish([&] { lockedDisplayUUID_ = displays.front().uuid; });
        return;
    }
    if (isDisplayAvailable(lockedDisplayUUID()))
        return;
    std::string mainUUID = catalogue_.displayUUID(mainDisplayID());
    publish([&] {
        lockedDisplayUUID_ = mainUUID;
        statusMessage_ = status::lockedUnavailable;
    });
    restoreStatusAfter(kLongStatus);
}

bool LockDockMonitor::isDisplayAvailable(const std::string& uuid) const
{
    std::lock_guard guard(publishedLock_);
    return matchDisplay(availableDisplays_, uuid) != nullptr;
}

std::optional<LockDockMonitor::DisplayID> LockDockMonitor::getDisplayID(const std::string& uuid) const
{
    std::lock_guard guard(publishedLock_);
    const auto* d = matchDisplay(availableDisplays_, uuid);
    return d ? std::optional(d->id) : std::nullopt;
}

std::optional<std::string> LockDockMonitor::getDisplayUUID(DisplayID id) const
{
    std::lock_guard guard(publishedLock_);
    for (const auto& d : availableDisplays_) {
        if (d.id == id)
            return d.uuid;
    }
    return std::nullopt;
}

// --- Display refresh ---

void LockDockMonitor::updateAvailableDisplays(std::function<void()> completion)
{
    scheduleDisplayRefresh(kRefreshDelay, std::move(completion));
}

void LockDockMonitor::scheduleDisplayRefresh(platform::Clock::Duration delay, std::function<void()> completion)
{
    displayRefreshQueue_.post([weak = weak_from_this(), delay, completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        if (completion)
            self->pendingDisplayRefreshCompletions_.push_back(std::move(completion));
        self->pendingDisplayRefresh_.cancel();
        self->pendingDisplayRefresh_ = self->displayRefreshQueue_.postAfter(delay, [weak] {
            if (auto self = weak.lock())
                self->performDisplayRefresh();
        });
    });
}

void LockDockMonitor::performDisplayRefresh()
{
    auto displays = catalogue_.fetchActiveDisplays();
    auto position = readDockPosition();
    auto completions = std::exchange(pendingDisplayRefreshCompletions_, {});
    pendingDisplayRefresh_ = {};
    onMain([displays = std::move(displays), position, completions = std::move(completions)](LockDockMonitor& self) mutable {
        self.publishDisplays(std::move(displays), position, std::move(completions));
    });
}

void LockDockMonitor::publishDisplays(std::vector<DisplayInfo> displays, DockPosition position,
                                      std::vector<std::function<void()>> completions)
{
    publish([&] { availableDisplays_ = std::move(displays); });
    publish([&] { dockPosition_ = position; });
    validateLockedDisplay();
    {
        std::lock_guard guard(publishedLock_);
        if (const auto* locked = matchDisplay(availableDisplays_, lockedDisplayUUID_))
            lockedDisplayName_ = locked->name;
    }
    updateGuard();
    announce();
    for (auto& completion : completions)
        completion();
}

DockPosition LockDockMonitor::readDockPosition()
{
    auto dock = platform::UserDefaults::suite("com.apple.dock");
    if (!dock)
        return DockPosition::bottom;
    // The Dock's domain is written by other processes.
    dock->synchronize();
    return lockdock::dockPositionFromOrientation(dock->stringForKey("orientation"));
}

void LockDockMonitor::handleDisplayReconfiguration(DisplayChangeFlags flags)
{
    auto refresh = [](LockDockMonitor& self) { self.scheduleDisplayRefresh(kRefreshDelay, nullptr); };
    if (flags & dc::add) {
        setStatus(status::displayAdded);
        refresh(*this);
        scheduleAutoRelocateIfNeeded("Display change");
        restoreStatusAfter(kLongStatus);
    } else if (flags & dc::remove) {
        setStatus(status::displayRemoved);
        refresh(*this);
        scheduleAutoRelocateIfNeeded("Display change");
        restoreStatusAfter(kLongStatus);
    } else if (flags & (dc::enabled | dc::disabled)) {
        refresh(*this);
        scheduleAutoRelocateIfNeeded("Display change");
    } else if (flags & (dc::moved | dc::desktopShapeChanged)) {
        onMainAfter(kReconfigurationDelay, [refresh](LockDockMonitor& self) {
            refresh(self);
            self.scheduleAutoRelocateIfNeeded("Display arrangement change");
            self.setStatus(status::arrangementUpdated);
            self.announce();
            self.restoreStatusAfter(kShortStatus);
        });
    } else if (flags & dc::setMain) {
        onMainAfter(kReconfigurationDelay, [refresh](LockDockMonitor& self) {
            refresh(self);
            self.scheduleAutoRelocateIfNeeded("Primary display change");
        });
    } else if (flags & dc::setMode) {
        onMainAfter(kReconfigurationDelay, [refresh](LockDockMonitor& self) {
            refresh(self);
            self.scheduleAutoRelocateIfNeeded("Display mode change");
        });
    }
}

// --- Monitoring ---

void LockDockMonitor::startMonitoring()
{
    bool trusted = checkAccessibilityPermissions();
    if (!trusted) {
        setStatus(status::grantPermissions);
        return;
    }
    if (isMonitoring_)
        return;
    scheduleDisplayRefresh(kRefreshDelay, nullptr);
    auto tap = env_.input->createEventTap(eventMask, [this](const PointerEvent& e) { return monitorEventTapCallback(e); });
    if (!tap) {
        publish([&] {
            needsPermissionReset_ = true;
            statusMessage_ = status::permissionNeedsReset;
        });
        return;
    }
    // A start that creates its tap ends the need to reset the permission.
    if (needsPermissionReset())
        publish([&] { needsPermissionReset_ = false; });
    {
        std::lock_guard guard(tapLock_);
        eventTap_ = std::move(tap);
    }
    updateGuard();
    {
        std::lock_guard guard(tapLock_);
        if (eventTap_)
            eventTap_->setEnabled(true);
    }
    isMonitoring_ = true;
    startPermissionMonitoring();
    onMain([](LockDockMonitor& self) {
        self.publish([&] { self.isActive_ = true; });
        self.setStatus(status::active);
    });
}

void LockDockMonitor::stopMonitoring()
{
    stopPermissionMonitoring();
    if (!isMonitoring_)
        return;
    isMonitoring_ = false;
    std::unique_ptr<platform::EventTap> tap;
    {
        std::lock_guard guard(tapLock_);
        tap = std::move(eventTap_);
    }
    if (tap)
        tap->setEnabled(false);
    tap.reset();
    onMain([](LockDockMonitor& self) {
        // A reset still waiting would claim "Active" while nothing is monitored.
        self.blockedStatusReset_.cancel();
        self.publish([&] { self.isActive_ = false; });
        self.setStatus(status::stopped);
    });
}

// --- Accessibility ---

bool LockDockMonitor::checkAccessibilityPermissions()
{
    bool trusted = env_.trust.isTrusted();
    onMain([trusted](LockDockMonitor& self) {
        self.publish([&] { self.hasAccessibilityPermission_ = trusted; });
        if (!trusted) {
            self.blockedStatusReset_.cancel();
            self.setStatus(status::permissionsRequired);
        }
    });
    return trusted;
}

void LockDockMonitor::promptForAccessibilityPermissions()
{
    (void)env_.trust.promptIfNotTrusted();
}

void LockDockMonitor::openAccessibilityPreferences()
{
    if (env_.openURL)
        env_.openURL(kAccessibilityPaneURL);
}

void LockDockMonitor::startPermissionMonitoring()
{
    stopPermissionMonitoring();
    schedulePermissionCheck(++permissionTimerGeneration_);
}

// A repeating timer: each tick arms the next while its timer is still the current one.
void LockDockMonitor::schedulePermissionCheck(std::uint64_t generation)
{
    permissionCheckTimer_ = env_.mainQueue->postAfter(kPermissionCheckInterval, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || self->permissionTimerGeneration_ != generation)
            return;
        self->schedulePermissionCheck(generation);
        self->checkPermissionStatus();
    });
}

void LockDockMonitor::stopPermissionMonitoring()
{
    ++permissionTimerGeneration_;
    permissionCheckTimer_.cancel();
    permissionCheckTimer_ = {};
}

void LockDockMonitor::checkPermissionStatus()
{
    if (!isMonitoring_)
        return;
    if (!env_.trust.isTrusted()) {
        onMain([](LockDockMonitor& self) {
            self.setStatus(status::permissionsRevoked);
            self.stopMonitoring();
        });
        return;
    }
    bool invalid = false;
    {
        std::lock_guard guard(tapLock_);
        if (!eventTap_)
            return;
        invalid = !eventTap_->isValid();
    }
    if (invalid) {
        onMain([](LockDockMonitor& self) {
            self.setStatus(status::tapInvalidated);
            self.stopMonitoring();
        });
    }
}

} // namespace tarnwick
