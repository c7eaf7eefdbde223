#pragma once
// The provider side of the presets contract: other applications of the maker that hold a saved
// grant (Mivorel above all) read the presets, switch to one through the apply engine and follow
// changes live over Wyrlo. The service owns the WyrloProvider (one loopback server per grant), the
// provider-role grant store and the routing of provider-scheme URLs, and publishes what the Wyrlo
// Integrations page and the consent window show. Its parts, each in a unit of its own:
// - PresetsContractServer: the contract's requests and events;
// - SavedAccess: revoking and reloading grants, and the connection offered to Mivorel;
// - ConnectionApproval: the host of consented connections and the approval of each request.
//
// Everything here lives on the main thread. Work on the Wyrlo library's actors is started with
// spawnToMain and its result comes back on the main queue; every such result re-checks
// `stopping` and the lifecycle generation before it changes anything, since a stop may have run
// meanwhile.
#include "app/ports/WyrloRouting.h"
#include "app/provider/ConnectionApproval.h"
#include "app/provider/PresetsContractServer.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Logger.h"
#include "platform/notify/NotificationCenter.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"
#include "wyrlo/trust/IntegrationConnectionHost.h"
#include "wyrlo/trust/IntegrationDiscovery.h"
#include "wyrlo/trust/IntegrationStore.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

class GrantTurns;

class WyrloIntegrationService final : public WyrloIntegrationRouting,
                                      private ConnectionApproval::Owner,
                                      public std::enable_shared_from_this<WyrloIntegrationService> {
public:
    // What the consent window shows about the application that asks for access.
    using ConsentRequest = ConnectionApproval::ConsentRequest;

    // The connection offered to Mivorel and not yet answered.
    struct MivorelOffer {
        platform::Uuid id;
        std::set<std::string> scopes;
        std::optional<platform::Uuid> replacing;
        platform::Clock::TimePoint expiresAt;
    };

    // A verified request for a new grant, the consented-connection host the service drives, the
    // approval that host awaits, and how the host is made (ConnectionApproval's).
    using ConnectionRequest = ConnectionApproval::Request;
    using ConnectionHost = ConnectionApproval::Host;
    using Approval = ConnectionApproval::Approve;
    using ConnectionHostFactory = ConnectionApproval::HostFactory;

    // The window that asks the user (main thread).
    class ConsentPresenter {
    public:
        virtual ~ConsentPresenter() = default;
        virtual void show(const std::shared_ptr<WyrloIntegrationService>& service) = 0;
        virtual void close() = 0;
    };

    // Sends the "integration-offer" message to the consumer application at its location.
    struct OfferMessage {
        std::string providerBundleID;
        wyrlo::AppIdentity consumer;
        platform::Url applicationURL;
        platform::Uuid requestID;
        std::set<std::string> scopes;
        std::optional<platform::Uuid> replacing;
    };
    using OfferSender = std::function<asio::awaitable<void>(OfferMessage)>;

    using ApplyRunner = PresetsContractServer::ApplyRunner;

    // The preset sources, when absent: DockPresetManager::shared() (its fetches and main context),
    // PresetApplyState over the standard defaults, DockManager::secondsSinceLastApply, and
    // DockManager::applyPreset on the thread pool.
    struct Dependencies : PresetsContractServer::PresetSources {
        // The grants; a CredentialStore of "com.ovrin.Tarnwick.wyrlo.provider" when absent.
        std::shared_ptr<wyrlo::IntegrationStore> store;
        // EndpointResolver's provider end when absent.
        std::function<void(const std::string& url, const platform::Uuid& grantID, std::uint16_t port)>
            answerEndpointRequest;
        // IntegrationConnectionHost when absent.
        ConnectionHostFactory makeConnectionHost;
        // IntegrationDiscovery::findInstallation for Mivorel when absent.
        std::function<wyrlo::IntegrationDiscovery::Installation()> findMivorel;
        // Calls its argument, from any thread, once findMivorel can answer without reading the
        // application folders: the workspace's index when findMivorel is absent, at once otherwise.
        std::function<void(std::function<void()>)> whenInstallationsReadable;
        // sendIntegrationOffer when absent.
        OfferSender sendOffer;
        ConsentPresenter* consent = nullptr;
        platform::NotificationCenter* notificationCenter = nullptr; // the default centre
        platform::MainQueue* mainQueue = nullptr;                   // the shared queue
        // The clock of the debounce and the offer's life (Clock::shared() when absent).
        std::shared_ptr<platform::Clock> clock;
        // Passed to the provider's servers.
        double handlerTimeout = wyrlo::WyrloProvider::defaultHandlerTimeout;
        std::shared_ptr<platform::Clock> providerClock;
        std::string bundleID;     // the main bundle's, else "com.ovrin.Tarnwick"
        std::string makerTeamID;  // the build's team identifier
    };

    static constexpr std::size_t kMaxQueued = 4;
    static constexpr std::size_t kMaxGrants = ConnectionApproval::kMaxGrants;
    static constexpr double kOfferLifetimeSeconds = 30.0;

    // The process's service, made on first use with the default dependencies.
    static std::shared_ptr<WyrloIntegrationService> shared();
    static std::shared_ptr<WyrloIntegrationService> create(Dependencies dependencies);
    // The application installs its configured service here at start-up.
    static void setShared(std::shared_ptr<WyrloIntegrationService> service);
    ~WyrloIntegrationService() override;

    // ---- Life -----------------------------------------------------------------------------
    // Once; `done` runs on the main queue when the start has ended (success or failure).
    void start(std::function<void()> done = {});
    // Ends everything; the service never starts again. `done` runs on the main queue.
    void stop(std::function<void()> done = {});

    // ---- Routing (WyrloIntegrationRouting) ------------------------------------------------
    bool stopping() const override { return stopping_; }
    bool ready() const override { return ready_; }
    tarnwick::IntegrationConnectionHost* connectionHost() override;
    void handleURL(const std::string& url) override;
    void handleAuthenticatedMessage(const wyrlo::AuthenticatedAppMessage& message);

    void refreshIntegrations(std::function<void()> done = {}) override;

    // ---- Presets contract (PresetsContractServer) ------------------------------------------
    // The handler's body (main thread): the answer, or a WyrloError / decoding failure.
    wyrlo::JSONValue handleRequest(const wyrlo::JSONValue& payload, const std::string& action);
    wyrlo::TarnwickPresetsSnapshot presetsSnapshot();

    // ---- Saved access and Mivorel (SavedAccess) --------------------------------------------
    void revokeAccess(const platform::Uuid& id);
    void reloadSavedAccess();
    void refreshMivorelAvailability();
    void connectMivorel(bool allowApply, bool allowObserve, std::optional<platform::Uuid> replacing = std::nullopt);
    void cancelMivorelConnection() override;
    // The status line as the views set it themselves ("Connection cancelled.").
    void setStatus(std::string text);

    // ---- Connection approval (ConnectionApproval) ------------------------------------------
    // Main thread; `done` runs once on the main thread with the record or the failure.
    void approveConnection(const ConnectionRequest& request,
                           std::function<void(std::exception_ptr, std::optional<wyrlo::PairingRecord>)> done);
    void answerConsent(bool allowed);
    static std::string scopeDescription(const std::string& scope);
    // The label a new grant gets: control characters out, trimmed, cut to 120 bytes, "App
    // connection" when empty, numbered " 2", " 3"... past the labels in use.
    static std::string uniqueLabel(const std::string& base, const std::vector<std::optional<std::string>>& taken);

    // ---- Published state (main thread) ----------------------------------------------------
    const std::vector<wyrlo::IntegrationStatus>& integrations() const override { return integrations_; }
    const std::string& status() const { return status_; }
    const std::optional<std::string>& startupError() const { return startupError_; }
    bool started() const { return started_; }
    bool busy() const { return busy_; }
    bool approvalPending() const;
    const std::optional<ConsentRequest>& consentRequest() const;
    std::int64_t callCount() const { return contract_->callCount(); }
    wyrlo::IntegrationDiscovery::Availability mivorelAvailability() const;
    bool mivorelConnectionPending() const override;
    const std::set<platform::Uuid>& mivorelGrantIDs() const { return mivorelGrantIDs_; }
    const std::optional<MivorelOffer>& pendingOffer() const;
    const std::map<platform::Uuid, std::uint16_t>& endpoints() const { return endpoints_; }
    std::int64_t revision() const { return contract_->revision(); }
    // Blocks until the presets event asked for so far is read; it is sent from the main queue.
    void waitForPresetsPublication() { contract_->waitForPublication(); }
    bool applyInProgress() const { return contract_->applyInProgress(); }
    const platform::Uuid& sessionID() const { return contract_->sessionID(); }
    const std::shared_ptr<wyrlo::WyrloProvider>& provider() const override { return provider_; }
    const std::string& bundleID() const override { return deps_.bundleID; }
    const std::string& makerTeamID() const override { return deps_.makerTeamID; }

    // Called on the main thread after any published property changed.
    platform::ObserverToken observeChanges(std::function<void()> callback);

    // The text of an error in a status line.
    static std::string errorText(std::exception_ptr error);

    static constexpr auto& readScope = ConnectionApproval::readScope;
    static constexpr auto& applyScope = ConnectionApproval::applyScope;
    static constexpr auto& observeScope = ConnectionApproval::observeScope;
    static constexpr const char* kChangedNotification = "WyrloIntegrationService.didChange";

private:
    explicit WyrloIntegrationService(Dependencies dependencies);

    // The parts: SavedAccess and RoutingHost nested, so that they reach the state they share with
    // the service (status line, busy flag, provider, lifecycle generation); ConnectionApproval
    // through its Owner interface.
    class SavedAccess;
    class RoutingHost;

    platform::MainQueue& mainQueue() const override { return *deps_.mainQueue; }
    void changed() override;
    void becomeReady(std::function<void()> done);
    void becomeReadyNow(std::function<void()> done);
    bool isMivorel(const wyrlo::AppIdentity& identity) const;
    bool lifecycleChanged(const platform::Uuid& remembered) const override
    {
        return stopping_ || remembered != lifecycleGeneration_;
    }

    // ConnectionApproval::Owner
    std::weak_ptr<ConnectionApproval::Owner> weakOwner() override;
    ConnectionApproval& approval() override { return *approval_; }
    bool acceptsRequests() const override;
    const platform::Uuid& lifecycleGeneration() const override { return lifecycleGeneration_; }
    void setBusy(bool busy) override { busy_ = busy; }
    void noteStatus(std::string text) override { status_ = std::move(text); }
    void noteStartupError(std::string text) override { startupError_ = std::move(text); }
    std::shared_ptr<wyrlo::IntegrationStore> grantStore() const override { return deps_.store; }
    const ConnectionHostFactory& hostFactory() const override { return deps_.makeConnectionHost; }
    void showConsent() override;
    void closeConsent() override;
    std::optional<platform::Uuid> takeMivorelOffer(const ConnectionRequest& request) override;
    bool isCurrentMivorelOffer(const platform::Uuid& generation) const override;

    Dependencies deps_;
    // The main thread's share between the grants' calls.
    std::shared_ptr<GrantTurns> turns_;
    platform::Logger logger_{"com.ovrin.tarnwick", "Wyrlo"};

    std::vector<wyrlo::IntegrationStatus> integrations_;
    std::string status_ = "Not started.";
    std::optional<std::string> startupError_;
    bool started_ = false;
    bool busy_ = false;
    bool ready_ = false;
    bool stopping_ = false;
    std::set<platform::Uuid> mivorelGrantIDs_;
    platform::Uuid lifecycleGeneration_ = platform::Uuid::generate();
    std::shared_ptr<wyrlo::WyrloProvider> provider_;
    std::map<platform::Uuid, std::uint16_t> endpoints_;
    std::vector<std::string> queuedURLs_;
    platform::NotificationCenter changes_;

    std::shared_ptr<PresetsContractServer> contract_;
    std::unique_ptr<SavedAccess> savedAccess_;
    std::unique_ptr<ConnectionApproval> approval_;
    std::unique_ptr<RoutingHost> routingHost_;
};

} // namespace tarnwick
