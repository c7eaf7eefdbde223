#pragma once
// The application's delegate: the start-up sequence once launching has finished, the answers to
// reopen and quit requests, and the tidy-up when the application ends. Everything runs on the
// main queue. Steps owned by other components go through ShellServices.
//
// Quitting: the first quit request stops the preset provider and the Pelloray consumer side by
// side and answers "terminate now" when both have ended, or after 1.5 seconds, when they are
// asked to cancel and left behind (a stop that ignores cancellation must not hold the quit, or
// logout, forever). Later requests while this runs change nothing.
#include "app/appsettings/AppSettings.h"
#include "app/shell/MenuBarManager.h"
#include "app/ports/ShellServices.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Logger.h"
#include "platform/notify/Notification.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick {

class AppDelegate {
public:
    // The launch notification's user-info key: false only for a launch that was not a plain one.
    static constexpr const char* kLaunchIsDefaultLaunchKey = "NSApplicationLaunchIsDefaultLaunchKey";
    static constexpr const char* kPelloray5SessionChangedNotification = "Tarnwick.pelloRay5SessionChanged";
    static constexpr auto kShutdownTimeLimit = std::chrono::milliseconds(1500);
    static constexpr auto kMenuBarOnlyStatusItemDelay = std::chrono::milliseconds(100);

    enum class TerminateReply { now, later };

    struct Dependencies {
        AppSettings* settings = nullptr;                // AppSettings::shared()
        MenuBarManager* menuBar = nullptr;              // MenuBarManager::shared()
        platform::MainQueue* mainQueue = nullptr;       // MainQueue::shared()
        platform::NotificationCenter* center = nullptr; // the default centre
        // The store's main context, for the status menu and viewContext(); may give nullptr when
        // the store failed.
        std::function<platform::ManagedObjectContext*()> viewContext;
        // Makes this object the application's delegate (right after the crash reporter starts).
        std::function<void()> becomeApplicationDelegate;
        // The final answer to the quit request: terminate now.
        std::function<void()> replyTerminateNow;
        // The last-applied preset name (PresetApplyState over the standard defaults when absent).
        std::function<std::optional<std::string>()> lastAppliedPresetName;
    };

    AppDelegate(ShellServices services, Dependencies dependencies);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    const ShellServices& services() const { return services_; }
    const platform::Logger& logger() const { return logger_; }
    platform::ManagedObjectContext* viewContext() const { return viewContext_; }

    // The start-up sequence, from the launch notification (applicationDidFinishLaunching:).
    void startApplication(const platform::Notification& launch);
    // True unless the launch notification's entry is the Boolean false.
    static bool isDefaultLaunch(const platform::Notification& launch);

    void startLockDockIfEnabled();
    void showMainWindowAtLaunch();
    void handlePelloray5SessionChanged();

    // applicationShouldTerminate: always "later"; the final answer follows through
    // replyTerminateNow.
    TerminateReply beginTermination();
    bool isTerminating() const { return shutdownStarted_; }
    // applicationWillTerminate:.
    void prepareForExit();
    // applicationShouldHandleReopen:hasVisibleWindows: shows the main window; false.
    bool shouldHandleReopen();
    // Closing the last window never quits.
    static bool shouldTerminateAfterLastWindowClosed() { return false; }

private:
    AppSettings& settings() const;
    MenuBarManager& menuBar() const;
    platform::MainQueue& mainQueue() const;
    platform::NotificationCenter& center() const;
    void finishShutdown(bool abandoned);

    ShellServices services_;
    Dependencies deps_;
    platform::Logger logger_{"AppDelegate"};
    platform::ManagedObjectContext* viewContext_ = nullptr;
    platform::ObserverToken pellorayObserver_;
    bool shutdownStarted_ = false;
    bool replied_ = false;
    std::shared_ptr<CancellationFlag> shutdownCancellation_;
    platform::DelayedWork shutdownTimer_;
    std::shared_ptr<AppDelegate*> alive_;
};

} // namespace tarnwick
