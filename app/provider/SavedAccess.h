#pragma once
// The service's part that changes saved access from the settings: revoking a grant, reloading
// every grant from the store, and the connection offered to Mivorel (the "integration-offer"
// message, the scopes the user chose, the offer's life). Main thread; a member of
// WyrloIntegrationService, whose shared state (status line, busy flag, provider) it updates.
#include "app/provider/WyrloIntegrationService.h"
#include "platform/dispatch/DelayedWork.h"
#include "wyrlo/transport/WyrloRuntime.h"

namespace tarnwick {

class WyrloIntegrationService::SavedAccess {
public:
    explicit SavedAccess(WyrloIntegrationService& service) : service_(service) {}
    ~SavedAccess();
    SavedAccess(const SavedAccess&) = delete;
    SavedAccess& operator=(const SavedAccess&) = delete;

    // sendIntegrationOffer, for the dependencies left out.
    static OfferSender libraryOfferSender();

    void revokeAccess(const platform::Uuid& id);
    void reloadSavedAccess();
    // Ends the running operation's wait (the service stops).
    void cancelOperation() { operationWork_.cancel(); }

    void refreshMivorelAvailability();
    void connectMivorel(bool allowApply, bool allowObserve, std::optional<platform::Uuid> replacing);
    void cancelMivorelConnection();
    // The pending offer's generation when `request` answers it, which takes the offer;
    // nothing when it does not.
    std::optional<platform::Uuid> takeOffer(const ConnectionRequest& request);
    bool isCurrentOffer(const platform::Uuid& generation) const { return generation == offerGeneration_; }

    wyrlo::IntegrationDiscovery::Availability mivorelAvailability() const { return mivorelAvailability_; }
    bool mivorelConnectionPending() const { return mivorelConnectionPending_; }
    const std::optional<MivorelOffer>& pendingOffer() const { return pendingOffer_; }

private:
    using OperationBody = std::function<void(std::function<void(std::exception_ptr)> finished)>;
    // One operation on the provider at a time, the service busy meanwhile, and none while a
    // connection is being approved or offered; its failure becomes the status line.
    void runOperation(OperationBody body);
    void restoreProvider(std::function<void(std::exception_ptr)> finished);
    void offerEnded(const platform::Uuid& generation, std::string status);

    WyrloIntegrationService& service_;
    wyrlo::SpawnedWork operationWork_;

    wyrlo::IntegrationDiscovery::Availability mivorelAvailability_ = wyrlo::IntegrationDiscovery::Availability::notInstalled;
    bool mivorelConnectionPending_ = false;
    std::optional<platform::Url> mivorelApplicationURL_;
    wyrlo::SpawnedWork offerTask_;
    platform::DelayedWork offerExpiry_;
    platform::Uuid offerGeneration_ = platform::Uuid::generate();
    std::optional<MivorelOffer> pendingOffer_;
};

} // namespace tarnwick
