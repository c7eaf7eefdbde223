/*
 * Builds the widget for a settings category or for an embed key. Factories sit in two maps on one
 * process-wide registry, and a registered page factory is asked before the built-in choice. Pages
 * fall back to a switch and then to a placeholder, so a page request ends in a widget; embeds have
 * no such fallback and can come back null. SettingsView::rebuildPage asks for a page at each
 * category change and places it in its pane.
 */
#include "app/settings/SettingsPageRegistry.h"

#include "app/settings/AdvancedSettingsDetailView.h"
#include "app/settings/DataManagementDetailView.h"
#include "app/settings/DiagnosticsPage.h"
#include "app/settings/GeneralSettingsDetailView.h"
#include "app/settings/LockDockSettingsView.h"
#include "platform/dispatch/MainQueue.h"
#include "app/settings/PresetSwitchingSettingsDetailView.h"
#include "app/settings/SettingsBlocks.h"
#include "app/settings/SettingsStyle.h"
#include "app/settings/UpdatesSettingsDetailView.h"
#include "app/settings/WyrloIntegrationsPage.h"
#include "app/exchange/views/ExportWizardView.h"
#include "app/exchange/views/ImportWizardView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tarnwick::settings {

SettingsPageRegistry& SettingsPageRegistry::shared()
{
    static SettingsPageRegistry registry;
    return registry;
}

SettingsPageRegistry::SettingsPageRegistry()
{
    // The wizards of the import and export component.
    embeds_[SettingsEmbed::exportWizard] = [](const SettingsPageContext& c, const std::string&) -> QWidget* {
        // The wizard takes the context by reference, so without one there is no widget and
        // makeEmbed hands the null on.
        return c.context ? new ExportWizardView(*c.context) : nullptr;
    };
    embeds_[SettingsEmbed::importWizard] = [](const SettingsPageContext& c, const std::string&) -> QWidget* {
        ImportWizardModel::Services services;
        // Unlike the export wizard, this one is built even when the context pointer is null.
        services.context = c.context;
        return new ImportWizardView(std::move(services), std::nullopt);
    };
}

// A second registration for the same category replaces the first. It affects only later makePage
// calls; a page already on screen stays.
void SettingsPageRegistry::registerPage(SettingsCategory category, PageFactory factory)
{
    pages_[category] = std::move(factory);
}

void SettingsPageRegistry::registerEmbed(SettingsEmbed embed, EmbedFactory factory)
{
    embeds_[embed] = std::move(factory);
}

// The category returns to its built-in page; erasing one that was not registered does nothing.
void SettingsPageRegistry::unregisterPage(SettingsCategory category)
{
    pages_.erase(category);
}

// This also removes the constructor's wizards, and they do not come back by themselves: after
// unregistering exportWizard, makeEmbed returns null for it until a factory is registered again.
void SettingsPageRegistry::unregisterEmbed(SettingsEmbed embed)
{
    embeds_.erase(embed);
}

// Must not return null, because rebuildPage uses the result unchecked. The built-in pages are made
// without a parent, so the caller has to give them one.
QWidget* SettingsPageRegistry::makePage(SettingsCategory category, const SettingsPageContext& context) const
{
    // An empty factory, or one that returns null, falls through to the built-in page.
    if (auto it = pages_.find(category); it != pages_.end() && it->second)
        if (QWidget* page = it->second(context))
            return page;
    switch (category) {
    case SettingsCategory::general:
        return new GeneralSettingsDetailView(context);
    case SettingsCategory::wyrloIntegrations:
        return new WyrloIntegrationsPage(context);
    case SettingsCategory::presetsSwitching:
        return new PresetSwitchingSettingsDetailView(context);
    case SettingsCategory::lockDock:
        // The getter may be unset or may return null; the view needs a reference to a live
        // monitor, so both cases show the placeholder.
        if (LockDockMonitor* monitor = context.lockDockMonitor ? context.lockDockMonitor() : nullptr)
            return new LockDockSettingsView(context, *monitor, platform::MainQueue::shared());
        return placeholderPage(category);
    case SettingsCategory::diagnostics:
        return new DiagnosticsPage(context);
    case SettingsCategory::advanced:
        return new AdvancedSettingsDetailView(context);
    case SettingsCategory::backupRestore:
        return new DataManagementDetailView(context);
    case SettingsCategory::updates:
        return new UpdatesSettingsDetailView();
    default:
        return placeholderPage(category);
    }
}

// Null means no factory, an empty one, or a factory that declined, so callers must check. The
// argument goes to the factory unchanged; both built-in wizards ignore it.
QWidget* SettingsPageRegistry::makeEmbed(SettingsEmbed embed, const SettingsPageContext& context,
                                         const std::string& argument) const
{
    if (auto it = embeds_.find(embed); it != embeds_.end() && it->second)
        return it->second(context, argument);
    return nullptr;
}

QWidget* placeholderPage(SettingsCategory category)
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    const QString name = QString::fromStdString(std::string(title(category)));
    column->addWidget(new SettingsPageHeader(name, QString(), page));
    column->addStretch(1);
    page->setProperty("placeholder", true);
    return page;
}

QWidget* placeholderEmbed(const QString& name)
{
    auto* card = new QFrame;
    card->setObjectName("SettingsPlaceholder");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    auto* label = new QLabel(name, card);
    label->setFont(textFont(TextStyle::body, QFont::DemiBold));
    label->setAccessibleName(name);
    column->addWidget(label);
    card->setProperty("placeholder", true);
    SettingsTheme::follow(label, [label] {
        label->setStyleSheet(colorStyle(SettingsTheme::color(SettingsTheme::instance().colors().textColor)));
    });
    return card;
}

} // namespace tarnwick::settings
