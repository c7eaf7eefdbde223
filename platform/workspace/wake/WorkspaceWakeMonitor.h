#pragma once
// NSWorkspaceDidWakeNotification: posted on a workspace's notification centre, on the main queue,
// each time logind's org.freedesktop.login1.Manager.PrepareForSleep(false) arrives (the machine
// has resumed). The signal is read from the system bus, or from the session bus when
// TARNWICK_SLEEP_BUS=session (tests send it there with dbus-send). Without the bus one line is
// logged and no wake is ever posted.
#include "platform/notify/NotificationCenter.h"

#include <memory>

namespace tarnwick::platform {

class MainQueue;

class WorkspaceWakeMonitor {
public:
    static constexpr const char* kSleepBusVariable = "TARNWICK_SLEEP_BUS";

    // Starts the process's monitor over Workspace::shared() once; later calls do nothing.
    static void startShared();

    // Posts to `center` through `queue` (MainQueue::shared() when nullptr) until destroyed.
    explicit WorkspaceWakeMonitor(NotificationCenter& center, MainQueue* queue = nullptr);
    ~WorkspaceWakeMonitor();
    WorkspaceWakeMonitor(const WorkspaceWakeMonitor&) = delete;
    WorkspaceWakeMonitor& operator=(const WorkspaceWakeMonitor&) = delete;

    bool isConnected() const;

private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
};

} // namespace tarnwick::platform
