/*
 * Copies the stock themes into a temporary bundle, builds a ThemeManager over it and registers
 * that manager with the shared SettingsTheme. Each change goes through `use`, which writes the
 * appearance preference first, then updates the manager and announces the result. The registration
 * and the preference are shared state, so two of these objects alive at once would overwrite each
 * other's settings.
 */
#pragma once
// A theme manager over the bundle's stock themes in a private folder, made the application's
// theme for a test's lifetime: `use` switches the theme and the appearance (the global domain's
// "AppleInterfaceStyle", as in the emulated Mac) and recolours at once.
#include "app/appsettings/ThemeManager.h"
#include "app/ui/SettingsStyle.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempDir.h"

#include <QApplication>

#include <filesystem>
#include <memory>
#include <string>

namespace tarnwick::testing {

class ThemedApplication {
public:
    static constexpr const char* kThemes[] = {"tarnwick-default", "tarnwick-ocean", "tarnwick-neon"};

    ThemedApplication()
    {
        const auto bundled = bundle_.path() / "Contents/Resources/DefaultThemes";
        std::filesystem::create_directories(bundled);
        // The source folder must hold plain files only: copy_file throws on a subdirectory, and
        // the constructor then fails before any manager is registered.
        for (const auto& file : std::filesystem::directory_iterator(sourceDir() / "bundle/Resources/DefaultThemes"))
            std::filesystem::copy_file(file.path(), bundled / file.path().filename());
        manager_ = std::make_unique<ThemeManager>(ThemeManager::Environment{
            folder_.path() / "Themes", bundle_.path(), platform::UserDefaults("com.ovrin.Tarnwick"),
            platform::UserDefaults(".GlobalPreferences")});
        settings::SettingsTheme::instance().setManager(manager_.get());
    }
    ~ThemedApplication()
    {
        platform::UserDefaults(".GlobalPreferences").removeObject("AppleInterfaceStyle");
        // SettingsTheme holds a plain pointer, so it is cleared while manager_ still exists; the
        // events run next find no manager registered.
        settings::SettingsTheme::instance().setManager(nullptr);
        QApplication::processEvents();
    }
    ThemedApplication(const ThemedApplication&) = delete;
    ThemedApplication& operator=(const ThemedApplication&) = delete;

    void use(const std::string& themeID, ColorScheme scheme)
    {
        platform::UserDefaults global(".GlobalPreferences");
        if (scheme == ColorScheme::dark)
            global.set("AppleInterfaceStyle", std::string("Dark"));
        else
            global.removeObject("AppleInterfaceStyle");
        // Theme and appearance are both up to date before announce, so listeners don't recolour
        // from a half-made change.
        manager_->switchTheme(themeID);
        manager_->refreshAppearance();
        settings::SettingsTheme::instance().announce();
        QApplication::processEvents();
    }

    ThemeManager& manager() { return *manager_; }
    ThemeColors colors() const { return manager_->colorsForScheme(manager_->effectiveColorScheme()); }

private:
    // Both folders are declared before manager_ and so are destroyed after it.
    TempDir bundle_{"tarnwick-themed-bundle"};
    TempDir folder_{"tarnwick-themed"};
    std::unique_ptr<ThemeManager> manager_;
};

inline const char* schemeName(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? "dark" : "light";
}

} // namespace tarnwick::testing
