/*
 * Forwards each call to the held TarnwickIntegration, directly or through the main queue, where
 * the posted closure keeps its own shared pointer so the integration outlives this object if need
 * be.
 */
#include "app/pelloray/PellorayServices.h"

#include "app/apply/DockApplyEngine.h"
#include "app/appsettings/AppSettings.h"
#include "platform/dispatch/MainQueue.h"

namespace tarnwick {

PellorayServices::PellorayServices(std::shared_ptr<TarnwickIntegration> integration)
    : integration_(integration ? std::move(integration) : TarnwickIntegration::shared())
{
}

void PellorayServices::apply(const PellorayConfiguration& configuration, const std::string& source)
{
    integration_->apply(configuration, source);
}

void PellorayServices::stopPeriodicRefresh()
{
    // The settings may change on any thread; the timer belongs to the main thread.
    platform::MainQueue::shared().post([integration = integration_] { integration->stopPeriodicRefresh(); });
}

// On the main thread the new transport is handed over before the return; from another thread it
// follows once the queue runs.
void PellorayServices::setTransport(PellorayTransport transport)
{
    if (platform::MainQueue::isMainThread())
        integration_->setTransport(transport);
    else
        platform::MainQueue::shared().post([integration = integration_, transport] { integration->setTransport(transport); });
}

} // namespace tarnwick
