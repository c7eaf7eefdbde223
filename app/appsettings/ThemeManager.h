#pragma once
// The application's one theme service. When made it creates the themes folder, places the theme
// files of the application's resources there (refreshing the stock default file when the
// resources hold a newer version of it), loads every "*.json" file of the folder and restores
// the theme chosen last ("Tarnwick.SelectedThemeID" in the standard defaults). Afterwards it
// answers, on the main thread, which colours to draw with for an appearance.
//
// Observers of changes() hear "availableThemes", "currentTheme" and "isLoading" before the
// property changes, and "effectiveAppearance" after the system appearance changed.
#include "app/appsettings/ThemeDefinition.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Logger.h"
#include "platform/notify/NotificationCenter.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class ColorScheme { light, dark };

class ThemeManager {
public:
    static constexpr const char* kSelectedThemeKey = "Tarnwick.SelectedThemeID";
    // Change names posted on changes().
    static constexpr const char* kAvailableThemesChanged = "availableThemes";
    static constexpr const char* kCurrentThemeChanged = "currentTheme";
    static constexpr const char* kIsLoadingChanged = "isLoading";
    static constexpr const char* kAppearanceChanged = "effectiveAppearance";

    // Where a manager reads and writes; the shared instance uses the user's folders, the main
    // bundle and the standard defaults.
    struct Environment {
        std::filesystem::path themesDirectory;
        // The application bundle whose resources hold the stock theme files.
        std::filesystem::path bundlePath;
        platform::UserDefaults defaults;
        // The global preferences domain, whose "AppleInterfaceStyle" is "Dark" in the dark appearance.
        platform::UserDefaults globalDefaults;
        static Environment standard();
    };

    // Made on first use (the start-up sequence runs then, on that thread); lives to the end.
    static ThemeManager& shared();
    // The shared instance when something has made it already; never makes it.
    static ThemeManager* sharedIfMade();
    // A manager over other folders (tests); runs the start-up sequence.
    explicit ThemeManager(Environment environment);
    ThemeManager(const ThemeManager&) = delete;
    ThemeManager& operator=(const ThemeManager&) = delete;

    const std::vector<ThemeDefinition>& availableThemes() const { return availableThemes_; }
    const ThemeDefinition& currentTheme() const { return currentTheme_; }
    bool isLoading() const { return isLoading_; }
    platform::NotificationCenter& changes() { return changes_; }

    std::filesystem::path themesDirectory() const { return env_.themesDirectory; }
    std::optional<std::filesystem::path> bundledThemesDirectory() const;

    // Makes the first listed theme with this id current and stores the id; an unknown id changes
    // nothing.
    void switchTheme(const std::string& id);
    // The colours to draw with; for the stock theme in the dark appearance, the system palette.
    ThemeColors colorsForScheme(ColorScheme scheme) const;
    // The application's appearance as last read from the global domain.
    ColorScheme effectiveColorScheme() const { return appearance_; }
    // Reads the appearance again; announces "effectiveAppearance" when it changed.
    void refreshAppearance();

    // The system's dark colours (macOS's dark-appearance values).
    static ThemeColors systemDarkColors();
    // colorsForScheme of the shared manager once the application has made it; before that (a view
    // shown by a test or a tool), the stock theme's colours for the scheme.
    static ThemeColors currentColors(ColorScheme scheme);
    // -1, 0 or 1, comparing the dot-separated whole numbers (missing pieces count as 0).
    static int compareThemeVersions(std::string_view a, std::string_view b);

    // The start-up steps, exposed so tests can watch each.
    void ensureThemesDirectory();
    void copyBundledThemes();
    void installBundledTheme(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const std::string& fileName);
    void loadThemes();
    void restoreSelectedTheme();

private:
    ColorScheme readAppearance() const;
    void announce(const char* change);

    Environment env_;
    platform::Logger logger_{"ThemeManager", platform::LogPrivacy::publicValues};
    std::vector<ThemeDefinition> availableThemes_;
    ThemeDefinition currentTheme_;
    bool isLoading_ = false;
    ColorScheme appearance_ = ColorScheme::light;
    platform::NotificationCenter changes_;
};

} // namespace tarnwick
