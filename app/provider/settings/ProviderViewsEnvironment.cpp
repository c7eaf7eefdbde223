#include "app/provider/settings/ProviderViewsEnvironment.h"

#include "app/provider/WyrloIntegrationService.h"
#include "wyrlo/contracts/PellorayWyrloContract/PellorayWyrlo.h"

#include <cctype>

namespace tarnwick::provider {

ProviderViewsEnvironment ProviderViewsEnvironment::resolved() const
{
    ProviderViewsEnvironment env = *this;
    if (!env.service)
        env.service = WyrloIntegrationService::shared();
    resolveWorkspaceDefaults(env.workspaceCenter, env.openURL, env.queue);
    return env;
}

// The page names the version-4 copy in the legacy bridge's spelling; the Wyrlo service keys its
// grants and installations by the contract's.
std::string pellorayProviderBundleID(const std::string& bundleID)
{
    auto lower = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const auto& known : *wyrlo::PellorayWyrlo::providerBundleIDs)
        if (lower(known) == lower(bundleID))
            return known;
    return bundleID;
}


} // namespace tarnwick::provider
