/*
 * Creates the shared WyrloIntegrationService with the consent window as its way of asking the
 * user, and gives the shell an adapter through which it starts and stops that service. The
 * completion callbacks travel through the adapter to the service.
 */
#include "app/provider/views/PresetProviderWiring.h"

#include "app/provider/WyrloIntegrationService.h"
#include "app/provider/views/WyrloConsentWindowController.h"

namespace tarnwick {

namespace {

class PresetProviderService final : public WyrloService {
public:
    explicit PresetProviderService(std::shared_ptr<WyrloIntegrationService> service) : service_(std::move(service)) {}
    void start(std::function<void()> done) override { service_->start(std::move(done)); }
    void stop(std::shared_ptr<CancellationFlag>, std::function<void()> done) override { service_->stop(std::move(done)); }

private:
    std::shared_ptr<WyrloIntegrationService> service_;
};

} // namespace

void installPresetProvider(ShellServices& services)
{
    // The shared slot keeps the service for the whole run (and past it).
    static const bool made = [] {
        // A static initializer runs once per process, so a second install creates no second
        // service and only wraps the existing one in a new adapter. The consent window has to be
        // set before create() takes the dependencies.
        WyrloIntegrationService::Dependencies deps;
        deps.consent = &WyrloConsentWindowController::shared();
        WyrloIntegrationService::setShared(WyrloIntegrationService::create(std::move(deps)));
        return true;
    }();
    (void)made;
    services.presetProvider = std::make_shared<PresetProviderService>(WyrloIntegrationService::shared());
}

} // namespace tarnwick
