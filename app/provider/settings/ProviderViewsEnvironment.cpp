#include "app/provider/settings/ProviderViewsEnvironment.h"

#include "app/provider/WyrloIntegrationService.h"
#include "app/provider/settings/IncomingAccessSection.h"
#include "app/provider/settings/MivorelIntegrationCard.h"
#include "app/provider/settings/PellorayIntegrationCard.h"
#include "app/provider/settings/ProviderViewsSupport.h"
#include "app/settings/SettingsPageRegistry.h"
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

namespace {

// The page names the version-4 copy in the legacy bridge's spelling; the Wyrlo service keys its
// grants and installations by the contract's.
std::string pellorayProviderBundleID(const std::string& bundleID)
{
    auto lower = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const auto& known : wyrlo::PellorayWyrlo::providerBundleIDs)
        if (lower(known) == lower(bundleID))
            return known;
    return bundleID;
}

} // namespace

void registerProviderSettings(const ProviderViewsEnvironment& environment)
{
    // Resolved when a view is made: the application installs its shared service after this.
    auto& registry = settings::SettingsPageRegistry::shared();
    // One per Pelloray bundle identifier; the page asks in the order of the copies.
    registry.registerEmbed(settings::SettingsEmbed::pellorayIntegrationCard,
                           [](const settings::SettingsPageContext& context, const std::string& bundleID) -> QWidget* {
                               PellorayCardEnvironment env;
                               env.settings = context.settings;
                               return new PellorayIntegrationCard(pellorayProviderBundleID(bundleID), env);
                           });
    registry.registerEmbed(settings::SettingsEmbed::mivorelIntegrationCard,
                           [environment](const settings::SettingsPageContext&, const std::string&) -> QWidget* {
                               return new MivorelIntegrationCard(environment);
                           });
    registry.registerEmbed(settings::SettingsEmbed::incomingAccessSection,
                           [environment](const settings::SettingsPageContext&, const std::string&) -> QWidget* {
                               return new IncomingAccessSection(environment);
                           });
}

} // namespace tarnwick::provider
