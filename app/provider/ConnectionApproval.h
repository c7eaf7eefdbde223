#pragma once
// The provider's part that lets a new application in: it owns the host of consented
// connections, answers each verified request (Mivorel's at once, any other after the consent
// window), saves the grant through the provider, and takes a grant back when its requester never
// got it. Main thread, except withdrawGrant. It reaches the service that owns it only through
// Owner, so it depends on the service's interface, never on the service.
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/trust/IntegrationConnectionHost.h"
#include "wyrlo/trust/IntegrationStore.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

class ConnectionApproval {
public:
    static constexpr std::size_t kMaxGrants = 16;
    static constexpr char readScope[] = "tarnwick.presets.read";
    static constexpr char applyScope[] = "tarnwick.presets.apply";
    static constexpr char observeScope[] = "tarnwick.presets.observe";

    // What the consent window shows about the application that asks for access.
    struct ConsentRequest {
        platform::Uuid id;
        std::string label;
        std::set<std::string> scopes;
        bool isReplacement = false;
        std::optional<std::string> verifiedBundleID;
        std::optional<std::string> verifiedTeamID;
        // The application Tarnwick knows under this identifier ("Mivorel"), when another team
        // signed the one asking: the window warns that it is not that application.
        std::optional<std::string> impersonatedApp;
        friend bool operator==(const ConsentRequest&, const ConsentRequest&) = default;
    };

    // A verified request for a new grant, as the consented-connection host hands it over.
    using Request = wyrlo::IntegrationConnectionHost::Request;

    // The consented-connection host as the approval drives it (main thread).
    class Host {
    public:
        virtual ~Host() = default;
        virtual void handleIntegrationURL(const wyrlo::AuthenticatedAppMessage& message) = 0;
        // Ends the active sessions and refuses later messages; `done` runs on the main queue.
        virtual void stop(std::function<void()> done) = 0;
    };
    // The approval the host awaits for each request (from any Wyrlo strand): the saved record with
    // the way to take it back when it never reaches the requester.
    using Approve = wyrlo::IntegrationConnectionHost::Approve;
    using HostFactory = std::function<std::shared_ptr<Host>(const std::string& providerBundleID, Approve approval)>;

    using Finish = std::function<void(std::exception_ptr, std::optional<wyrlo::PairingRecord>)>;

    // What the approval needs of the service that owns it (main thread). The service outlives
    // the approval; work that comes back later holds the owner through weakOwner().
    class Owner {
    public:
        virtual std::weak_ptr<Owner> weakOwner() = 0;
        virtual ConnectionApproval& approval() = 0;
        virtual platform::MainQueue& mainQueue() const = 0;

        // Ready for a request: started, restored, not stopping and no other operation running.
        virtual bool acceptsRequests() const = 0;
        virtual bool stopping() const = 0;
        virtual const platform::Uuid& lifecycleGeneration() const = 0;
        // Whether a stop, or a new life, came since `remembered`.
        virtual bool lifecycleChanged(const platform::Uuid& remembered) const = 0;
        virtual void setBusy(bool busy) = 0;
        // The status line and the startup error, set without telling the views: changed() does.
        virtual void noteStatus(std::string text) = 0;
        virtual void noteStartupError(std::string text) = 0;
        virtual void changed() = 0;

        virtual const std::shared_ptr<wyrlo::WyrloProvider>& provider() const = 0;
        virtual std::shared_ptr<wyrlo::IntegrationStore> grantStore() const = 0;
        virtual const HostFactory& hostFactory() const = 0;
        virtual const std::string& bundleID() const = 0;
        virtual const std::string& makerTeamID() const = 0;
        virtual const std::vector<wyrlo::IntegrationStatus>& integrations() const = 0;
        virtual void refreshIntegrations(std::function<void()> done) = 0;
        virtual void showConsent() = 0;
        virtual void closeConsent() = 0;

        // The connection offered to Mivorel.
        virtual bool mivorelConnectionPending() const = 0;
        // The pending offer's generation when `request` answers it, which takes the offer.
        virtual std::optional<platform::Uuid> takeMivorelOffer(const Request& request) = 0;
        virtual bool isCurrentMivorelOffer(const platform::Uuid& generation) const = 0;
        virtual void cancelMivorelConnection() = 0;

    protected:
        ~Owner() = default;
    };

    explicit ConnectionApproval(Owner& owner) : owner_(owner) {}
    ConnectionApproval(const ConnectionApproval&) = delete;
    ConnectionApproval& operator=(const ConnectionApproval&) = delete;

    // IntegrationConnectionHost on `queue`, for the dependencies left out.
    static HostFactory libraryHostFactory(platform::MainQueue& queue);

    // Makes the host once the provider runs (not while stopping, nor when there is one).
    void configureHost();
    Host* host() const { return host_.get(); }
    // The host, which the caller stops; none remains.
    std::shared_ptr<Host> takeHost() { return std::exchange(host_, nullptr); }

    void approveConnection(const Request& request, Finish done);
    void answerConsent(bool allowed);
    // The host stopped waiting for an answer, or the service stops: an open consent counts as "no".
    void abandonPendingConsent();
    // The service stops: the consent's answer is "no" and nothing waits for one any more.
    void stop();

    bool pending() const { return pending_; }
    const std::optional<ConsentRequest>& consentRequest() const { return consentRequest_; }

    // Takes back a grant that never reached its requester, from any strand: the provider revokes
    // it, else the store forgets it. A failure is logged, never thrown.
    static asio::awaitable<void> withdrawGrant(std::shared_ptr<wyrlo::WyrloProvider> provider,
                                               std::shared_ptr<wyrlo::IntegrationStore> store, platform::Uuid grantID);

private:
    // The approval the host awaits, run on the main queue; the service may be gone by then.
    static asio::awaitable<wyrlo::ProvidedRecord> approveOnMain(std::weak_ptr<Owner> weak, platform::MainQueue* queue,
                                                                std::shared_ptr<wyrlo::WyrloProvider> provider,
                                                                std::shared_ptr<wyrlo::IntegrationStore> store,
                                                                Request request);
    // The request checked against the saved grants; then Mivorel's is granted, any other asked.
    void decide(const Request& request, const std::vector<wyrlo::PairingRecord>& records,
                const platform::Uuid& generation, const std::shared_ptr<std::optional<platform::Uuid>>& takenOffer,
                const Finish& finish);
    void askConsent(const Request& request, std::string label, const platform::Uuid& generation, const Finish& finish);
    void grantApproved(const Request& request, std::string label, bool mivorel, platform::Uuid generation,
                       Finish finish);
    void finishApproval(std::optional<platform::Uuid> offerGeneration);

    Owner& owner_;
    std::shared_ptr<Host> host_;
    std::function<void(bool)> answer_;
    bool pending_ = false;
    std::optional<ConsentRequest> consentRequest_;
};

} // namespace tarnwick
