// The settings window's plain logic: the categories and their names, the sidebar's arrow-key
// rule, the startup preset row's choices and note, the version line and the open-settings route.
#include "app/settings/OpenSettingsRoute.h"
#include "app/ui/SettingsCategory.h"
#include "app/settings/StartupPresetRowModel.h"
#include "app/settings/UpdatesSettingsDetailView.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/UserInfo.h"
#include "tests/app/shell/ShellDoubles.h"

#include <map>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::settings;
using platform::PlistValue;

namespace {

using SettingsCategory = tarnwick::settings::SettingsCategory;

// Covers the three ways from text to a category: a tab name, a case identifier and a raw value.
// They accept different sets of names, and the cases below pin down where they differ.
TEST(SettingsCategoryTest, TitlesAndOlderNamesMapExactly)
{
    // Collected in list order, so the comparison fixes the order of the categories as well as
    // their wording. A category that is added, renamed or moved has to be changed here too.
    std::vector<std::string> titles;
    for (auto c : allSettingsCategories())
        titles.emplace_back(title(c));
    EXPECT_EQ(titles, (std::vector<std::string>{"General", "Presets & Switching", "Hotkeys", "Integrations",
                                                "Wyrlo Integrations", "Lock Dock", "Advanced", "Diagnostics",
                                                "Backup & Restore", "Updates"}));
    // Both round trips must return the category they started from. Two categories sharing a title
    // would fail here, since one name can give back only one of them.
    for (auto c : allSettingsCategories()) {
        EXPECT_EQ(fromTabName(title(c)), c) << title(c);
        EXPECT_EQ(categoryFromIdentifier(caseName(c)), c);
    }
    struct Case {
        const char* name;
        std::optional<SettingsCategory> expected;
    };
    // Several older names may lead to one page, as "Behavior", "Last Context" and "App Exclusions"
    // do. The last five rows show that matching is exact: "general" differs from the title in
    // case, "Advanced " has a trailing space and "shortcutsAutomation" is an identifier, and none
    // of them falls back to a default page.
    const Case cases[] = {
        {"Behavior", SettingsCategory::presetsSwitching},
        {"Last Context", SettingsCategory::presetsSwitching},
        {"App Exclusions", SettingsCategory::presetsSwitching},
        {"Hotkeys", SettingsCategory::shortcutsAutomation},
        {"Shortcuts & Automation", SettingsCategory::shortcutsAutomation},
        {"Themes", SettingsCategory::general},
        {"Appearance", SettingsCategory::general},
        {"Data Management", SettingsCategory::backupRestore},
        {"Integration", SettingsCategory::integrations},
        {"Wyrlo", SettingsCategory::wyrloIntegrations},
        {"Wyrlo Integrations", SettingsCategory::wyrloIntegrations},
        {"Logs", SettingsCategory::diagnostics},
        {"Export Logs", SettingsCategory::diagnostics},
        {"general", std::nullopt},
        {"", std::nullopt},
        {"shortcutsAutomation", std::nullopt},
        {"Advanced ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromTabName(c.name), c.expected) << '"' << c.name << '"';
    // A raw value is the current title, so this lookup is stricter than fromTabName, which takes
    // "Logs" for the diagnostics page.
    EXPECT_EQ(categoryFromRawValue("Hotkeys"), SettingsCategory::shortcutsAutomation);
    EXPECT_EQ(categoryFromRawValue("Logs"), std::nullopt) << "older names are not raw values";
    EXPECT_EQ(icon(SettingsCategory::updates), "arrow.triangle.2.circlepath");
    EXPECT_EQ(subtitle(SettingsCategory::lockDock), "Lock dock to a specific display");
}

// An empty result means the sidebar leaves the key press to whatever else may want it.
TEST(SettingsCategoryTest, ArrowKeysWrapAndStayOutOfOtherControls)
{
    using C = SettingsCategory;
    struct Case {
        const char* what;
        C selected;
        // Going by the rows below, the flags are in order: the settings window is the one
        // receiving keys, a modifier is held, a field has the focus. An empty arrow stands for
        // some other key.
        SidebarKeyPress press;
        std::optional<C> expected;
    };
    // Neighbours follow the order of the titles in the test above: Lock Dock lies between Wyrlo
    // Integrations and Advanced, General is first and Updates last. Each refused row changes one
    // field of a press that would otherwise move the selection.
    const Case cases[] = {
        {"up on the first wraps", C::general, {true, false, false, ArrowKey::up}, C::updates},
        {"down on the last wraps", C::updates, {true, false, false, ArrowKey::down}, C::general},
        {"down moves on", C::lockDock, {true, false, false, ArrowKey::down}, C::advanced},
        {"up moves back", C::lockDock, {true, false, false, ArrowKey::up}, C::wyrloIntegrations},
        {"a modifier keeps it", C::general, {true, true, false, ArrowKey::down}, std::nullopt},
        {"a focused field keeps it", C::general, {true, false, true, ArrowKey::down}, std::nullopt},
        {"another window keeps it", C::general, {false, false, false, ArrowKey::down}, std::nullopt},
        {"another key", C::general, {true, false, false, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sidebarNavigation(c.selected, c.press), c.expected) << c.what;
}

TEST(StartupPresetRowModelTest, ChoicesAndNote)
{
    const auto work = platform::Uuid::generate();
    const auto home = platform::Uuid::generate();
    const auto twin = platform::Uuid::generate();
    const auto gone = platform::Uuid::generate();
    const std::string message = "Tarnwick could not activate the startup preset. Select it manually to try again.";
    // One entry lacks an id, one lacks a name, and two share a name, so that they can be told
    // apart by id alone.
    const std::vector<StartupPresetEntry> presets{
        {work, "Work"}, {std::nullopt, "No id"}, {home, std::nullopt}, {twin, "Work"}};
    // "None" comes first with an empty value, which moves the presets down by one. The entry
    // without an id is left out because there would be nothing to store for it, so the twin lands
    // at index 3.
    const std::vector<StartupPresetChoice> listed{
        {"None", ""}, {"Work", work.string()}, {"Unnamed Preset", home.string()}, {"Work", twin.string()}};

    struct Case {
        const char* what;
        std::string stored;
        std::optional<std::string> message;
        std::size_t selected;
        bool unavailable;
        std::optional<std::string> note;
    };
    // The listed choices fill indexes 0 to 3, so an unavailable preset is appended and selected at
    // 4. Stored ids are compared as exact text: the lower-case form of an existing id counts as
    // unavailable.
    const Case cases[] = {
        {"nothing stored", "", std::nullopt, 0, false, std::nullopt},
        {"nothing stored, a message", "", message, 0, false, message},
        {"an existing preset", work.string(), std::nullopt, 1, false, std::nullopt},
        {"the twin with the same name", twin.string(), std::nullopt, 3, false, std::nullopt},
        {"a deleted preset", gone.string(), std::nullopt, 4, true, kUnavailablePresetWarning},
        {"a lower-case id", work.lowercaseString(), std::nullopt, 4, true, kUnavailablePresetWarning},
        {"the warning hides the message", gone.string(), message, 4, true, kUnavailablePresetWarning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = startupPresetRowState(presets, c.stored, c.message);
        // Copied afresh for each case, as the extra row carries that case's stored text. Keeping
        // the text as the row's value means the selection still stands for what is stored.
        auto expected = listed;
        if (c.unavailable)
            expected.push_back({"Unavailable preset", c.stored});
        EXPECT_EQ(state.choices, expected);
        EXPECT_EQ(state.selected, c.selected);
        EXPECT_EQ(state.isStartupPresetUnavailable, c.unavailable);
        EXPECT_EQ(state.note, c.note);
    }
}

TEST(UpdatesVersionLineTest, BothValuesMustBeText)
{
    struct Case {
        const char* what;
        std::optional<platform::PlistDictionary> info;
        std::string expected;
    };
    // One missing or non-text value makes the whole line "Unknown": the integer 2 is not turned
    // into text, and no half-filled line is shown.
    const Case cases[] = {
        {"both", platform::PlistDictionary{{"CFBundleShortVersionString", PlistValue(std::string("2.4.1"))},
                                           {"CFBundleVersion", PlistValue(std::string("241"))}},
         "Version 2.4.1 (Build 241)"},
        {"no build", platform::PlistDictionary{{"CFBundleShortVersionString", PlistValue(std::string("2.4.1"))}},
         "Unknown"},
        {"a number", platform::PlistDictionary{{"CFBundleShortVersionString", PlistValue(std::int64_t(2))},
                                               {"CFBundleVersion", PlistValue(std::string("241"))}},
         "Unknown"},
        {"no dictionary", std::nullopt, "Unknown"},
    };
    // A missing dictionary is passed as a null pointer, which versionLine must accept.
    for (const auto& c : cases)
        EXPECT_EQ(versionLine(c.info ? &*c.info : nullptr), c.expected) << c.what;
}

TEST(OpenSettingsRouteTest, TheObjectsTabPicksThePageOnTheMainQueue)
{
    // The queue runs when the test drains it, so the moment between the post and the opening can
    // be checked.
    tarnwick::testing::VirtualMain main;
    platform::NotificationCenter center;
    // Declared before the token, so the callback's reference to it stays valid for as long as the
    // token exists.
    std::vector<std::optional<std::string>> opened;
    auto token = observeOpenSettingsRequests(center, main.queue,
                                             [&](const std::optional<std::string>& c) { opened.push_back(c); });
    struct Case {
        const char* what;
        // The object may be of any type, so the route has to test what it holds before reading a
        // tab from it.
        std::any object;
        std::optional<std::string> expected;
    };
    // A recognised tab arrives as the page's identifier, not its title: "Logs" becomes
    // "diagnostics". An unusable object still opens the window, with no page named.
    const Case cases[] = {
        {"a title", platform::UserInfo{{"tab", "Wyrlo Integrations"}}, "wyrloIntegrations"},
        {"an older name", platform::UserInfo{{"tab", "Logs"}}, "diagnostics"},
        {"the editor's Integrations", platform::UserInfo{{"tab", "Integrations"}}, "integrations"},
        {"a plain dictionary, as the editor posts it",
         std::map<std::string, std::string>{{"tab", "Integrations"}}, "integrations"},
        {"a plain dictionary without a tab", std::map<std::string, std::string>{}, std::nullopt},
        {"an unknown name", platform::UserInfo{{"tab", "Nope"}}, std::nullopt},
        {"a tab that is not text", platform::UserInfo{{"tab", 3}}, std::nullopt},
        {"no tab", platform::UserInfo{{"page", "Advanced"}}, std::nullopt},
        {"not a dictionary", std::string("Advanced"), std::nullopt},
        {"no object", std::any(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        center.post("OpenPelloraySettings", c.object);
        EXPECT_TRUE(opened.empty()) << "the window opens in a later turn of the main queue";
        main.queue.drain();
        // Exactly one call per post, and it stops the test here so that the next line cannot read
        // an empty list.
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], c.expected);
        // The list is shared by the cases, so it is emptied to keep the count at one for the next.
        opened.clear();
    }
    // Information in the user info, not the object, is not a request for a page.
    center.post("OpenPelloraySettings", platform::UserInfo{{"tab", "Advanced"}});
    main.queue.drain();
    ASSERT_EQ(opened.size(), 1u);
    // The request is still answered, but without a page, even though "Advanced" is a valid tab
    // name.
    EXPECT_EQ(opened[0], std::nullopt);
}

} // namespace
