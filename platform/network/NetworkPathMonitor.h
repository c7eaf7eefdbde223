#pragma once
// Watches the network path over rtnetlink, as NWPathMonitor does over the system's network
// stack: after start() it reports the current path once, then the new path each time links,
// addresses or routes change it. Updates run on the queue given to start(). The monitor
// watches the network namespace of the thread that calls start().
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Expected.h"
#include "platform/network/NetworkPath.h"

#include <functional>
#include <memory>
#include <string>

namespace tarnwick::platform {

class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    NetworkPathMonitor();
    // Cancels.
    ~NetworkPathMonitor();
    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

    // Set before start().
    void setPathUpdateHandler(UpdateHandler handler);
    // Starts watching; the queue is kept alive while the monitor runs. A second start does
    // nothing, and so does a start after cancel(). False when the kernel's route socket cannot
    // be opened (nothing is reported then).
    bool start(std::shared_ptr<SerialQueue> queue);
    // Stops watching; no update is handed to the queue after it returns (one that is already
    // queued still runs).
    void cancel();

    // The path now, read afresh.
    static Expected<NetworkPath, std::string> readCurrentPath();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
