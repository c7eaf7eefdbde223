#pragma once
// TarnwickIntegration: the single point of contact with Pelloray, the companion application that
// shows extra docks. It keeps an observable picture of Pelloray's docks and turns a preset's dock
// choice into show and hide orders over one of three routes: the Wyrlo bridge the application
// installs, the version-5 file mailbox, or the version-4 shared defaults and distributed
// notifications (the legacy transport picks the generation that runs, version 5 first).
//
// It reloads at Pelloray's own launches and ends, not at another application's.
//
// All state belongs to the main thread. The entry points accept calls from any thread and re-queue
// themselves on the main queue, holding the service weakly. Observers of changes() hear of every
// published property (the notification's name is the property's name) before it changes.
#include "core/pelloray/Pelloray5Mailbox.h"
#include "core/pelloray/Pelloray5Records.h"
#include "core/pelloray/PellorayRecords.h"
#include "core/pelloray/PellorayTransport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/foundation/Uuid.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/NotificationCenter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarnwick {

namespace platform {
class MainQueue;
}

// The application's Wyrlo consumer of Pelloray. Called on the main thread; each operation returns
// at once and reports later through TarnwickIntegration::updateWyrloInventory.
class PellorayWyrloBridging {
public:
    virtual ~PellorayWyrloBridging() = default;
    virtual void refreshInventory() = 0;
    virtual void apply(const std::vector<std::string>& visibleDockIds, const std::vector<std::string>& hiddenDockIds,
                       const std::string& source) = 0;
    virtual void showDock(const std::string& id) = 0;
    virtual void hideDock(const std::string& id) = 0;
    virtual void toggleDock(const std::string& id) = 0;
};

// A running copy of Pelloray.
struct RunningPelloray {
    pid_t processIdentifier = 0;
    std::optional<std::chrono::system_clock::time_point> launchDate;
};

// Where the service finds running and installed copies of Pelloray. Bundle identifiers are
// compared without regard to ASCII case, as the system's application lookup does.
class PellorayApplications {
public:
    virtual ~PellorayApplications() = default;
    virtual std::vector<RunningPelloray> running(std::string_view bundleIdentifier) const = 0;
    virtual bool isInstalled(std::string_view bundleIdentifier) const = 0;

    // Whether two bundle identifiers match (ASCII case aside).
    static bool sameIdentifier(std::string_view a, std::string_view b);

    // Over the workspace: running applications as its launches and ends announce them (no
    // process read while they are followed), installed ones at Pelloray's fixed
    // places ("/Applications/Pelloray.app", "~/Applications/Pelloray.app", then "Pelloray 4.app"
    // and "Pelloray 5.app" in both) and then wherever the workspace finds the identifier.
    static std::shared_ptr<PellorayApplications> workspace();
};

class TarnwickIntegration : public std::enable_shared_from_this<TarnwickIntegration> {
public:
    enum class ConnectionStatus { connected, disconnected, unknown };

    static constexpr char wyrloTransportDefaultsKey[] = "pellorayWyrloEnabled";
    // In-process notification, no object: Pelloray started a new session.
    static constexpr char pelloray5SessionChanged[] = "Tarnwick.pelloRay5SessionChanged";
    static constexpr char lastServerSessionKey[] = "pelloRay5_last_server_session";
    static constexpr std::chrono::milliseconds kFirstResend{350};
    static constexpr std::chrono::milliseconds kSecondResend{1000};

    // What the service works with; an absent member means the process's own.
    struct Environment {
        std::optional<platform::UserDefaults> standardDefaults;   // UserDefaults::standard()
        std::shared_ptr<platform::DistributedNotificationCenter> distributed; // the session bus
        platform::NotificationCenter* workspaceCenter = nullptr;  // Workspace::shared()'s
        platform::NotificationCenter* localCenter = nullptr;      // NotificationCenter::defaultCenter()
        platform::MainQueue* mainQueue = nullptr;                 // MainQueue::shared(); its clock times the resends
        std::shared_ptr<PellorayApplications> applications;       // PellorayApplications::workspace()
    };

    // The process's service, made on first use with the process's own environment.
    static std::shared_ptr<TarnwickIntegration> shared();
    // A separate service (tests); observers are registered at once.
    static std::shared_ptr<TarnwickIntegration> create(Environment environment);
    static std::shared_ptr<TarnwickIntegration> create();

    ~TarnwickIntegration();
    TarnwickIntegration(const TarnwickIntegration&) = delete;
    TarnwickIntegration& operator=(const TarnwickIntegration&) = delete;

    platform::NotificationCenter& changes() { return changes_; }

    // ---- Published state (main thread) ----------------------------------------------------------
    const std::vector<PellorayInfo>& availableDocks() const { return availableDocks_; }
    void setAvailableDocks(std::vector<PellorayInfo> docks);
    std::chrono::system_clock::time_point lastUpdateTime() const { return lastUpdateTime_; }
    ConnectionStatus connectionStatus() const { return connectionStatus_; }
    void setConnectionStatus(ConnectionStatus status);
    bool hasPreviouslyConnected() const { return hasPreviouslyConnected_; }
    std::optional<PellorayProviderVersion> activeVersion() const { return activeVersion_; }
    // Not published: the dock list is fresh enough for the startup preset.
    bool isReadyForStartup() const { return isReadyForStartup_; }
    PellorayTransport transport() const { return transport_; }
    // Starts no reload and clears nothing.
    void setTransport(PellorayTransport transport);
    std::shared_ptr<PellorayWyrloBridging> wyrloBridge() const { return wyrloBridge_.lock(); }
    // Held weakly.
    void setWyrloBridge(const std::shared_ptr<PellorayWyrloBridging>& bridge) { wyrloBridge_ = bridge; }
    std::optional<platform::Uuid> lastWyrloSessionID() const { return lastWyrloSessionID_; }
    const platform::Uuid& clientSessionID() const { return clientSessionID_; }
    std::uint64_t sequence() const { return sequence_; }
    const std::optional<Pelloray5Request>& pendingRequest() const { return pendingRequest_; }
    bool hasSharedDefaults() const { return sharedDefaults_.has_value(); }

    // ---- Operations -------------------------------------------------------------------------------
    void loadAvailableDocks();
    // `source`: "preset:<name>", "all:show", "all:hide", "single:..."; passed on unchanged.
    void apply(const PellorayConfiguration& configuration, const std::string& source);
    void showDock(const std::string& id);
    void hideDock(const std::string& id);
    void toggleDock(const std::string& id);
    // Main thread.
    void showAllDocks();
    void hideAllDocks();
    void updateWyrloInventory(std::optional<std::vector<PellorayInfo>> docks, std::optional<PellorayProviderVersion> version,
                              bool connected, std::optional<platform::Uuid> sessionID);
    // A reload every 5 s on the main queue's clock; nothing in the application starts it.
    void startPeriodicRefresh();
    void stopPeriodicRefresh();
    void handleDocksUpdated();
    void handleV5Response();

    static bool isPellorayInstalled();
    static bool isPellorayRunning();
    static bool isConnected();
    // The checks for one bundle identifier.
    bool isApplicationRunning(std::string_view bundleIdentifier) const;
    bool isApplicationInstalled(std::string_view bundleIdentifier) const;

    // ---- Version 4 ----------------------------------------------------------------------------
    void loadV4Docks();
    void sendV4Command(const std::string& dockId, DockAction action);
    void sendV4Batch(const std::vector<std::string>& visible, const std::vector<std::string>& hidden,
                     const std::string& source);

    // ---- Version 5 ----------------------------------------------------------------------------
    void loadV5Docks();
    void sendV5Request(const std::vector<std::string>& visibleDockIds, const std::vector<std::string>& hiddenDockIds,
                       const std::string& source);

    // A successful read of any route: flag written, docks, time, connected, flag published.
    void publishConnectedDocks(std::vector<PellorayInfo> docks, std::chrono::system_clock::time_point lastUpdate);

private:
    explicit TarnwickIntegration(Environment environment);
    void registerObservers();
    platform::MainQueue& queue() const;
    std::chrono::system_clock::time_point now() const;
    // Runs `work` now when on the main thread, else queues it holding the service weakly.
    bool onMainThread(std::function<void(TarnwickIntegration&)> work);

    void setActiveVersion(std::optional<PellorayProviderVersion> version);
    void setLastUpdateTime(std::chrono::system_clock::time_point time);
    void setHasPreviouslyConnected(bool value);
    void disconnect();
    void sendLegacyDockAction(const std::string& dockId, DockAction action, const std::string& source);
    void performWithWyrloBridge(const std::function<void(PellorayWyrloBridging&)>& operation);
    void trackV5ServerSession(const platform::Uuid& session);
    void writeV5Request(const Pelloray5Request& request, const Pelloray5Mailbox& mailbox);
    void resendV5Request(const Pelloray5Request& request, const Pelloray5Mailbox& mailbox);
    void cancelRetries();
    void scheduleRefresh();

    Environment env_;
    platform::NotificationCenter changes_;

    std::vector<PellorayInfo> availableDocks_;
    std::chrono::system_clock::time_point lastUpdateTime_;
    ConnectionStatus connectionStatus_ = ConnectionStatus::unknown;
    bool hasPreviouslyConnected_ = false;
    std::optional<PellorayProviderVersion> activeVersion_;
    bool isReadyForStartup_ = false;
    PellorayTransport transport_ = PellorayTransport::legacy;
    std::weak_ptr<PellorayWyrloBridging> wyrloBridge_;
    std::optional<platform::Uuid> lastWyrloSessionID_;
    std::optional<platform::UserDefaults> sharedDefaults_;
    platform::DelayedWork refreshTimer_;
    std::vector<platform::ObserverToken> workspaceObservers_;
    std::vector<platform::ObserverToken> distributedObservers_;

    platform::Uuid clientSessionID_;
    std::uint64_t sequence_ = 0;
    std::optional<Pelloray5Request> pendingRequest_;
    std::vector<platform::DelayedWork> retryWorkItems_;
};

std::string_view displayText(TarnwickIntegration::ConnectionStatus status);
// The system colour's name: "systemGreen", "systemRed", "systemGray".
std::string_view colorName(TarnwickIntegration::ConnectionStatus status);

} // namespace tarnwick
