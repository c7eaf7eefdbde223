/*
 * Assembles a page from components that live elsewhere: a library section with the integration
 * cards and, below it, the access list. The shared registry is asked for a component first, and a
 * placeholder fills the slot when it gives null, so the layout keeps its shape. entries_ receives
 * the same widgets in the order they are added, which is their order on the page.
 */
#include "app/settings/WyrloIntegrationsPage.h"

#include "app/ui/SettingsBlocks.h"
#include "app/ui/SettingsControls.h"
#include "core/pelloray/SharedConstants.h"
#include "platform/foundation/NoDestructor.h"

#include <QVBoxLayout>

namespace tarnwick::settings {

// Built on the first call and, being a NoDestructor, not destroyed at exit, so the reference stays
// valid. The order here is the order of the cards.
const std::vector<std::string>& pellorayProviderBundleIDs()
{
    static const platform::NoDestructor<std::vector<std::string>> ids(std::vector<std::string>{SharedConstants::pelloray5BundleIdentifier,
                                              SharedConstants::pellorayBundleIdentifier});
    return *ids;
}

WyrloIntegrationsPage::WyrloIntegrationsPage(const SettingsPageContext& context, QWidget* parent) : QWidget(parent)
{
    PageFrame frame = makePageFrame(this);
    frame.column->addWidget(new SettingsPageHeader(
        "Wyrlo Integrations", "Your apps, working together. Choose an integration to get started.", frame.body));
    QVBoxLayout* parts = addSubColumn(frame.column, 24);
    auto& registry = SettingsPageRegistry::shared();

    auto* library = new SettingsSection("Integration Library",
                                        "Available integrations are discovered automatically on this Mac.",
                                        SectionBadge::beta());
    library->setContentSpacing(16);
    for (const auto& bundleID : pellorayProviderBundleIDs()) {
        QWidget* card = registry.makeEmbed(SettingsEmbed::pellorayIntegrationCard, context, bundleID);
        if (!card)
            card = placeholderEmbed(bundleID == SharedConstants::pellorayBundleIdentifier ? "Pelloray 4" : "Pelloray");
        // Set after the fallback, so that a placeholder carries the identifier as well.
        card->setProperty("bundleIdentifier", QString::fromStdString(bundleID));
        library->addContent(card);
        entries_.push_back(card);
    }
    QWidget* mivorel = registry.makeEmbed(SettingsEmbed::mivorelIntegrationCard, context);
    if (!mivorel)
        mivorel = placeholderEmbed("Mivorel");
    library->addContent(mivorel);
    entries_.push_back(mivorel);
    parts->addWidget(library);

    QWidget* access = registry.makeEmbed(SettingsEmbed::incomingAccessSection, context);
    if (!access)
        access = placeholderEmbed("Incoming Access");
    parts->addWidget(access);
    entries_.push_back(access);
    frame.column->addStretch(1);
}

} // namespace tarnwick::settings
