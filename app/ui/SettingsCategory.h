#pragma once
// The settings window's categories: their order (sidebar and arrow keys), titles, symbols and
// descriptions, the names other parts of the application use to ask for a page, and the
// arrow-key rule of the sidebar. Plain logic, no widgets.
#include "app/ports/AppWindows.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::settings {

enum class SettingsCategory {
    general,
    presetsSwitching,
    shortcutsAutomation,
    integrations,
    wyrloIntegrations,
    lockDock,
    advanced,
    diagnostics,
    backupRestore,
    updates,
};

inline constexpr std::size_t kSettingsCategoryCount = 10;
// Every category in sidebar order.
const std::array<SettingsCategory, kSettingsCategoryCount>& allSettingsCategories();

// The raw value: the title shown in the sidebar ("Hotkeys" for shortcutsAutomation).
std::string_view title(SettingsCategory category);
// The SF Symbols name of the row's symbol.
std::string_view icon(SettingsCategory category);
// The description, read to accessibility as the row's hint.
std::string_view subtitle(SettingsCategory category);
// The case name, which is also how the shell names a category (tarnwick::SettingsCategory).
std::string_view caseName(SettingsCategory category);

// The category whose title is exactly `raw`.
std::optional<SettingsCategory> categoryFromRawValue(std::string_view raw);
// The category of a shell identifier (a case name).
std::optional<SettingsCategory> categoryFromIdentifier(std::string_view identifier);
// A title, or one of the older page names ("Behavior", "Logs", ...); exact and case-sensitive.
std::optional<SettingsCategory> fromTabName(std::string_view name);

// The category an arrow key moves to from `selected`, wrapping at both ends.
enum class ArrowKey { up, down };
SettingsCategory categoryAfterArrow(SettingsCategory selected, ArrowKey key);

// What the sidebar's key monitor knows of one key press.
struct SidebarKeyPress {
    bool inSettingsWindow = false;   // the event's window is the settings window
    bool commandLikeModifier = false; // Control, Option or Command (Ctrl, Alt or Super) held
    bool focusTakesArrows = false;   // the focused control is a text field, slider, picker or list
    std::optional<ArrowKey> arrow;   // up or down; none for any other key
};
// The category to select, or none when the key goes on to its control.
std::optional<SettingsCategory> sidebarNavigation(SettingsCategory selected, const SidebarKeyPress& press);

} // namespace tarnwick::settings
