#pragma once
// PellorayWyrloService: the application's one Wyrlo consumer of Pelloray. It owns the grants that
// Pelloray gave Tarnwick (an integration store of its own over the Keychain item
// "com.ovrin.Tarnwick.wyrlo.consumer"), knows which Pelloray copies are installed, decides which
// generation automation addresses, routes the consumer-scheme messages Pelloray sends, holds the
// live session (one loopback TLS connection with the docks contract negotiated) and publishes what
// the Pelloray card shows. It is the core framework's Wyrlo bridge.
//
// Everything lives on the main thread. Long work runs as Asio coroutines on the main-queue
// executor that hold the service weakly and re-check their tokens (the session generation, the
// automation gate's revision) after every co_await: a close or a newer opening silently disowns
// whatever still runs for an older one.
#include "app/pelloray/PellorayProviderLocator.h"
#include "app/ports/WyrloRouting.h"
#include "core/pelloray/PellorayRecords.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Logger.h"
#include "platform/notify/NotificationCenter.h"
#include "wyrlo/contracts/PellorayWyrloContract/PellorayWyrlo.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"
#include "wyrlo/trust/EndpointResolver.h"
#include "wyrlo/trust/IntegrationConnection.h"
#include "wyrlo/trust/IntegrationDiscovery.h"
#include "wyrlo/trust/IntegrationStore.h"
#include "wyrlo/trust/Pairing.h"

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class AppSettings;

// The settings and user defaults the service reads and writes (main thread). Writing a transport
// setting runs that setting's observer, which switches the core framework's transport.
class PellorayWyrloSettings {
public:
    static constexpr char preferredProviderKey[] = "pellorayWyrloPreferredProvider";

    virtual ~PellorayWyrloSettings() = default;
    virtual bool wyrloEnabled() const = 0;
    virtual void setWyrloEnabled(bool value) = 0;
    virtual bool legacyEnabled() const = 0;
    virtual void setLegacyEnabled(bool value) = 0;
    // "pellorayWyrloPreferredProvider" of the standard user defaults.
    virtual std::optional<std::string> preferredProvider() const = 0;
    virtual void setPreferredProvider(const std::string& bundleID) = 0;

    // Over AppSettings::shared() and the standard user defaults.
    static std::shared_ptr<PellorayWyrloSettings> application();
    static std::shared_ptr<PellorayWyrloSettings> over(AppSettings& settings, platform::UserDefaults defaults);
};

// What the service asks of the system about Pelloray copies (main thread). Tests replace it.
class PellorayWorkspace {
public:
    virtual ~PellorayWorkspace() = default;
    // One entry per running copy: its bundle URL, none when it reports none.
    virtual std::vector<std::optional<platform::Url>> runningCopies(std::string_view bundleID) const = 0;
    virtual std::vector<platform::Url> installedCopies(std::string_view bundleID) const = 0;
    virtual wyrlo::IntegrationDiscovery::Installation findInstallation(std::string_view bundleID,
                                                                       std::string_view teamID) const = 0;
    // Throws a WyrloError when the bundle is not signed as that identity.
    virtual void verifyBundle(const platform::Url& applicationURL, std::string_view bundleID,
                              std::string_view teamID) const = 0;
    // Where launch and terminate notifications arrive (on the main queue).
    virtual platform::NotificationCenter& notificationCenter() = 0;
    // Calls `ready`, from any thread, once the installed applications can be looked up without
    // reading their folders (at once unless told otherwise).
    virtual void whenInstallationsReadable(std::function<void()> ready) { ready(); }
    // The copy of `bundleID` to address (PellorayProviderLocator's rule over the queries above).
    platform::Url locate(std::string_view bundleID) const;

    // Over platform::Workspace::shared() and the code-signing checks.
    static std::shared_ptr<PellorayWorkspace> system();
};

class PellorayWyrloService final : public PellorayWyrloBridging,
                                   public PellorayWyrloRouting,
                                   public std::enable_shared_from_this<PellorayWyrloService> {
public:
    // ---- Nested types ----------------------------------------------------------------------
    class ConnectionState {
    public:
        enum class Kind { failed, notPaired, disconnected, connecting, connected };
        ConnectionState(Kind kind = Kind::notPaired) : kind_(kind) {}
        static ConnectionState failed(std::string text) { return ConnectionState(Kind::failed, std::move(text)); }
        Kind kind() const { return kind_; }
        // The user text of a failure; empty otherwise.
        const std::string& failureText() const { return text_; }
        friend bool operator==(const ConnectionState&, const ConnectionState&) = default;

    private:
        ConnectionState(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
    };
    using StateKind = ConnectionState::Kind;

    enum class ConnectPhase { idle, openingProvider, waitingForProvider };

    // The outcome of the last visibility command.
    struct CommandFeedback {
        std::string source;
        std::string message;
        std::chrono::system_clock::time_point at;
        friend bool operator==(const CommandFeedback&, const CommandFeedback&) = default;
    };

    struct AutomationGate {
        bool isPaused = false;
        std::uint64_t revision = 0;
        friend bool operator==(const AutomationGate&, const AutomationGate&) = default;
    };

    // A saved connection made by an older version of the link.
    class LibraryConnectionError : public std::exception {
    public:
        enum class Case { legacyAccess };
        explicit LibraryConnectionError(Case c = Case::legacyAccess) : case_(c) {}
        Case errorCase() const { return case_; }
        const char* what() const noexcept override;
        friend bool operator==(const LibraryConnectionError&, const LibraryConnectionError&) = default;

    private:
        Case case_;
    };

    // The located Pelloray copy is not signed as Pelloray: nothing is opened or launched.
    class UnverifiedCopyError : public std::exception {
    public:
        const char* what() const noexcept override;
    };

    // The counts of the outcomes of one visibility request.
    struct VisibilitySummary {
        std::int64_t applied = 0;
        std::int64_t notFound = 0;
        std::int64_t disabled = 0;
        std::int64_t unavailable = 0;
        std::int64_t rejected = 0;

        VisibilitySummary() = default;
        explicit VisibilitySummary(const std::vector<wyrlo::DockVisibilityOutcome>& outcomes);
        std::int64_t total() const { return applied + notFound + disabled + unavailable + rejected; }
        // "applied=2 notFound=0 disabled=0 unavailable=1 rejected=0".
        std::string logText() const;
        // "Applied 1 of 3 dock changes. Not applied: 1 temporarily unavailable, 1 no longer exists."
        std::string message() const;
        friend bool operator==(const VisibilitySummary&, const VisibilitySummary&) = default;
    };

    // What a consent connect flow carries from its start to its end.
    struct ConnectFlowRequest {
        platform::Uuid pairingGeneration;
        std::string providerBundleID;
        std::string teamID;
        std::set<std::string> scopes;
        std::optional<platform::Uuid> replacesID;
        std::optional<platform::Uuid> offerID;
        platform::Url applicationURL;
    };

    struct Dependencies {
        // The saved grants; a CredentialStore of "com.ovrin.Tarnwick.wyrlo.consumer" when absent.
        std::shared_ptr<wyrlo::IntegrationStore> store;
        // TarnwickIntegration::shared() when absent.
        std::shared_ptr<TarnwickIntegration> integration;
        platform::MainQueue* mainQueue = nullptr;     // MainQueue::shared()
        std::shared_ptr<platform::Clock> clock;        // Clock::shared(); times every wait
        std::shared_ptr<PellorayWorkspace> workspace;  // PellorayWorkspace::system()
        std::shared_ptr<PellorayWyrloSettings> settings; // PellorayWyrloSettings::application()
        // The port of a grant's server; the service's EndpointResolver when absent.
        std::function<asio::awaitable<std::uint16_t>(platform::Uuid credentialID, platform::Url applicationURL,
                                                      std::string consumerBundleID)>
            resolveEndpoint;
        // Opens "connect" URLs with Pelloray for the service's own resolver (the workspace's open
        // when absent).
        wyrlo::EndpointResolver::Opener endpointOpener;
        // The transport of a session; WyrloClient::create with the clock when absent.
        std::function<std::shared_ptr<wyrlo::WyrloClient>(std::uint16_t port, const wyrlo::PairingCredential&)> makeClient;
        std::string bundleID;    // the main bundle's, else "com.ovrin.Tarnwick"
        std::string makerTeamID; // the build's team identifier
        // A live session with nothing sent for this long reads the snapshot, so that Pelloray's
        // servers never drop it as silent.
        double keepAliveSeconds = 240;
        // Asks Pelloray for a grant with its user's consent (application URL, expected identity,
        // our bundle identifier, scopes, grant to replace, offer id); the service's
        // IntegrationConnection when absent.
        std::function<asio::awaitable<wyrlo::PairingRecord>(platform::Url, wyrlo::AppIdentity, std::string,
                                                             std::set<std::string>, std::optional<platform::Uuid>,
                                                             std::optional<platform::Uuid>)>
            requestGrant;
    };

    // ---- Constants ---------------------------------------------------------------------------
    static constexpr std::size_t kMaxQueuedMessages = 4;
    static constexpr std::size_t kMaxHandledOffers = 32;
    static constexpr double kRefreshThrottleSeconds = 2.0;
    static constexpr double kSnapshotTimeoutSeconds = 10;
    static constexpr double kKeepAliveSeconds = 240;
    static constexpr std::size_t kMaxVisibilityChanges = 64;
    static constexpr double kVisibilityTimeoutSeconds = 20;
    // A session that ends by itself is opened again after 1 s, then after twice the last wait up
    // to 60 s; a session that lasted 60 s starts over at 1 s. Ten failed openings in a row, or one
    // that only the user can mend (access refused, an unverified copy), end the attempts.
    static constexpr double kFirstReconnectSeconds = 1;
    static constexpr double kLongestReconnectSeconds = 60;
    static constexpr int kMostFailedReconnects = 10;

    // ---- Creation ----------------------------------------------------------------------------
    // The process's service, made on first use with the default dependencies.
    static std::shared_ptr<PellorayWyrloService> shared();
    static void setShared(std::shared_ptr<PellorayWyrloService> service);
    static std::shared_ptr<PellorayWyrloService> create(Dependencies dependencies);
    static std::shared_ptr<PellorayWyrloService> create();
    ~PellorayWyrloService() override;

    // ---- Static tables -----------------------------------------------------------------------
    // Bundle identifier -> the identity Pelloray must be signed as (the maker's team).
    static const std::map<std::string, wyrlo::AppIdentity>& expectedSigners();
    // The read, control and observe scopes of the docks contract.
    static const std::set<std::string>& supportedScopes();

    // ---- Texts and deciding functions (pure, main thread) --------------------------------------
    static std::string message(std::exception_ptr error);
    template<class E>
    static std::string message(const E& error)
    {
        return message(std::make_exception_ptr(error));
    }
    static std::string availabilityMessage(wyrlo::IntegrationDiscovery::Availability availability,
                                           std::string_view bundleID);
    static std::string connectionErrorText(std::exception_ptr error);
    // "Pelloray 5", "Pelloray 4" or "Pelloray".
    static std::string displayName(std::string_view bundleID);

    static std::vector<wyrlo::DockVisibilityOutcome> matchVisibilityOutcomes(
        const std::vector<wyrlo::DockVisibilityChange>& changes, const std::vector<wyrlo::DockVisibilityOutcome>& outcomes);
    static std::vector<std::size_t> resendIndices(const std::vector<wyrlo::DockVisibilityChange>& changes,
                                                  const std::vector<wyrlo::DockVisibilityOutcome>& outcomes);
    static void mergeResentOutcomes(std::vector<wyrlo::DockVisibilityOutcome>& into,
                                    const std::vector<std::size_t>& indices,
                                    const std::vector<wyrlo::DockVisibilityChange>& changes,
                                    const std::vector<wyrlo::DockVisibilityOutcome>& outcomes);
    static std::optional<std::string> choosePreferredProvider(const std::optional<std::string>& preferred,
                                                              const std::set<std::string>& running,
                                                              const std::set<std::string>& saved);
    static bool isAcceptableOffer(std::string_view bundleID, std::string_view teamID, const std::set<std::string>& scopes);
    // The bundle identifier of the application a workspace launch or terminate notification names.
    static std::optional<std::string> bundleIdentifier(const platform::Notification& notification);

    // The framework's record of one dock of a snapshot.
    static PellorayInfo dockInfo(const wyrlo::PelloraySummary& dock);
    static PellorayProviderVersion providerVersion(const wyrlo::PelloraysSnapshot& snapshot);
    // "connected", "failed", ...
    static std::string_view stateName(StateKind kind);

    // ---- Life (main thread) ------------------------------------------------------------------
    asio::awaitable<void> start();
    asio::awaitable<void> stop();
    // The shell's forms: `done` runs on the main queue once the operation has ended.
    void start(std::function<void()> done);
    void stop(std::function<void()> done);

    // ---- Routing (PellorayWyrloRouting) --------------------------------------------------------
    bool stopping() const override { return stopping_; }
    void handleAuthenticatedMessage(const tarnwick::AuthenticatedAppMessage& message) override;
    tarnwick::EndpointResolver* resolver() override;
    void handleAuthenticatedMessage(const wyrlo::AuthenticatedAppMessage& message);
    wyrlo::EndpointResolver& endpointResolver() { return resolver_; }

    // ---- Framework bridge (PellorayWyrloBridging) -----------------------------------------------
    void refreshInventory() override { reconcileConnection(); }
    void apply(const std::vector<std::string>& visibleDockIds, const std::vector<std::string>& hiddenDockIds,
               const std::string& source) override;
    void showDock(const std::string& id) override;
    void hideDock(const std::string& id) override;
    void toggleDock(const std::string& id) override;

    // ---- Saved access and lifecycle ------------------------------------------------------------
    asio::awaitable<void> reloadSavedAccess();
    void refreshInstallations();
    void cancelConnect();
    asio::awaitable<void> closeConnection();
    void beginConnectFlow(platform::Url applicationURL, std::string providerBundleID, std::string teamID,
                          std::set<std::string> scopes, std::optional<platform::Uuid> replacesID,
                          std::optional<platform::Uuid> offerID);
    void reconcileConnection();
    std::optional<std::string> resolvePreferredProvider() const;
    bool automationStillValid(std::uint64_t revision, const std::optional<std::string>& bundleID) const;
    void reconcileTransportSettings();
    void disableWyrloWhenNoAccess();
    void installWorkspaceObservers();

    // ---- Session with saved access (PellorayWyrloSession.cpp) ----------------------------------------
    asio::awaitable<void> connectSaved(std::string bundleID, std::optional<platform::Url> applicationURL = std::nullopt);
    asio::awaitable<void> runSavedAccessSession(wyrlo::PairingRecord record, std::string bundleID,
                                                std::optional<platform::Url> applicationURL);
    // The steps of an opening of session generation `g`; `transport` is the one it made, if any.
    asio::awaitable<void> openSession(const wyrlo::PairingRecord& record, const std::string& bundleID,
                                      const std::optional<platform::Url>& applicationURL, std::uint64_t g,
                                      std::shared_ptr<wyrlo::WyrloClient>& transport);
    asio::awaitable<void> closeSession();
    void clearConnectTask(const std::optional<platform::Uuid>& id);
    asio::awaitable<void> useProvider(std::string bundleID);
    asio::awaitable<void> disconnect();

    // ---- Dock inventory (PellorayWyrloInventory.cpp) ------------------------------------------
    // Reads the live session's snapshot and applies it.
    asio::awaitable<void> readSnapshot();
    void applySnapshot(const wyrlo::PelloraysSnapshot& snapshot, std::uint64_t generation);
    static asio::awaitable<void> followEvents(std::weak_ptr<PellorayWyrloService> service,
                                              std::shared_ptr<wyrlo::WyrloClient> transport,
                                              wyrlo::PellorayDocksClient client, bool observe, std::uint64_t generation);
    void sessionEnded(std::uint64_t generation, std::exception_ptr error);

    // ---- Dock visibility commands (PellorayWyrloVisibility.cpp) -----------------------------------
    void sendVisibility(std::vector<wyrlo::DockVisibilityChange> changes, std::string source);
    void sendDockAction(const std::string& id, wyrlo::DockVisibilityAction action, std::string source);
    bool canAutomate(std::uint64_t revision) const;
    asio::awaitable<void> deliverVisibility(std::vector<wyrlo::DockVisibilityChange> changes, std::string source,
                                            std::string bundleID, std::uint64_t revision);

    // ---- Consent flow and forgetting (PellorayWyrloConnect.cpp) ------------------------------------
    void connect(std::string providerBundleID, std::set<std::string> scopes);
    static asio::awaitable<void> runConnectFlow(std::weak_ptr<PellorayWyrloService> service, ConnectFlowRequest request);
    asio::awaitable<void> connectFlowSteps(const ConnectFlowRequest& request);
    asio::awaitable<void> saveGrant(const ConnectFlowRequest& request, const wyrlo::PairingRecord& grant);
    void finishConnectFlow(const platform::Uuid& pairingGeneration);
    asio::awaitable<void> forgetConnection(std::string bundleID);

    // ---- Published state (main thread) -----------------------------------------------------------
    const std::map<std::string, wyrlo::PairingRecord>& records() const { return records_; }
    const ConnectionState& state() const { return state_; }
    const std::optional<std::string>& activeProviderBundleID() const { return activeProviderBundleID_; }
    const std::optional<wyrlo::PelloraysSnapshot>& snapshot() const { return snapshot_; }
    const std::string& statusMessage() const { return statusMessage_; }
    const std::optional<std::string>& storageError() const { return storageError_; }
    bool busy() const { return busy_; }
    bool started() const { return started_; }
    bool pairingInProgress() const { return pairingInProgress_; }
    const std::map<std::string, wyrlo::IntegrationDiscovery::Installation>& installations() const { return installations_; }
    const std::optional<std::string>& pairingTargetBundleID() const { return pairingTargetBundleID_; }
    const std::optional<std::string>& lastConnectionTargetBundleID() const { return lastConnectionTargetBundleID_; }
    const std::optional<CommandFeedback>& lastCommandFeedback() const { return lastCommandFeedback_; }
    ConnectPhase connectPhase() const { return connectPhase_; }

    // The connection as the card shows it: whether a session is live, its provider and generation.
    bool isConnected() const { return state_.kind() == StateKind::connected && client_.has_value(); }
    const std::optional<std::string>& sessionBundleID() const { return sessionBundleID_; }
    std::optional<PellorayProviderVersion> sessionVersion() const { return sessionVersion_; }
    std::uint64_t generation() const { return generation_; }
    const AutomationGate& automationGate() const { return automationGate_; }
    bool ready() const { return ready_; }
    const std::string& bundleID() const { return deps_.bundleID; }

    // Observers hear, on the main thread, after any published property changed; the
    // notification's name is kChangedNotification.
    static constexpr const char* kChangedNotification = "PellorayWyrloService.didChange";
    platform::NotificationCenter& changes() { return changes_; }

    // Test seams.
    bool hasConnectTask() const { return connectTask_ != nullptr; }
    bool hasConnectFlowTask() const { return connectFlowTask_ != nullptr; }
    std::size_t queuedMessageCount() const { return queuedMessages_.size(); }
    const std::vector<platform::Uuid>& handledOffers() const { return handledOffers_; }
    bool reconnectScheduled() const
    {
        return reconnectTimer_ && !reconnectTimer_.isCancelled() && !reconnectTimer_.isFinished();
    }

private:
    explicit PellorayWyrloService(Dependencies dependencies);

    // One task on the main queue with its cancellation and its result, which any number of
    // callers may await.
    struct Task;
    static std::shared_ptr<Task> spawn(platform::MainQueue& queue, asio::awaitable<void> work);
    static asio::awaitable<void> awaitTask(std::shared_ptr<Task> task);
    // Calls `done` on the queue once `task` has ended, however it ended.
    void whenEnded(std::shared_ptr<Task> task, std::function<void()> done);

    platform::MainQueue& queue() const { return *deps_.mainQueue; }
    void changed();
    // The text of a failure in a log line: what() of a std::exception, else "unknown error".
    static std::string exceptionText(const std::exception_ptr& error);
    // A failure that ends nothing, logged with its text (a cancellation is no failure).
    void logIgnored(platform::LogFormat<1> format, const std::exception_ptr& error) const;
    void reportNoSession();
    void setState(ConnectionState state);
    void setStatus(std::string text);
    void startAutomaticTask(std::uint64_t revision, std::optional<std::string> bundleID, std::uint64_t generation,
                            bool refresh);
    void scheduleKeepAlive(std::uint64_t generation);
    // After a session's end by the connection's side, or a failed opening that followed one.
    void scheduleReconnect(std::string bundleID);
    bool reconnectStillWanted(std::uint64_t generation, std::uint64_t revision, const std::string& bundleID) const;
    void noteSent();
    void handleLaunch(const platform::Notification& notification);
    void handleTerminate(const platform::Notification& notification);
    bool hasGrant(const std::optional<std::string>& bundleID) const;
    void stateAfterClose();
    asio::awaitable<void> closeTransport(std::shared_ptr<wyrlo::WyrloClient> transport);
    void pauseAutomation();
    void resumeAutomation();

    class ResolverAdapter;

    Dependencies deps_;
    platform::Logger logger_{"com.ovrin.tarnwick", "WyrloPelloray"};
    platform::NotificationCenter changes_;

    // Published.
    std::map<std::string, wyrlo::PairingRecord> records_;
    ConnectionState state_{StateKind::notPaired};
    std::optional<std::string> activeProviderBundleID_;
    std::optional<wyrlo::PelloraysSnapshot> snapshot_;
    std::string statusMessage_ = "Not started.";
    std::optional<std::string> storageError_;
    bool busy_ = false;
    bool started_ = false;
    bool pairingInProgress_ = false;
    std::map<std::string, wyrlo::IntegrationDiscovery::Installation> installations_;
    std::optional<std::string> pairingTargetBundleID_;
    std::optional<std::string> lastConnectionTargetBundleID_;
    std::optional<CommandFeedback> lastCommandFeedback_;
    ConnectPhase connectPhase_ = ConnectPhase::idle;

    // Private.
    wyrlo::EndpointResolver resolver_;
    std::unique_ptr<ResolverAdapter> resolverAdapter_;
    wyrlo::IntegrationConnection connection_;
    std::vector<wyrlo::AuthenticatedAppMessage> queuedMessages_;
    std::vector<platform::Uuid> handledOffers_;
    AutomationGate automationGate_;
    bool ready_ = false;
    bool stopping_ = false;
    std::optional<wyrlo::PellorayDocksClient> client_;
    std::optional<std::string> sessionBundleID_;
    std::optional<PellorayProviderVersion> sessionVersion_;
    std::shared_ptr<Task> eventTask_;
    std::shared_ptr<Task> connectTask_;
    std::optional<platform::Uuid> connectTaskID_;
    std::optional<std::string> connectTaskBundleID_;
    std::shared_ptr<Task> connectFlowTask_;
    platform::Uuid pairingGeneration_ = platform::Uuid::generate();
    std::uint64_t generation_ = 0;
    std::uint64_t sendSerial_ = 0;
    std::optional<platform::Clock::TimePoint> lastNetworkRefresh_; // none = the distant past
    std::vector<platform::ObserverToken> observers_;
    // The keep-alive: when the live session last sent anything, and its pending timer.
    platform::Clock::TimePoint lastSent_{};
    platform::DelayedWork keepAliveTimer_;
    // Re-establishing an ended session: the pending attempt, the wait before the next one, the
    // failed openings in a row, and when the live session opened.
    platform::DelayedWork reconnectTimer_;
    double reconnectDelay_ = kFirstReconnectSeconds;
    int failedReconnects_ = 0;
    platform::Clock::TimePoint sessionOpenedAt_{};
    std::vector<std::shared_ptr<Task>> automaticTasks_;
    // What the diagnostics line last said, so each change is logged once.
    std::optional<std::pair<ConnectionState, std::string>> loggedState_;
};

} // namespace tarnwick
