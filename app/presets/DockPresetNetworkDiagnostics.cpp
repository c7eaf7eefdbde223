// Network transition diagnostics: every path update opens a settling window during which
// operations that may contend for the main thread report themselves, so hangs can be related to
// network changes in the log. Nothing changes behaviour because of it.
#include "app/presets/DockPresetManager.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Date.h"
#include "platform/network/NetworkPathMonitor.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tarnwick {

using namespace platform;

// The shared part of the diagnostics: path updates and settling timers hold it weakly, so they
// do nothing once the manager has ended.
struct DockPresetManager::NetworkState {
    explicit NetworkState(std::shared_ptr<SerialQueue> q) : queue(std::move(q)) {}

    Logger logger{"DockPresetManager"};
    std::shared_ptr<SerialQueue> queue;
    std::weak_ptr<NetworkState> self;
    std::atomic<bool> transitioning{false};
    std::atomic<double> lastTransitionTime{0};
    std::atomic<bool> satisfied{true};

    static double now() { return referenceDateSeconds(Clock::shared()->wallNow()); }
    static const char* statusText(bool isSatisfied) { return isSatisfied ? "satisfied" : "unsatisfied"; }

    void handleUpdate(const NetworkPath& path)
    {
        const bool previous = satisfied.load();
        const bool current = path.isSatisfied();
        const double stamp = now();
        satisfied.store(current);
        lastTransitionTime.store(stamp);
        transitioning.store(true);
        if (previous == current) {
            logger.info("🔍 [HANG-DIAG] Network path updated (status unchanged: {}) — possible WiFi AP switch or "
                        "interface change",
                        std::string(statusText(current)));
        } else {
            logger.error("🔍 [HANG-DIAG] Network path changed: {} → {} — system UI updates may contend for main "
                         "thread",
                         std::string(statusText(previous)), std::string(statusText(current)));
        }
        queue->postAfter(std::chrono::duration_cast<Clock::Duration>(
                             std::chrono::duration<double>(kNetworkSettlingWindowSeconds)),
                         [weak = self, stamp] {
                             if (auto state = weak.lock())
                                 state->endTransition(stamp);
                         });
    }

    void endTransition(double scheduledWith)
    {
        // A later update has its own timer, which clears the flag in its turn.
        if (scheduledWith < lastTransitionTime.load())
            return;
        transitioning.store(false);
        logger.debug("🔍 [HANG-DIAG] Network settling window elapsed — transitioning flag cleared");
    }
};

void DockPresetManager::initNetworkState()
{
    network_ = std::make_shared<NetworkState>(networkMonitorQueue_);
    network_->self = network_;
}

void DockPresetManager::startNetworkMonitoring()
{
    networkMonitor_->setPathUpdateHandler([weak = std::weak_ptr<NetworkState>(network_)](const NetworkPath& path) {
        if (auto state = weak.lock())
            state->handleUpdate(path);
    });
    networkMonitor_->start(networkMonitorQueue_);
    logger_.info("🔍 [HANG-DIAG] NWPathMonitor started for WiFi fluctuation detection");
}

void DockPresetManager::handleNetworkPathUpdate(const NetworkPath& path)
{
    network_->handleUpdate(path);
}

void DockPresetManager::logIfNetworkTransitioning(const std::string& operationLabel)
{
    if (!network_->transitioning.load())
        return;
    const double last = network_->lastTransitionTime.load();
    const double age = last > 0 ? NetworkState::now() - last : std::numeric_limits<double>::infinity();
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", 1, age);
    logger_.error("🔍 [HANG-DIAG] {} running during network transition (last change {}s ago) — elevated "
                  "constraint removal risk",
                  operationLabel, Public(std::string(text)));
}

bool DockPresetManager::isNetworkTransitioning() const
{
    return network_->transitioning.load();
}

double DockPresetManager::lastNetworkTransitionTime() const
{
    return network_->lastTransitionTime.load();
}

bool DockPresetManager::isNetworkSatisfied() const
{
    return network_->satisfied.load();
}

} // namespace tarnwick
