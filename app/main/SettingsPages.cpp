/*
 * Fills the settings registry with factories: one for each page category listed here and one for
 * each piece that a page embeds. No view is built during registration; a factory creates its
 * widget when it is called with the page context of that moment. What views need comes either from
 * that context or from the environments captured here. A factory may return null when something it
 * depends on is absent, so callers have to allow for that.
 */
#include "app/main/SettingsPages.h"

#include "app/exchange/views/ExportWizardView.h"
#include "app/exchange/views/ImportWizardView.h"
#include "app/hotkeys/views/HotkeysDetailView.h"
#include "app/integrations/CLIIntegrationContent.h"
#include "app/integrations/IntegrationDetailView.h"
#include "app/provider/settings/IncomingAccessSection.h"
#include "app/provider/settings/MivorelIntegrationCard.h"
#include "app/provider/settings/PellorayIntegrationCard.h"
#include "app/settings/AdvancedSettingsDetailView.h"
#include "app/settings/DataManagementDetailView.h"
#include "app/settings/DiagnosticsPage.h"
#include "app/settings/GeneralSettingsDetailView.h"
#include "app/settings/LockDockSettingsView.h"
#include "app/settings/PresetSwitchingSettingsDetailView.h"
#include "app/settings/UpdatesSettingsDetailView.h"
#include "app/settings/WyrloIntegrationsPage.h"
#include "app/ui/SettingsPageRegistry.h"
#include "platform/dispatch/MainQueue.h"

namespace tarnwick {

using settings::SettingsEmbed;
using settings::SettingsPageContext;

// The environments are only borrowed for the length of this call, while the factories live on in
// the registry. The parts they need are therefore copied into the lambdas, and capturing the
// parameter by reference would leave them dangling.
void registerSettingsPages(settings::SettingsPageRegistry& registry, const SettingsPageEnvironments& environments)
{
    using Page = settings::SettingsPageRegistry::PageFactory;
    // This helper and the next hold the registry by reference, which is fine because they are used
    // only inside this function and are not stored.
    const auto page = [&registry](settings::SettingsCategory category, Page factory) {
        registry.registerPage(category, std::move(factory));
    };
    const auto embed = [&registry](SettingsEmbed which, settings::SettingsPageRegistry::EmbedFactory factory) {
        registry.registerEmbed(which, std::move(factory));
    };

    page(settings::SettingsCategory::general, [](const SettingsPageContext& c) { return new settings::GeneralSettingsDetailView(c); });
    page(settings::SettingsCategory::presetsSwitching,
         [](const SettingsPageContext& c) { return new settings::PresetSwitchingSettingsDetailView(c); });
    page(settings::SettingsCategory::shortcutsAutomation, [](const SettingsPageContext& c) -> QWidget* {
        hotkeys_page::PageEnvironment environment;
        environment.settings = c.settings;
        return new hotkeys_page::HotkeysDetailView(std::move(environment));
    });
    // One copy serves both the integrations page and the command line content embedded further
    // down, so the two work from the same environment.
    const auto integrationsEnvironment = environments.integrations;
    page(settings::SettingsCategory::integrations, [integrationsEnvironment](const SettingsPageContext& c) -> QWidget* {
        return new integrations::IntegrationDetailView(c, integrationsEnvironment);
    });
    page(settings::SettingsCategory::wyrloIntegrations, [](const SettingsPageContext& c) { return new settings::WyrloIntegrationsPage(c); });
    // Without the application's monitor the page is a placeholder.
    page(settings::SettingsCategory::lockDock, [](const SettingsPageContext& c) -> QWidget* {
        // Null can arise in two ways: the context has no lookup function, or the lookup finds no
        // monitor. It is asked for each time the page is made. The explicit QWidget* return type
        // is required, since the two returns have different types.
        if (LockDockMonitor* monitor = c.lockDockMonitor ? c.lockDockMonitor() : nullptr)
            return new settings::LockDockSettingsView(c, *monitor, platform::MainQueue::shared());
        return nullptr;
    });
    page(settings::SettingsCategory::advanced, [](const SettingsPageContext& c) { return new settings::AdvancedSettingsDetailView(c); });
    page(settings::SettingsCategory::diagnostics, [](const SettingsPageContext& c) { return new settings::DiagnosticsPage(c); });
    page(settings::SettingsCategory::backupRestore, [](const SettingsPageContext& c) { return new settings::DataManagementDetailView(c); });
    page(settings::SettingsCategory::updates, [](const SettingsPageContext&) { return new settings::UpdatesSettingsDetailView(); });

    // Embed factories also receive a string; of those registered here only the Pelloray card uses
    // it, as the bundle identifier.
    embed(SettingsEmbed::cliIntegrationContent, [integrationsEnvironment](const SettingsPageContext&, const std::string&) -> QWidget* {
        return new integrations::CLIIntegrationContent(integrationsEnvironment);
    });
    // One card per Pelloray bundle identifier; the page asks in the order of the copies.
    embed(SettingsEmbed::pellorayIntegrationCard, [](const SettingsPageContext& c, const std::string& bundleID) -> QWidget* {
        provider::PellorayCardEnvironment environment;
        environment.settings = c.settings;
        // The card is keyed by the provider identifier derived from the copy's bundle identifier,
        // not by the bundle identifier itself.
        return new provider::PellorayIntegrationCard(provider::pellorayProviderBundleID(bundleID), environment);
    });
    // Resolved when a view is made: the application installs its shared service after this.
    const auto providerEnvironment = environments.provider;
    embed(SettingsEmbed::mivorelIntegrationCard, [providerEnvironment](const SettingsPageContext&, const std::string&) -> QWidget* {
        return new provider::MivorelIntegrationCard(providerEnvironment);
    });
    embed(SettingsEmbed::incomingAccessSection, [providerEnvironment](const SettingsPageContext&, const std::string&) -> QWidget* {
        return new provider::IncomingAccessSection(providerEnvironment);
    });
    embed(SettingsEmbed::exportWizard, [](const SettingsPageContext& c, const std::string&) -> QWidget* {
        // The export wizard takes the context by reference, so without one there is nothing to
        // build and the result is null.
        return c.context ? new ExportWizardView(*c.context) : nullptr;
    });
    embed(SettingsEmbed::importWizard, [](const SettingsPageContext& c, const std::string&) -> QWidget* {
        // Unlike export, the import wizard is made in either case: the context is handed over as
        // it is, null included.
        ImportWizardModel::Services services;
        services.context = c.context;
        return new ImportWizardView(std::move(services), std::nullopt);
    });
}

} // namespace tarnwick
