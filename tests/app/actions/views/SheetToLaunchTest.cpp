// From the sheet to the browser, in an emulated Mac: a profile picked in the sheet over a fake
// Chrome data folder is stored, and the stored action starts the fake Google Chrome with that
// profile folder.
#include "app/presets/DockPresetManager.h"

#include "tests/app/actions/views/ViewTestSupport.h"

#include "app/actions/views/ActionSettingsView.h"
#include "app/actions/views/BrowserProfileSelectionView.h"
#include "app/store/PersistenceController.h"
#include "core/actions/ActionManager.h"
#include "core/actions/AppActions.h"
#include "core/actions/BrowserProfileLauncherLite.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/services/support/Await.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <QComboBox>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// QtEnvironment returns early when an application object exists, so registering it from several
// test files in one program still leaves a single QApplication.
[[maybe_unused]] ::testing::Environment* const launchQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The sheet saves through one persistence controller and a second one reads the preset back, so
// the launcher works from what reached the store and not from the sheet's memory.
TEST(SheetToLaunch, AProfilePickedInTheSheetStartsChromeWithIt)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    // The defaults domain is process-wide. A failed ASSERT returns from the test at once, so a
    // destructor resets it where a plain call at the end would be missed.
    struct RestoreDomain {
        ~RestoreDomain() { platform::UserDefaults::setStandardDomain(std::nullopt); }
    } restoreDomain;
    const std::string chrome = mac.appURL("Google Chrome");
    const fs::path data = mac.home() / "Library/Application Support/Google/Chrome";
    // The profile list and the profile folders must be in place before Detect Profiles is clicked.
    writeFile(data / "Local State",
              readFile(corpusDir() / "browser-profiles" / "Borodin-Atamanov__chromium-default-settings__Local_State.json"));
    for (const char* folder : {"Default", "Profile 1"}) {
        fs::create_directories(data / folder);
        writeFile(data / folder / "Preferences", "{}");
    }

    PersistenceController store(false);
    ASSERT_TRUE(store.isStoreReady());
    auto& context = store.container().viewContext();
    auto preset = context.insertNewObject<DockPreset>();
    preset->setName("Browse");
    // The apps attribute holds a JSON array as text, here with the Chrome URL as its one entry.
    preset->setApps("[\"" + chrome + "\"]");
    // Saved before the sheet opens, so the preset is already in the store that the second
    // controller looks in by object ID.
    ASSERT_TRUE(context.save());

    ActionSettingsView sheet(preset, chrome, "Google Chrome", context);
    sheet.show();
    settle();
    click(&sheet, "Open with Profile");
    ASSERT_NE(sheet.profilePicker(), nullptr);
    click(sheet.profilePicker(), "Detect Profiles");
    // Detection may finish after the click returns, and the menu stays null until there are
    // profiles to show.
    ASSERT_TRUE(pumpUntil([&] { return sheet.profilePicker()->profileMenu() != nullptr; }));
    auto* menu = sheet.profilePicker()->profileMenu();
    // Count and text are checked first, so that index 2 below is sure to mean Profile 1.
    ASSERT_EQ(menu->count(), 3);
    ASSERT_EQ(menu->itemText(2), "Profile 1");
    // Setting the index from code emits currentIndexChanged but not activated, so the picker has
    // to take the choice from the former.
    menu->setCurrentIndex(2);
    settle();
    click(&sheet, "Save");
    // The sheet closes when the save succeeds; if it stays open, the model's error message
    // explains the failure.
    ASSERT_FALSE(sheet.isVisible()) << sheet.model().state().errorMessage;

    // The stored action as the next apply reads it, carried out by the lightweight launcher.
    PersistenceController next(false);
    auto stored = next.container().viewContext().existingObject(preset->objectID());
    ASSERT_TRUE(stored);
    // The first star unwraps the lookup result and the second the shared pointer to the preset.
    auto action = core::ActionManager::shared().getAction(**stored, chrome);
    ASSERT_EQ(action->actionType(), "open_browser_profile");
    core::BrowserProfileLauncherLite lite(sourceDir() / "core/actions/Scripts/browser_launcher.sh");
    core::OpenBrowserProfileAction::useLaunchers(&lite, nullptr);
    // The action keeps a pointer to the local launcher. This guard is declared after it and so is
    // destroyed first, clearing the pointer while the launcher still exists.
    struct RestoreLaunchers {
        ~RestoreLaunchers() { core::OpenBrowserProfileAction::useLaunchers(nullptr, nullptr); }
    } restoreLaunchers;
    await(action->execute(chrome));
    // The launch is reported by the fake application itself, so it is awaited separately from the
    // end of the action.
    auto launch = mac.waitForFakeAppEvent(
        [](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Google Chrome"; });
    ASSERT_TRUE(launch);
    // The whole text must be a single argument: split at the space, Chrome would get the folder
    // name Profile and a stray 1.
    EXPECT_NE(std::find(launch->args.begin(), launch->args.end(), "--profile-directory=Profile 1"), launch->args.end());
}

} // namespace
} // namespace tarnwick::testing
