// Obtaining a grant with the user's consent, and forgetting one. Until they are built the Connect
// action does nothing and a flow that begins ends at once.
#include "app/pelloray/PellorayWyrloService.h"

namespace tarnwick {

void PellorayWyrloService::connect(std::string providerBundleID, std::set<std::string> scopes)
{
    (void)providerBundleID;
    (void)scopes;
}

asio::awaitable<void> PellorayWyrloService::runConnectFlow(std::weak_ptr<PellorayWyrloService> service,
                                                           ConnectFlowRequest request)
{
    if (auto self = service.lock())
        self->finishConnectFlow(request.pairingGeneration);
    co_return;
}

void PellorayWyrloService::finishConnectFlow(const platform::Uuid& pairingGeneration)
{
    if (pairingGeneration != pairingGeneration_)
        return;
    connectFlowTask_.reset();
    pairingInProgress_ = false;
    pairingTargetBundleID_.reset();
    connectPhase_ = ConnectPhase::idle;
    changed();
}

asio::awaitable<void> PellorayWyrloService::forgetConnection(std::string bundleID)
{
    (void)bundleID;
    co_return;
}

} // namespace tarnwick
