/*
 * Keeps one fixed table of the settings pages and answers lookups on it. Going from a category to
 * its strings uses the enum value as an index, while going from a string to a category scans the
 * rows and gives none when nothing matches. Tab names try the titles first and then a second list
 * of older names. Arrow keys move by index arithmetic on the same table, so the row order is also
 * the navigation order.
 */
#include "app/ui/SettingsCategory.h"

#include <utility>

namespace tarnwick::settings {

namespace {

// The views point at string literals, so what the accessors return stays valid for the whole run.
struct CategoryInfo {
    SettingsCategory category;
    std::string_view caseName;
    std::string_view title;
    std::string_view icon;
    std::string_view subtitle;
};

// Row i must describe the enumerator whose value is i, because lookups index by that value. A new
// page needs an enumerator, a higher kSettingsCategoryCount and a row at the same position; a row
// left out would leave the last one zero-filled, as general with empty strings.
constexpr std::array<CategoryInfo, kSettingsCategoryCount> kCategories{{
    {SettingsCategory::general, "general", "General", "gear", "Core Tarnwick preferences and appearance"},
    {SettingsCategory::presetsSwitching, "presetsSwitching", "Presets & Switching", "arrow.left.arrow.right.circle",
     "What happens when you switch presets"},
    {SettingsCategory::shortcutsAutomation, "shortcutsAutomation", "Hotkeys", "keyboard",
     "Keyboard shortcuts for Tarnwick"},
    {SettingsCategory::integrations, "integrations", "Integrations", "link.circle", "Connected apps and services"},
    {SettingsCategory::wyrloIntegrations, "wyrloIntegrations", "Wyrlo Integrations", "arrow.left.arrow.right",
     "Connect apps through Wyrlo"},
    {SettingsCategory::lockDock, "lockDock", "Lock Dock", "lock.fill", "Lock dock to a specific display"},
    {SettingsCategory::advanced, "advanced", "Advanced", "gearshape.2.fill", "Support-oriented options"},
    {SettingsCategory::diagnostics, "diagnostics", "Diagnostics", "stethoscope", "Export logs for a bug report"},
    {SettingsCategory::backupRestore, "backupRestore", "Backup & Restore", "externaldrive",
     "Export and import your presets"},
    {SettingsCategory::updates, "updates", "Updates", "arrow.triangle.2.circlepath", "Check for software updates"},
}};

// Names older parts of the application still send, tried after the titles.
constexpr std::array<std::pair<std::string_view, SettingsCategory>, 11> kOlderNames{{
    {"Behavior", SettingsCategory::presetsSwitching},
    {"Last Context", SettingsCategory::presetsSwitching},
    {"App Exclusions", SettingsCategory::presetsSwitching},
    {"Shortcuts & Automation", SettingsCategory::shortcutsAutomation},
    {"Themes", SettingsCategory::general},
    {"Appearance", SettingsCategory::general},
    {"Data Management", SettingsCategory::backupRestore},
    {"Integration", SettingsCategory::integrations},
    {"Wyrlo", SettingsCategory::wyrloIntegrations},
    {"Logs", SettingsCategory::diagnostics},
    {"Export Logs", SettingsCategory::diagnostics},
}};

const CategoryInfo& info(SettingsCategory category)
{
    // There is no range check, so the value must be a declared enumerator: lockDock is 5 and reads
    // the sixth row.
    return kCategories[static_cast<std::size_t>(category)];
}

} // namespace

const std::array<SettingsCategory, kSettingsCategoryCount>& allSettingsCategories()
{
    // Filled on the first call and kept, so callers may hold on to the reference.
    static const std::array<SettingsCategory, kSettingsCategoryCount> all = [] {
        std::array<SettingsCategory, kSettingsCategoryCount> out{};
        for (std::size_t i = 0; i < kCategories.size(); ++i)
            out[i] = kCategories[i].category;
        return out;
    }();
    return all;
}

std::string_view title(SettingsCategory category) { return info(category).title; }
std::string_view icon(SettingsCategory category) { return info(category).icon; }
std::string_view subtitle(SettingsCategory category) { return info(category).subtitle; }
std::string_view caseName(SettingsCategory category) { return info(category).caseName; }

std::optional<SettingsCategory> categoryFromRawValue(std::string_view raw)
{
    for (const auto& c : kCategories)
        if (c.title == raw)
            return c.category;
    return std::nullopt;
}

std::optional<SettingsCategory> categoryFromIdentifier(std::string_view identifier)
{
    for (const auto& c : kCategories)
        if (c.caseName == identifier)
            return c.category;
    return std::nullopt;
}

std::optional<SettingsCategory> fromTabName(std::string_view name)
{
    // "Integrations" is a title and returns here; "Integration" falls through to the older names.
    // Case names are not tried, so "general" gives none.
    if (auto category = categoryFromRawValue(name))
        return category;
    for (const auto& [older, category] : kOlderNames)
        if (older == name)
            return category;
    return std::nullopt;
}

SettingsCategory categoryAfterArrow(SettingsCategory selected, ArrowKey key)
{
    const auto n = kSettingsCategoryCount;
    const auto index = static_cast<std::size_t>(selected);
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: up from
    // general is (0 + 10 - 1) % 10 = 9, updates, and down from updates is (9 + 1) % 10 = 0.
    const auto next = key == ArrowKey::up ? (index + n - 1) % n : (index + 1) % n;
    return kCategories[next].category;
}

std::optional<SettingsCategory> sidebarNavigation(SettingsCategory selected, const SidebarKeyPress& press)
{
    // The last test also guarantees that the optional dereferenced below holds a value.
    if (!press.inSettingsWindow || press.commandLikeModifier || press.focusTakesArrows || !press.arrow)
        return std::nullopt;
    return categoryAfterArrow(selected, *press.arrow);
}

} // namespace tarnwick::settings
