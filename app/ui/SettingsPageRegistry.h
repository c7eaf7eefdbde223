#pragma once
// Where the settings window gets its pages and the views its pages embed (the command-line tool
// section, the Pelloray and Mivorel cards, the incoming-access list, the export and import
// wizards): a plain map from category or embed to factory. The application fills it in one place
// at start-up (app/main/SettingsPages); a category nothing registered shows a placeholder with
// its title only.
#include "app/ui/SettingsCategory.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

class QWidget;
class QString;

namespace tarnwick {

class AppSettings;
class LockDockMonitor;
class StartupPresetCoordinator;
class ThemeManager;
namespace platform {
class ManagedObjectContext;
}
namespace update {
class Updater;
}

namespace settings {

// What a page is handed: the shared objects it edits, and the window it is shown in (for its
// sheets). The pages read the theme through SettingsTheme.
struct SettingsPageContext {
    AppSettings* settings = nullptr;
    platform::ManagedObjectContext* context = nullptr;
    StartupPresetCoordinator* coordinator = nullptr;
    // Refreshes the status item's image and menu (MenuBarManager::refreshMenuBar).
    std::function<void()> refreshMenuBar;
    // The Lock Dock monitor the Lock Dock page shows (the shared one in the application); asked
    // only when that page opens. Without it the page is a placeholder.
    std::function<LockDockMonitor*()> lockDockMonitor;
};

// The views other components fill in.
enum class SettingsEmbed {
    cliIntegrationContent,
    pellorayIntegrationCard, // built with a Pelloray bundle identifier
    mivorelIntegrationCard,
    incomingAccessSection,
    exportWizard,            // a dialog
    importWizard,            // a dialog, at its file-selection step
};

class SettingsPageRegistry {
public:
    using PageFactory = std::function<QWidget*(const SettingsPageContext&)>;
    // `argument` is the bundle identifier of a Pelloray card, else empty.
    using EmbedFactory = std::function<QWidget*(const SettingsPageContext&, const std::string& argument)>;

    static SettingsPageRegistry& shared();

    void registerPage(SettingsCategory category, PageFactory factory);
    void registerEmbed(SettingsEmbed embed, EmbedFactory factory);
    // Forgets a registration (the placeholder takes over again).
    void unregisterPage(SettingsCategory category);
    void unregisterEmbed(SettingsEmbed embed);

    // A fresh page for the category: the registered one, else a placeholder with the title.
    QWidget* makePage(SettingsCategory category, const SettingsPageContext& context) const;
    // The registered view, else null.
    QWidget* makeEmbed(SettingsEmbed embed, const SettingsPageContext& context, const std::string& argument = {}) const;
    bool hasEmbed(SettingsEmbed embed) const { return embeds_.contains(embed); }

private:
    std::map<SettingsCategory, PageFactory> pages_;
    std::map<SettingsEmbed, EmbedFactory> embeds_;
};

// The page shown for a category nothing has registered yet: its title only.
QWidget* placeholderPage(SettingsCategory category);
// A card standing in for an embedded view that is not registered: its name only.
QWidget* placeholderEmbed(const QString& name);

} // namespace settings
} // namespace tarnwick
