// A Dock domain that cannot be read is reported as unreadable, never as an empty Dock.
#include "app/dock/DockManager.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/support/DamagedDockDomains.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;

TEST(DamagedDockDomain, ReadingFailsWithTheDamageNamed)
{
    EmulatedMac mac{EmulatedMac::Options{.startDock = false}};
    ConsoleCapture console;
    for (const auto& [what, bytes] : hostile::damagedDockDomains(mac.appURL("Safari"))) {
        SCOPED_TRACE(what);
        writeFile(mac.dockPreferencesFile(), bytes);
        auto snapshot = DockManager::readCurrentDock();
        ASSERT_FALSE(snapshot);
        EXPECT_EQ(snapshot.error().kind(), DockReadError::Kind::commandFailed);
        EXPECT_NE(snapshot.error().detail().find("com.apple.dock.plist is damaged"), std::string::npos)
            << snapshot.error().detail();
    }
}
