/*
 * Runs the application from launch to quit by calling the shell services in a fixed order.
 * Start-up wires the menu and the observers, applies the app mode, then leaves the window, the
 * lock dock and the Wyrlo services to later callbacks. Quitting is a small state machine:
 * shutdownStarted_ marks that it has begun, replied_ that the final answer is out. Callbacks that
 * may run late hold a weak reference to alive_ and do nothing once the delegate is gone.
 */
#include "app/shell/AppDelegate.h"

#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Console.h"

namespace tarnwick {

using platform::console;
using platform::ConsoleStream;

// alive_ owns a pointer to this object, not the object itself. A callback that can lock it knows
// the delegate still exists; the members it then uses are reached through that pointer.
AppDelegate::AppDelegate(ShellServices services, Dependencies dependencies)
    : services_(std::move(services)), deps_(std::move(dependencies)), alive_(std::make_shared<AppDelegate*>(this))
{
}

// The members go in reverse order of declaration, so alive_ goes first and the weak references
// held by pending callbacks have expired before the services are released.
AppDelegate::~AppDelegate()
{
    shutdownTimer_.cancel();
}

AppSettings& AppDelegate::settings() const
{
    return deps_.settings ? *deps_.settings : AppSettings::shared();
}

MenuBarManager& AppDelegate::menuBar() const
{
    return deps_.menuBar ? *deps_.menuBar : MenuBarManager::shared();
}

platform::MainQueue& AppDelegate::mainQueue() const
{
    return deps_.mainQueue ? *deps_.mainQueue : platform::MainQueue::shared();
}

platform::NotificationCenter& AppDelegate::center() const
{
    return deps_.center ? *deps_.center : platform::NotificationCenter::defaultCenter();
}

// A missing entry counts as a plain launch, so the main window is held back only on an explicit
// false.
bool AppDelegate::isDefaultLaunch(const platform::Notification& launch)
{
    const bool* value = launch.userInfo.get<bool>(kLaunchIsDefaultLaunchKey);
    return !value || *value;
}

// The crash reporter comes first so that it is running during the remaining steps. The context may
// be null when the store failed; start-up carries on, and the menu is handed the null.
void AppDelegate::startApplication(const platform::Notification& launch)
{
    services_.crashReporter->start();
    if (deps_.becomeApplicationDelegate)
        deps_.becomeApplicationDelegate();
    services_.storeMaintenance->cleanUpCustomAppIconLibrary();
    services_.storeMaintenance->observeDatabaseEvents();
    platform::ManagedObjectContext* context = deps_.viewContext ? deps_.viewContext() : nullptr;
    menuBar().setViewContext(context);
    menuBar().observeContextSaves();
    services_.lastContext->startObserving();
    services_.startupPreset->start();
    services_.focusMode->start();
    std::weak_ptr<AppDelegate*> weak = alive_;
    pellorayObserver_ = center().addObserver(kPelloray5SessionChangedNotification, [weak](const platform::Notification&) {
        if (auto self = weak.lock())
            (*self)->handlePelloray5SessionChanged();
    });

    const std::string mode = settings().appMode();
    if (mode == "dockAppOnly") {
        console("Setting activation policy to regular (dock app only mode)", ConsoleStream::standardOutput);
        services_.presence->setActivationPolicy(ActivationPolicy::regular);
        menuBar().hideStatusItem();
    } else if (mode == "withDockIcon") {
        console("Setting activation policy to regular (with menu bar)", ConsoleStream::standardOutput);
        services_.presence->setActivationPolicy(ActivationPolicy::regular);
        menuBar().showStatusItem();
    } else if (mode == "menuBarOnly") {
        console("Setting activation policy to accessory (menu bar only)", ConsoleStream::standardOutput);
        services_.presence->setActivationPolicy(ActivationPolicy::accessory);
        // The menu's rows are read while the item waits, so they are built as soon as it shows.
        menuBar().readPresetRowsAhead();
        // The delegate may be gone when the delay of 100 ms ends, hence the weak reference. The
        // other modes settle the status item at once.
        mainQueue().postAfter(kMenuBarOnlyStatusItemDelay, [weak] {
            if (auto self = weak.lock())
                (*self)->menuBar().showStatusItem();
        });
    } else {
        console("Unknown app mode, defaulting to menu bar only", ConsoleStream::standardOutput);
        services_.presence->setActivationPolicy(ActivationPolicy::accessory);
        menuBar().showStatusItem();
    }

    // viewContext() answers null until this line, although the menu has had the context since the
    // start of the sequence.
    viewContext_ = context;
    logger_.notice("App launched - registering App Intents");
    services_.intents->logAvailableIntents();
    logger_.notice("Setting up NSUserActivity for shortcuts and Siri integration");
    services_.intents->registerActivities();

    if (settings().showMainWindowOnLaunch()) {
        if (isDefaultLaunch(launch))
            showMainWindowAtLaunch();
        else
            logger_.notice("Background launch - not showing main app window.");
    }
    startLockDockIfEnabled();

    // The Wyrlo services start once the status item has its menu: their restore reads and checks
    // on the main thread, which is not to keep a user from the menu. Without a status item they
    // start at once.
    auto startWyrlo = [weak] {
        auto self = weak.lock();
        // A quit can begin while this still waits for the status item. Starting then would bring
        // services up after they had been told to stop.
        if (!self || (*self)->isTerminating())
            return;
        // The consumer starts from the provider's completion callback, so the two come up one
        // after the other. The callback holds its own copy of the handle and does not need the
        // delegate.
        auto consumer = (*self)->services_.pellorayConsumer;
        (*self)->services_.presetProvider->start([consumer] { consumer->start([] {}); });
    };
    // In dock-only mode the status item is hidden, so waiting for it to be shown could leave the
    // services unstarted; the queue is used instead.
    if (mode == "dockAppOnly")
        mainQueue().post(std::move(startWyrlo));
    else
        menuBar().afterStatusItemShown(std::move(startWyrlo));
}

void AppDelegate::showMainWindowAtLaunch()
{
    logger_.notice("App did finish launching. Programmatically showing main app window.");
    std::weak_ptr<AppDelegate*> weak = alive_;
    mainQueue().post([weak] {
        if (auto self = weak.lock())
            (*self)->menuBar().showApp();
    });
}

// The displays are refreshed first and the rest runs in the callback, which reads the settings
// afresh as they may have changed meanwhile. An empty display identifier means no change of
// display.
void AppDelegate::startLockDockIfEnabled()
{
    if (!settings().lockDockEnabled())
        return;
    std::weak_ptr<AppDelegate*> weak = alive_;
    services_.lockDock->updateAvailableDisplays([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        AppDelegate& d = **self;
        std::string display = d.settings().lockDockDisplayUUID();
        if (!display.empty())
            d.services_.lockDock->changeLockedDisplay(display);
        // Asked a second time because the feature may have been switched off since the refresh was
        // requested; monitoring must not start then.
        if (!d.settings().lockDockEnabled())
            return;
        if (!d.services_.lockDock->checkAccessibilityPermissions()) {
            d.logger_.notice("Lock Dock enabled but accessibility permissions not granted");
            return;
        }
        d.logger_.notice("Starting Lock Dock monitoring (enabled in settings)");
        d.services_.lockDock->startMonitoring();
    });
}

// The work is posted, so the pending check and the preset name reflect the moment it runs, not the
// moment of the notification. While the startup preset is still pending nothing is applied here.
// Without a last-applied name there is nothing to pass on.
void AppDelegate::handlePelloray5SessionChanged()
{
    std::weak_ptr<AppDelegate*> weak = alive_;
    mainQueue().post([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        AppDelegate& d = **self;
        if (d.services_.startupPreset->isPending())
            return;
        std::optional<std::string> name = d.deps_.lastAppliedPresetName
                                              ? d.deps_.lastAppliedPresetName()
                                              : PresetApplyState(platform::UserDefaults::standard()).lastAppliedName();
        if (name)
            d.services_.pelloray->applyPellorayIntegration(*name);
    });
}

AppDelegate::TerminateReply AppDelegate::beginTermination()
{
    if (shutdownStarted_)
        return TerminateReply::later;
    shutdownStarted_ = true;
    shutdownCancellation_ = std::make_shared<CancellationFlag>();
    std::weak_ptr<AppDelegate*> weak = alive_;
    // Posted so that "later" is returned before any final answer can be given, even if both
    // services stop at once.
    mainQueue().post([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        AppDelegate& d = **self;
        // Counts the services still running: the first to end takes it from 2 to 1 and returns,
        // the second takes it to 0 and finishes the shutdown. It is a plain int, so both callbacks
        // must come on the main queue.
        auto remaining = std::make_shared<int>(2);
        auto stopped = [weak, remaining] {
            if (--*remaining > 0)
                return;
            if (auto again = weak.lock())
                (*again)->finishShutdown(false);
        };
        // Set before the stops are requested, so that finishShutdown has a timer to cancel even
        // when they end immediately.
        d.shutdownTimer_ = d.mainQueue().postAfter(kShutdownTimeLimit, [weak] {
            if (auto again = weak.lock())
                (*again)->finishShutdown(true);
        });
        auto flag = d.shutdownCancellation_;
        d.services_.presetProvider->stop(flag, stopped);
        d.services_.pellorayConsumer->stop(flag, stopped);
    });
    return TerminateReply::later;
}

// Reached from the last stop or from the timer, whichever is first; replied_ turns the other away.
// If both services end after 400 ms, the timer is cancelled and the answer goes out. If one hangs,
// the timer cancels the flag at 1500 ms and answers, and a stop that ends later changes nothing.
void AppDelegate::finishShutdown(bool abandoned)
{
    if (replied_)
        return;
    replied_ = true;
    shutdownTimer_.cancel();
    if (abandoned) {
        shutdownCancellation_->cancel();
        // The figure in this text is written by hand; keep it in step with kShutdownTimeLimit.
        logger_.error("Wyrlo services did not stop within 1.5 seconds; quitting without them");
    }
    if (deps_.replyTerminateNow)
        deps_.replyTerminateNow();
}

// Ends the services that beginTermination does not stop. The lock dock is told to stop only if it
// reports that it was initialized.
void AppDelegate::prepareForExit()
{
    if (services_.lockDock->isInitialized())
        services_.lockDock->stopMonitoring();
    services_.focusMode->stop();
    services_.startupPreset->stop();
}

// Returning false tells AppKit that the reopen request has been dealt with, so it does not add its
// own default handling.
bool AppDelegate::shouldHandleReopen()
{
    menuBar().showApp();
    return false;
}

} // namespace tarnwick
