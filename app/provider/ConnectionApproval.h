#pragma once
// The service's part that lets a new application in: it owns the host of consented connections,
// answers each verified request (Mivorel's at once, any other after the consent window), saves
// the grant through the provider, and takes a grant back when its requester never got it. Main
// thread, except withdrawGrant; a member of WyrloIntegrationService.
#include "app/provider/WyrloIntegrationService.h"

namespace tarnwick {

class WyrloIntegrationService::ConnectionApproval {
public:
    using Finish = std::function<void(std::exception_ptr, std::optional<wyrlo::PairingRecord>)>;

    explicit ConnectionApproval(WyrloIntegrationService& service) : service_(service) {}
    ConnectionApproval(const ConnectionApproval&) = delete;
    ConnectionApproval& operator=(const ConnectionApproval&) = delete;

    // IntegrationConnectionHost on `queue`, for the dependencies left out.
    static ConnectionHostFactory libraryHostFactory(platform::MainQueue& queue);

    // Makes the host once the provider runs (not while stopping, nor when there is one).
    void configureHost();
    ConnectionHost* host() const { return host_.get(); }
    // The host, which the caller stops; none remains.
    std::shared_ptr<ConnectionHost> takeHost() { return std::exchange(host_, nullptr); }

    void approveConnection(const ConnectionRequest& request, Finish done);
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
    static asio::awaitable<wyrlo::ProvidedRecord> approveOnMain(std::weak_ptr<WyrloIntegrationService> weak,
                                                                platform::MainQueue* queue,
                                                                std::shared_ptr<wyrlo::WyrloProvider> provider,
                                                                std::shared_ptr<wyrlo::IntegrationStore> store,
                                                                ConnectionRequest request);
    // The request checked against the saved grants; then Mivorel's is granted, any other asked.
    void decide(const ConnectionRequest& request, const std::vector<wyrlo::PairingRecord>& records,
                const platform::Uuid& generation, const std::shared_ptr<std::optional<platform::Uuid>>& takenOffer,
                const Finish& finish);
    void askConsent(const ConnectionRequest& request, std::string label, const platform::Uuid& generation,
                    const Finish& finish);
    void grantApproved(const ConnectionRequest& request, std::string label, bool mivorel, platform::Uuid generation,
                       Finish finish);
    void finishApproval(std::optional<platform::Uuid> offerGeneration);

    WyrloIntegrationService& service_;
    std::shared_ptr<ConnectionHost> host_;
    std::function<void(bool)> answer_;
    bool pending_ = false;
    std::optional<ConsentRequest> consentRequest_;
};

} // namespace tarnwick
