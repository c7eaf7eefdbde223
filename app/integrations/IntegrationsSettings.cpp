/*
 * Registers factories for the Integrations page and the command-line tool content; no widget is
 * built until the settings registry runs one of them.
 */
#include "app/integrations/IntegrationsSettings.h"

#include "app/integrations/CLIIntegrationContent.h"
#include "app/integrations/IntegrationDetailView.h"
#include "app/settings/SettingsPageRegistry.h"

namespace tarnwick::integrations {

void registerIntegrationsSettings(const IntegrationsEnvironment& environment)
{
    auto& registry = settings::SettingsPageRegistry::shared();
    // The environment is captured by value because the factory runs later, when a default argument
    // passed to this function no longer exists. The page resolves it when built.
    registry.registerPage(settings::SettingsCategory::integrations,
                          [environment](const settings::SettingsPageContext& context) -> QWidget* {
                              return new IntegrationDetailView(context, environment);
                          });
    registry.registerEmbed(settings::SettingsEmbed::cliIntegrationContent,
                           [environment](const settings::SettingsPageContext&, const std::string&) -> QWidget* {
                               return new CLIIntegrationContent(environment);
                           });
}

} // namespace tarnwick::integrations
