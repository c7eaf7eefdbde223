// "Turn Off" on the Advanced page reaches the apply engine at once: the next apply writes the
// Dock through the defaults import, without a restart.
#include "SettingsTestSupport.h"

#include "app/settings/AdvancedSettingsDetailView.h"
#include "app/ui/SettingsControls.h"
#include "tests/app/apply/ApplyTestSupport.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::settings;
using namespace tarnwick::testing;

namespace {

// Applies two presets in one process with the switch turned off between them, and tells the two
// writers apart by the console message that the defaults path prints.
TEST(AdvancedApplyTest, TurningDockutilOffSwitchesTheNextApplyToTheDefaultsWriter)
{
    ensureApplication();
    TempDir home{"tarnwick-settings-apply"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ConsoleCapture console;
    ApplyWorld world{std::make_shared<ScriptedDock>(), std::make_shared<platform::VirtualClock>()};
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    world.makePreset("B", {"file:///Applications/Mail.app/"});

    SettingsPageContext page;
    page.settings = &world.settings();
    QMainWindow window;
    auto* advanced = new AdvancedSettingsDetailView(page);
    window.setCentralWidget(advanced);
    window.show();
    settle();

    ASSERT_TRUE(world.apply("A", true));
    // The baseline: with the switch still on, the message is absent, so finding it later can be
    // put down to the click.
    EXPECT_FALSE(console.contains("User has disabled dockutil usage. Using defaults method."));

    QTest::mouseClick(advanced->useDockutilSwitch(), Qt::LeftButton);
    settle();
    // The click alone does not finish the change; a confirmation opens, and its "Turn Off" button
    // has to be pressed as well.
    ASSERT_TRUE(advanced->confirmation());
    named<QPushButton>(advanced->confirmation(), "Turn Off")->click();
    settle();

    // Drops the output of the first apply, so that a match below can come from the second one
    // alone.
    console.clear();
    ASSERT_TRUE(world.apply("B", true));
    EXPECT_TRUE(console.contains("User has disabled dockutil usage. Using defaults method."));
}

} // namespace
