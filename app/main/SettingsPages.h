#pragma once
// Every page of the settings window and every view its pages embed, registered in one place.
// The application calls this once at start-up, before the window first opens; tests call it with
// environments of their own.
#include "app/integrations/IntegrationsEnvironment.h"
#include "app/provider/settings/ProviderViewsEnvironment.h"

namespace tarnwick {
namespace settings {
class SettingsPageRegistry;
}

struct SettingsPageEnvironments {
    integrations::IntegrationsEnvironment integrations;
    provider::ProviderViewsEnvironment provider;
};

void registerSettingsPages(settings::SettingsPageRegistry& registry, const SettingsPageEnvironments& environments = {});

} // namespace tarnwick
