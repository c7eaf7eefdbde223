// The pages of the settings window on Qt's offscreen platform: General (theme, menu-bar icon,
// app presence, login item, startup preset row), Advanced (the dockutil confirmation), Updates,
// Wyrlo Integrations and Backup & Restore; screenshots of each go to build/screenshots/settings.
#include "SettingsTestSupport.h"
#include "tests/support/FocusMarks.h"
#include "tests/support/TextContrast.h"

#include "app/settings/AdvancedSettingsDetailView.h"
#include "app/settings/DataManagementDetailView.h"
#include "app/settings/GeneralSettingsDetailView.h"
#include "app/ui/SettingsControls.h"
#include "app/settings/SettingsView.h"
#include "app/settings/StartupPresetSettingsRow.h"
#include "app/settings/UpdatesSettingsDetailView.h"
#include "app/settings/WyrloIntegrationsPage.h"
#include "app/shell/AppModeController.h"
#include "app/shell/MenuBarManager.h"
#include "app/shellui/AppPresenceWiring.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QComboBox>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::settings;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

using SettingsCategory = tarnwick::settings::SettingsCategory;

// Adds to the fixture a window to show pages in and helpers that act on it as a user would. A test
// that shows several pages deletes each window before making the next.
class SettingsPagesTest : public SettingsFixture {
protected:
    // Shows `page` in a settings-sized window.
    template<class Page>
    Page* show(Page* p)
    {
        // The window is replaced here, not deleted, so a test calling this twice must delete the
        // first window itself.
        window = new QMainWindow;
        // The window takes ownership of the page, so the returned pointer is good until the window
        // is deleted.
        window->setCentralWidget(p);
        window->resize(712, 680);
        window->show();
        settle();
        return p;
    }

    void screenshot(const std::string& name)
    {
        // Lets pending layout and painting finish, so the picture shows the state the test has
        // just set.
        settle();
        // Without the build directory in the environment, the pictures go under the system's
        // temporary folder.
        const char* build = std::getenv("TARNWICK_BUILD_DIR");
        fs::path folder = fs::path(build ? build : fs::temp_directory_path().string()) / "screenshots" / "settings";
        fs::create_directories(folder);
        window->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    // Picks an entry as a user would. It may be called with the entry that is already current,
    // which still counts as a choice.
    static void choose(QComboBox* picker, const QString& label)
    {
        const int index = picker->findText(label);
        // findText gives -1 for a label that is not listed. The assertion leaves this helper
        // alone; the calling test goes on, with the failure recorded.
        ASSERT_GE(index, 0) << label.toStdString();
        picker->setCurrentIndex(index);
        // Qt sends activated for a user's choice and not for setCurrentIndex, so it is emitted by
        // hand for the code that listens to it.
        Q_EMIT picker->activated(index);
        settle();
    }

    // Returns the whole preferences file as raw bytes, so that comparing two readings shows a
    // change to any key. A file that cannot be opened reads as an empty string.
    static std::string preferencesText()
    {
        std::ifstream in(platform::paths::preferencesDir() / "com.ovrin.Tarnwick.plist", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Becomes null by itself when the window is deleted, so it does not dangle between pages.
    QPointer<QMainWindow> window;
};

// Checks both directions: a choice in the menu reaches the manager and the stored preferences, and
// a switch made through the manager reaches the menu.
TEST_F(SettingsPagesTest, ThemeMenuFollowsTheManagerAndSwitchesTheTheme)
{
    // Switched before the page is built, so "Ocean" in the menu has to be read from the manager
    // and cannot come from a change signal.
    themes->switchTheme("tarnwick-ocean");
    auto* general = show(new GeneralSettingsDetailView(page));
    QComboBox* theme = general->themePicker();
    EXPECT_EQ(theme->currentText(), "Ocean") << "the first opening shows the current theme";
    QStringList names;
    for (int i = 0; i < theme->count(); ++i)
        names << theme->itemText(i);
    // Asks for these three names and allows others, so adding a theme does not break the test.
    EXPECT_TRUE(names.contains("Default") && names.contains("Neon") && names.contains("Ocean"));
    screenshot("general-ocean");

    choose(theme, "Neon");
    EXPECT_EQ(themes->currentTheme().id, "tarnwick-neon");
    // Read through a separate defaults object, to show that the choice was stored and not just
    // held by the manager.
    EXPECT_EQ(platform::UserDefaults("com.ovrin.Tarnwick").stringForKey("Tarnwick.SelectedThemeID"), "tarnwick-neon");
    const ThemeColors& neon = themes->currentTheme().lightMode;
    // The swatches show the light-mode colours, in this order; the spoken names below must follow
    // the same order.
    std::vector<QColor> expected{SettingsTheme::color(neon.primaryColor), SettingsTheme::color(neon.secondaryColor),
                                 SettingsTheme::color(neon.accentColor), SettingsTheme::color(neon.backgroundColor)};
    std::vector<QColor> shown;
    QStringList read;
    for (auto* swatch : general->swatches()) {
        shown.push_back(swatch->color());
        read << QAccessible::queryAccessibleInterface(swatch)->text(QAccessible::Name);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(read, (QStringList{"Neon primary color", "Neon secondary color", "Neon accent color",
                                 "Neon background color"}))
        << "a screen reader reads whose colours they are";
    screenshot("general-neon");

    // A theme chosen elsewhere moves the menu.
    themes->switchTheme("tarnwick-default");
    // This change did not come through the picker, so the page needs a turn of the event loop to
    // hear of it.
    settle();
    EXPECT_EQ(theme->currentText(), "Default");
    EXPECT_EQ(general->selectedThemeID(), "tarnwick-default");
}

// Follows a choice from the picker through the settings and the refresh callback to a real
// MenuBarManager drawing on a recording status bar.
TEST_F(SettingsPagesTest, MenuBarIconIsStoredAndShownByTheStatusItem)
{
    Journal journal;
    auto bar = std::make_shared<RecordingStatusBar>(journal);
    MenuBarManager::Dependencies deps;
    deps.settings = &appSettings;
    deps.mainQueue = &main.queue;
    // Answers yes for any image name, so the test does not depend on which image resources are
    // installed.
    deps.hasImage = [](const std::string&) { return true; };
    MenuBarManager menuBar(ShellServices{}, deps);
    menuBar.setStatusBar(bar);
    menuBar.showStatusItem();
    // The manager works through this queue, so the status item is brought up to date before the
    // page is built.
    main.queue.drain();
    // This callback links the page to the manager. It is set before the page is built, since the
    // context is handed over at that point.
    page.refreshMenuBar = [&] { menuBar.refreshMenuBar(); };

    auto* general = show(new GeneralSettingsDetailView(page));
    QComboBox* icons = general->menuBarIconPicker();
    EXPECT_EQ(icons->accessibleName(), "Menu Bar Icon");
    EXPECT_EQ(icons->currentText(), "Light");
    // Drops what the set-up recorded, so the count at the end reflects the choice made below.
    journal.take();
    choose(icons, "Simple White");
    main.queue.drain();
    EXPECT_EQ(appSettings.menuBarLogo(), "simple-white");
    EXPECT_EQ(platform::UserDefaults("com.ovrin.Tarnwick").stringForKey("menuBarLogo"), "simple-white");
    // Stops the test if there is no status item, as the next line reads its image.
    ASSERT_TRUE(menuBar.statusItem());
    EXPECT_EQ(menuBar.statusItem()->image().resource, "simple-white");
    // At least one drawing is asked for, not exactly one, so an extra refresh does no harm.
    EXPECT_GE(journal.count("image simple-white"), 1u);
}

// The picker just changes a setting. The services attached to the settings carry that change to
// the activation policy and the status item, which is why the test wires them up by hand.
TEST_F(SettingsPagesTest, AppPresenceMovesTheDockTileAndTheStatusItem)
{
    Journal journal;
    auto bar = std::make_shared<RecordingStatusBar>(journal);
    ShellServices services;
    // One presence object is shared by the menu bar manager and the mode controller, so the policy
    // read below is the one they both work on.
    services.presence = std::make_shared<AppPresence>();
    MenuBarManager::Dependencies deps;
    deps.settings = &appSettings;
    deps.mainQueue = &main.queue;
    MenuBarManager menuBar(services, deps);
    menuBar.setStatusBar(bar);
    menuBar.showStatusItem();
    AppModeController::Dependencies modeDeps;
    modeDeps.settings = &appSettings;
    modeDeps.menuBar = &menuBar;
    modeDeps.mainQueue = &main.queue;
    modeDeps.presence = services.presence;
    AppSettingsServices effects;
    // The controller holds a plain pointer to the menu bar manager, so the manager is created
    // first and has to outlive the controller's use.
    effects.presence = std::make_shared<AppModeController>(std::move(modeDeps));
    appSettings.setServices(effects);
    main.queue.drain();

    auto* general = show(new GeneralSettingsDetailView(page));
    QComboBox* presence = general->appPresencePicker();
    EXPECT_EQ(presence->currentText(), "Menu Bar Only");
    choose(presence, "Dock Only");
    // The mode takes effect through the main queue, so its virtual clock is moved on by 100 ms
    // instead of waiting in real time.
    main.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(appSettings.appMode(), "dockAppOnly");
    EXPECT_EQ(services.presence->activationPolicy(), ActivationPolicy::regular);
    // Dock Only has to do both things: give the application a regular policy and take the status
    // item away. Going back must undo both.
    EXPECT_FALSE(menuBar.statusItem());
    choose(presence, "Menu Bar Only");
    main.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(services.presence->activationPolicy(), ActivationPolicy::accessory);
    EXPECT_TRUE(menuBar.statusItem());
    // The settings belong to the fixture and outlive this test's menu bar manager. Detaching the
    // services keeps them from reaching it through the controller afterwards.
    appSettings.setServices({});
}

// Works with real files: the switch must create the desktop entry when turned on and delete it
// when turned off.
TEST_F(SettingsPagesTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry)
{
    // Points the configuration folder into the test's own home, so the autostart folder of the
    // user running the tests is left alone.
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / ".config").string());
    ShellServices services;
    services.presence = std::make_shared<AppPresence>();
    MenuBarManager::Dependencies deps;
    deps.settings = &appSettings;
    deps.mainQueue = &main.queue;
    MenuBarManager menuBar(services, deps);
    AppSettingsServices effects;
    // Here the control comes from the application's own wiring function and is not put together by
    // hand, so the wiring is tested too.
    effects.presence = makeAppModeControl(services, menuBar);
    appSettings.setServices(effects);

    auto* general = show(new GeneralSettingsDetailView(page));
    ToggleSwitch* login = general->launchAtLoginSwitch();
    EXPECT_EQ(login->accessibleName(), "Launch at login");
    EXPECT_FALSE(login->isChecked());
    const fs::path entry = home.path() / ".config/autostart/com.ovrin.Tarnwick.desktop";
    QTest::mouseClick(login, Qt::LeftButton);
    main.advance(std::chrono::milliseconds(100));
    settle();
    // The file, the setting and the switch are checked together, as any one of them could change
    // without the others.
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(appSettings.launchAtLogin());
    EXPECT_TRUE(login->isChecked());
    QTest::mouseClick(login, Qt::LeftButton);
    main.advance(std::chrono::milliseconds(100));
    settle();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(login->isChecked());
    // As in the presence test, the services are detached before the local menu bar manager they
    // depend on goes away.
    appSettings.setServices({});
}

// Takes one row through its states in sequence: nothing chosen, a message, a chosen preset, that
// preset deleted, and back to none. Each step starts from what the one before left behind.
TEST_F(SettingsPagesTest, StartupRowFollowsThePresetsAndTheCoordinator)
{
    auto& context = store.container().viewContext();
    // Kept so that this preset can be deleted later; the second one has no name and tests the
    // substitute label.
    auto work = addPreset(context, std::string("Work"), 0, 100);
    addPreset(context, std::nullopt, 1, 90);
    auto* general = show(new GeneralSettingsDetailView(page));
    StartupPresetSettingsRow* row = general->startupRow();
    QComboBox* picker = row->picker();
    EXPECT_EQ(picker->accessibleName(), "Startup preset");
    EXPECT_EQ(picker->currentText(), "None");
    // Visibility is asked relative to the row, so the answer does not depend on whether the window
    // itself is showing.
    EXPECT_FALSE(row->noteLabel()->isVisibleTo(row));

    coordinator.setMessage(StartupPresetCoordinator::kApplyFailedMessage);
    settle();
    EXPECT_EQ(row->noteLabel()->text(), StartupPresetCoordinator::kApplyFailedMessage);
    EXPECT_TRUE(row->noteLabel()->isVisibleTo(row));

    choose(picker, "Work");
    // The id is stored, not the name, so a preset keeps its place as the startup choice whatever
    // it is called.
    EXPECT_EQ(appSettings.startupPresetID(), work->id()->string());
    EXPECT_FALSE(coordinator.message()) << "a new choice clears the message";
    EXPECT_FALSE(row->noteLabel()->isVisibleTo(row));
    // Index 0 is "None" and 1 is "Work", so the preset without a name comes at 2.
    EXPECT_EQ(picker->itemText(2), "Unnamed Preset");

    // Deleted elsewhere: the picker shows it unavailable, last, with the warning.
    coordinator.setMessage(StartupPresetCoordinator::kPellorayNotReadyMessage);
    // The stored id is not touched by the deletion, which is what leaves the row pointing at a
    // preset that no longer exists.
    context.deleteObject(*work);
    ASSERT_TRUE(context.save());
    // The row hears of the deletion some time after the save, so the test runs the event loop
    // until the text changes.
    ASSERT_TRUE(pump([&] { return picker->currentText() == "Unavailable preset"; }));
    EXPECT_EQ(picker->currentIndex(), picker->count() - 1);
    // The coordinator has a message waiting as well, but the warning about the missing preset
    // takes its place in the note.
    EXPECT_EQ(row->noteLabel()->text().toStdString(), kUnavailablePresetWarning);
    screenshot("general-startup-unavailable");
    // The entry is already current, so this sends activated without a change of value. The row has
    // to compare with the stored id before it clears the message.
    choose(picker, "Unavailable preset");
    EXPECT_TRUE(coordinator.message()) << "choosing the same value changes nothing";
    // Once the stored id is empty there is no missing preset to stand for, so the extra entry
    // goes, and the warning and the message with it.
    choose(picker, "None");
    EXPECT_EQ(appSettings.startupPresetID(), "");
    EXPECT_EQ(picker->findText("Unavailable preset"), -1);
    EXPECT_FALSE(row->noteLabel()->isVisibleTo(row));
    EXPECT_FALSE(coordinator.message());
}

// Turning the switch off is held back until the alert is answered. The setting, the switch, the
// note's icon and the stored file are checked around each answer.
TEST_F(SettingsPagesTest, TurningDockutilOffAsksFirst)
{
    auto* advanced = show(new AdvancedSettingsDetailView(page));
    ToggleSwitch* dockutil = advanced->useDockutilSwitch();
    EXPECT_EQ(dockutil->accessibleName(), "Use dockutil");
    EXPECT_TRUE(dockutil->isChecked()) << "on by default";
    EXPECT_EQ(advanced->note()->iconLabel()->property("symbolName").toString(), "checkmark.circle.fill");
    screenshot("advanced-on");
    // Taken before the first click, so any write to the preferences during a refused change would
    // show up as a difference.
    const std::string stored = preferencesText();

    enum class Answer { keepOn, escape, turnOff };
    // Both ways of declining must end alike: the Keep On button and the Escape key.
    for (Answer answer : {Answer::keepOn, Answer::escape}) {
        QTest::mouseClick(dockutil, Qt::LeftButton);
        settle();
        // Gives the alert while it is open and null once it is closed, so it serves to check both.
        // The click returns with the alert still open, which lets the test go on and answer it.
        QMessageBox* box = advanced->confirmation();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowTitle(), "Turn Off dockutil?");
        EXPECT_EQ(box->informativeText(), "Turn this off only if dock changes stop working on your version of macOS.");
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(dockutil->isChecked()) << "the switch stays on while asking";
        if (answer == Answer::keepOn)
            named<QPushButton>(box, "Keep On")->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
        settle();
        EXPECT_FALSE(advanced->confirmation());
        EXPECT_TRUE(appSettings.useDockutil());
        EXPECT_TRUE(dockutil->isChecked());
        EXPECT_EQ(preferencesText(), stored) << "the key is not written again";
    }

    // A screen reader's toggle is a click: the page still asks, and the switch stays on meanwhile.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(dockutil);
    // Both pointers are used below, so the test stops here if either is missing.
    ASSERT_TRUE(accessible && accessible->actionInterface());
    EXPECT_EQ(accessible->text(QAccessible::Name), "Use dockutil");
    // The accessible state is compared with the switch before and during the question, so a screen
    // reader does not announce "off" too early.
    EXPECT_TRUE(accessible->state().checked);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settle();
    ASSERT_TRUE(advanced->confirmation());
    EXPECT_TRUE(dockutil->isChecked());
    EXPECT_TRUE(accessible->state().checked);
    screenshot("advanced-confirmation");
    // Agreeing is the one answer here that changes the setting, and it must reach the stored
    // preferences and the note as well.
    named<QPushButton>(advanced->confirmation(), "Turn Off")->click();
    settle();
    EXPECT_FALSE(appSettings.useDockutil());
    EXPECT_EQ(platform::UserDefaults("com.ovrin.Tarnwick").boolForKey("useDockutil"), false);
    EXPECT_FALSE(dockutil->isChecked());
    EXPECT_EQ(advanced->note()->iconLabel()->property("symbolName").toString(), "exclamationmark.triangle.fill");
    screenshot("advanced-off");

    // The opposite direction goes straight through: one click, no alert, and the value is stored
    // at once.
    QTest::mouseClick(dockutil, Qt::LeftButton);
    settle();
    EXPECT_FALSE(advanced->confirmation()) << "turning on needs no confirmation";
    EXPECT_TRUE(appSettings.useDockutil());
    EXPECT_TRUE(platform::UserDefaults("com.ovrin.Tarnwick").boolForKey("useDockutil"));
}

// Uses two dictionaries in place of the application's own information, so the expected version
// text does not change with each release.
TEST_F(SettingsPagesTest, UpdatesShowsTheVersionAndAButtonOnlyAnUpdaterEnables)
{
    platform::PlistDictionary info{{"CFBundleShortVersionString", platform::PlistValue(std::string("3.1"))},
                                   {"CFBundleVersion", platform::PlistValue(std::string("310"))}};
    // The null second argument means there is no updater. The button is still shown, but disabled.
    auto* updates = show(new UpdatesSettingsDetailView(&info, nullptr));
    EXPECT_EQ(updates->versionLabel()->text(), "Version 3.1 (Build 310)");
    ASSERT_TRUE(updates->checkButton());
    EXPECT_EQ(updates->checkButton()->text(), "Check for Updates");
    EXPECT_FALSE(updates->checkButton()->isEnabled()) << "no updater";
    EXPECT_GE(updates->checkButton()->minimumWidth(), 140);
    screenshot("updates");
    // Removes the first window and the page in it before show puts another window in the same
    // member.
    delete window.data();

    // Without a build number the label falls back to "Unknown" as a whole, although the short
    // version is there.
    platform::PlistDictionary noBuild{{"CFBundleShortVersionString", platform::PlistValue(std::string("3.1"))}};
    auto* unknown = show(new UpdatesSettingsDetailView(&noBuild, nullptr));
    EXPECT_EQ(unknown->versionLabel()->text(), "Unknown");
}

// The page is built twice: first with nothing registered, to see its placeholders, then with
// factories that record the order in which they are called.
TEST_F(SettingsPagesTest, WyrloPageListsBothPelloraysThenMivorelThenTheAccessList)
{
    auto* bare = show(new WyrloIntegrationsPage(page));
    // The four entries are two Pelloray cards, the Mivorel card and the access list. The count
    // must hold even when no factory supplies their contents.
    ASSERT_EQ(bare->entries().size(), 4u) << "the cards are there with nothing installed";
    EXPECT_TRUE(named<QLabel>(bare, "BETA"));
    screenshot("wyrlo-placeholders");
    delete window.data();

    auto& registry = SettingsPageRegistry::shared();
    std::vector<std::string> built;
    // One factory serves both Pelloray cards and is told them apart by the id it receives, so the
    // id is recorded with the call.
    registry.registerEmbed(SettingsEmbed::pellorayIntegrationCard, [&](const SettingsPageContext&, const std::string& id) {
        built.push_back("card " + id);
        return new QLabel(QString::fromStdString(id));
    });
    registry.registerEmbed(SettingsEmbed::mivorelIntegrationCard, [&](const SettingsPageContext&, const std::string&) {
        built.push_back("mivorel");
        return new QLabel("Mivorel");
    });
    registry.registerEmbed(SettingsEmbed::incomingAccessSection, [&](const SettingsPageContext&, const std::string&) {
        built.push_back("access");
        return new QLabel("access");
    });
    auto* wyrlo = show(new WyrloIntegrationsPage(page));
    // The registry is shared by the whole process and the factories refer to this test's local
    // list, so they are taken out as soon as the page is built, before the results are checked.
    for (auto e : {SettingsEmbed::pellorayIntegrationCard, SettingsEmbed::mivorelIntegrationCard,
                   SettingsEmbed::incomingAccessSection})
        registry.unregisterEmbed(e);
    EXPECT_EQ(built, (std::vector<std::string>{"card com.ovrinstudio.Pelloray", "card tamblor.pelloRay", "mivorel",
                                               "access"}));
    // The order of building does not prove the order on screen, so the top of each entry is
    // measured in the page's coordinates as well.
    std::vector<int> tops;
    for (QWidget* e : wyrlo->entries())
        tops.push_back(e->mapTo(wyrlo, QPoint()).y());
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end())) << "shown top to bottom in that order";
}

TEST_F(SettingsPagesTest, EachBackupButtonOpensAFreshSheet)
{
    auto& registry = SettingsPageRegistry::shared();
    // Guarded pointers turn null when a dialog is deleted, which is how the test can tell that a
    // closed sheet has gone.
    std::vector<QPointer<QDialog>> sheets;
    // The loop variable is captured by value because the factory is called long after this loop
    // has ended; the locals that live through the whole test are captured by reference.
    for (auto wizard : {SettingsEmbed::exportWizard, SettingsEmbed::importWizard})
        registry.registerEmbed(wizard, [&, wizard](const SettingsPageContext& c, const std::string&) {
            // The wizard has to work on the same object context as the store, not on one of its
            // own.
            EXPECT_EQ(c.context, &store.container().viewContext());
            auto* dialog = new QDialog;
            dialog->setObjectName(wizard == SettingsEmbed::exportWizard ? "export" : "import");
            sheets.push_back(dialog);
            return dialog;
        });
    auto* backup = show(new DataManagementDetailView(page));
    screenshot("backup");
    // Import is pressed twice, so a page that kept its first sheet and showed it again would be
    // caught.
    for (QPushButton* button : {backup->exportButton(), backup->importButton(), backup->importButton()}) {
        button->click();
        settle();
        ASSERT_TRUE(sheets.back());
        EXPECT_EQ(sheets.back()->parentWidget(), window.data());
        EXPECT_EQ(sheets.back()->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(sheets.back()->isVisible());
        sheets.back()->reject();
        // Gives a deletion that was put off to the event loop the chance to happen before the
        // pointer is checked.
        settle();
        EXPECT_TRUE(sheets.back().isNull()) << "a closed sheet is gone";
    }
    // Removed because the shared registry would otherwise keep factories that refer to this test's
    // locals.
    registry.unregisterEmbed(SettingsEmbed::exportWizard);
    registry.unregisterEmbed(SettingsEmbed::importWizard);
    // Three presses must have made three dialogs.
    EXPECT_EQ(sheets.size(), 3u);
    EXPECT_EQ(named<QPushButton>(backup, "Export Backup"), backup->exportButton());
}

// The texts of the pages allowed below WCAG's floor, each by its widget and why: none.
const std::vector<AllowedText> kAllowedPageTexts{};

// Goes through three themes, two appearances and ten categories, which makes 60 windows, each
// opened afresh. In each it checks the page's width and measures the contrast of the texts at
// every scroll position it stops at.
TEST_F(SettingsPagesTest, ScreenshotsOfTheWholeWindowInLightAndDark)
{
    // Every list of the pages has a row to show.
    auto& context = store.container().viewContext();
    addPreset(context, std::string("Work"), 0, 100, platform::Uuid::generate(), std::string("[\"spacer\"]"));
    appSettings.setExcludedApps({"/Applications/Mail.app"});
    appSettings.setCloseOtherApps(true);
    appSettings.setLastContextEnabled(true);
    // The browser mode that needs a permission shows its warning card.
    appSettings.setUseLightweightBrowserLaunching(false);
    // Gathers the measurements of all the windows, so the summary printed at the end covers
    // passing texts as well as failing ones.
    ContrastTable table;
    for (const char* theme : {"tarnwick-default", "tarnwick-ocean", "tarnwick-neon"}) {
        themes->switchTheme(theme);
        for (const char* scheme : {"light", "dark"}) {
            // The appearance is read from this global key: "Dark" selects dark, and having no key
            // at all means light, so light removes it instead of writing a value.
            platform::UserDefaults global(".GlobalPreferences");
            if (std::string(scheme) == "dark")
                global.set("AppleInterfaceStyle", std::string("Dark"));
            else
                global.removeObject("AppleInterfaceStyle");
            // The order matters: the key is written first, then the manager reads it, then the
            // settings theme tells its listeners, and only then is a window built and measured.
            themes->refreshAppearance();
            SettingsTheme::instance().announce();
            for (SettingsCategory c : allSettingsCategories()) {
                // Nine characters are the length of "tarnwick-", so the name reads, for example,
                // "ocean dark general".
                const std::string name = std::string(theme).substr(9) + " " + scheme + " " + std::string(caseName(c));
                SCOPED_TRACE(name);
                window = new QMainWindow;
                window->setCentralWidget(new SettingsView(page, c));
                window->resize(960, 680);
                window->show();
                settle();
                // Pictures are kept for the default and neon themes, with a prefix that keeps
                // their file names apart. Ocean is measured like the others but not saved.
                if (std::string(theme) == "tarnwick-default")
                    screenshot(std::string("window-") + scheme + "-" + std::string(caseName(c)));
                else if (std::string(theme) == "tarnwick-neon")
                    screenshot(std::string("neon-window-") + scheme + "-" + std::string(caseName(c)));
                // Nothing is cut at the right edge: each page is as wide as its view at most.
                for (auto* scroll : window->findChildren<QScrollArea*>())
                    if (scroll->widget())
                        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width())
                            << "the page is cut at the right";
                // Scrolled through, so every text is measured where it is drawn.
                for (auto* scroll : window->findChildren<QAbstractScrollArea*>()) {
                    // Covers every kind of scroll area in the window, lists as well as the page
                    // itself. One with nothing to scroll has equal ends and gets a single pass.
                    QScrollBar* bar = scroll->verticalScrollBar();
                    // Half a page at a time, so each text is whole on screen at some step.
                    for (int at = bar->minimum();; at = std::min(bar->maximum(), at + std::max(1, bar->pageStep() / 2))) {
                        bar->setValue(at);
                        settle();
                        const auto texts = withoutAllowed(measureTexts(window), kAllowedPageTexts);
                        table.add("settings " + name, texts);
                        // Failures are added without stopping, so one run lists all the poor texts
                        // and still fills the table.
                        for (const auto& text : poorTexts(texts))
                            ADD_FAILURE() << "hard to read: " << text;
                        // Checked after measuring, so the very end of the page is measured too
                        // before the loop stops.
                        if (at >= bar->maximum())
                            break;
                    }
                }
                // Closes this window before the next theme, appearance or category is set up.
                delete window.data();
            }
        }
    }
    std::printf("%s", table.text().c_str());
}

// Focused from the keyboard, the sidebar's rows show a mark that stands out by 3:1, on the selected
// row's accent and on the bare sidebar, in every theme and appearance.
TEST_F(SettingsPagesTest, SidebarRowsShowFocusInEveryThemeAndAppearance)
{
    // One row per measured button, printed at the end, so the margin above the limit can be seen
    // even when the test passes.
    ContrastTable marks("lowest focus-mark contrast per window");
    for (const char* theme : {"tarnwick-default", "tarnwick-ocean", "tarnwick-neon"}) {
        themes->switchTheme(theme);
        for (const char* scheme : {"light", "dark"}) {
            const std::string name = "settings sidebar " + std::string(theme).substr(9) + " " + scheme;
            SCOPED_TRACE(name);
            platform::UserDefaults global(".GlobalPreferences");
            if (std::string(scheme) == "dark")
                global.set("AppleInterfaceStyle", std::string("Dark"));
            else
                global.removeObject("AppleInterfaceStyle");
            themes->refreshAppearance();
            SettingsTheme::instance().announce();
            window = new QMainWindow;
            // Kept in a variable because the sidebar's buttons are reached through the view.
            auto* view = new SettingsView(page, SettingsCategory::general);
            window->setCentralWidget(view);
            window->resize(960, 680);
            window->show();
            settle();
            // The view opened on General, so that row is the selected one with the accent behind
            // it, while Advanced shows the mark on the plain sidebar.
            for (SettingsCategory c : {SettingsCategory::general, SettingsCategory::advanced}) {
                const double ratio = focusMarkContrast(view->button(c));
                // Added before the check, so a ratio that is too low appears in the table next to
                // the limit it missed.
                marks.add(name, {{std::string(caseName(c)), "SidebarButton", "", ratio, kFocusMarkContrast}});
                EXPECT_GE(ratio, kFocusMarkContrast) << caseName(c) << (c == SettingsCategory::general ? " (selected)" : "");
            }
            delete window.data();
        }
    }
    // The last round leaves the key at "Dark"; removing it puts the appearance back to light.
    platform::UserDefaults(".GlobalPreferences").removeObject("AppleInterfaceStyle");
    std::printf("%s", marks.text().c_str());
}

// The settings window's alert (turning dockutil off) reads against what is behind it in each stock
// theme, light and dark: it takes the application's palette.
TEST_F(SettingsPagesTest, AlertsReadInEveryThemeAndAppearance)
{
    // The page is built once and stays open through all six combinations, so each alert opens on a
    // page that has lived through theme changes.
    auto* advanced = show(new AdvancedSettingsDetailView(page));
    ContrastTable table;
    for (const char* theme : {"tarnwick-default", "tarnwick-ocean", "tarnwick-neon"}) {
        themes->switchTheme(theme);
        for (const char* scheme : {"light", "dark"}) {
            platform::UserDefaults global(".GlobalPreferences");
            if (std::string(scheme) == "dark")
                global.set("AppleInterfaceStyle", std::string("Dark"));
            else
                global.removeObject("AppleInterfaceStyle");
            themes->refreshAppearance();
            SettingsTheme::instance().announce();
            const std::string name = "settings alert " + std::string(theme).substr(9) + " " + scheme;
            SCOPED_TRACE(name);
            // The switch is on at the start of each round, and turning it off is what brings up
            // the alert.
            QTest::mouseClick(advanced->useDockutilSwitch(), Qt::LeftButton);
            settle();
            QMessageBox* box = advanced->confirmation();
            ASSERT_TRUE(box);
            const auto texts = measureTexts(box);
            // An alert in which no text was found would have no poor texts either and would pass
            // without having been measured.
            ASSERT_FALSE(texts.empty());
            table.add(name, texts);
            for (const auto& text : poorTexts(texts))
                ADD_FAILURE() << "hard to read: " << text;
            // Declining leaves the switch on, which the next round needs: from off, a click would
            // turn it on without asking and there would be no alert to measure.
            named<QPushButton>(box, "Keep On")->click();
            settle();
        }
    }
    // Takes away the dark setting left by the last round, as the sidebar test does.
    platform::UserDefaults(".GlobalPreferences").removeObject("AppleInterfaceStyle");
    std::printf("%s", table.text().c_str());
}

} // namespace
