// A designed spacer in the Dock: rendered, built into a bundle, added with dockutil, and shown by
// the stand-in Dock's window on a private Xvfb display, where a screenshot finds its colour.
#include "app/spacers/CustomSpaceService.h"
#include "app/spacers/SpacerIconRenderer.h"
#include "platform/foundation/Url.h"
#include "platform/paths/Paths.h"
#include "tests/app/spacers/ScreenCapture.h"
#include "tests/app/spacers/SpacerTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarnwick::spacers {
namespace {

namespace fs = std::filesystem;

TEST(SpacerInDock, TheDockShowsTheSpacersIcon)
{
    testing::PrivateXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    testing::ScopedEnv display("DISPLAY", xvfb.display());
    testing::ScopedEnv platformName("QT_QPA_PLATFORM", "xcb");
    testing::EmulatedMac mac{{.startDock = false, .dockWindow = true}};
    testing::installStandInCompiler(mac.systemRoot());
    const QColor colour(250, 0, 190);
    ASSERT_EQ(testing::screenPixelsNear(xvfb.display(), colour), 0);

    SpacerDesign design;
    design.iconText = "DEV";
    design.iconBackgroundColor = colour;
    const QImage icon = renderIconImage(design);
    CustomSpaceMetadata metadata;
    metadata.iconMode = CustomSpaceIconMode::create;
    CustomSpaceService service;
    auto url = service.createCustomSpace("Dev Tools", icon, metadata, std::nullopt);
    ASSERT_TRUE(url) << url.error().description();

    auto added = mac.run("dockutil", {"--add", url->filePath().string(), "--no-restart"});
    ASSERT_TRUE(added.succeeded()) << added.err;
    mac.startDock();
    auto state = mac.dockState();
    ASSERT_TRUE(state);
    ASSERT_FALSE(state->tiles.empty());
    bool listed = false;
    for (const auto& tile : state->tiles)
        listed = listed || (tile.kind == "application" && tile.label == std::optional<std::string>("Dev Tools"));
    EXPECT_TRUE(listed);

    // The window is up once the state is published; its first paint may follow a moment later.
    int shown = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         shown < 400 && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        shown = testing::screenPixelsNear(xvfb.display(), colour);
    EXPECT_GE(shown, 400) << "the spacer's colour on screen";
    mac.stopDock();
}

} // namespace
} // namespace tarnwick::spacers
