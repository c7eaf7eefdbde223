// The walk over the consent window an application's connection request opens, over the real
// service: just opened (Allow held back for a second), armed, and with the asking application's
// identity shown. Each in every stock theme, light and dark, on an 800 × 600 screen.
#include "app/provider/views/WyrloConsentView.h"
#include "app/provider/views/WyrloConsentWindowController.h"
#include "tests/app/provider/ProviderTestSupport.h"
#include "tests/app/walk/WalkSupport.h"
#include "tests/support/ThemedApplication.h"

#include <QToolButton>

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

TEST(ScreenWalk, TheConsentWindowAskingArmedAndWithTheIdentity)
{
    ensureWalkApplication();
    // The world first: it moves HOME, where the appearance is read from.
    auto world = std::make_unique<ProviderWorld>();
    ThemedApplication themes;
    auto controller = std::make_unique<WyrloConsentWindowController>(world->clock);
    world->consent.forward = controller.get();
    world->start();
    ScreenWalk walk("the consent window");
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        // The asking application's identifier is its own word: it carries markup and a mark.
        auto result = world->approve(requestFrom({"com.example." + walkNameText(0), kTeam}));
        ASSERT_TRUE(world->runUntil([&] { return world->service->approvalPending(); }));
        QApplication::processEvents();
        ASSERT_TRUE(controller->window());
        walk.visitDialog(controller->window(), "consent window", "asking");
        world->advance(std::chrono::milliseconds(1000));
        QApplication::processEvents();
        walk.visitDialog(controller->window(), "consent window", "armed");
        for (auto* toggle : controller->view()->findChildren<QToolButton*>())
            if (toggle->accessibleName() == "App identity" && !toggle->isChecked())
                toggle->click();
        QApplication::processEvents();
        walk.visitDialog(controller->window(), "consent window", "identity shown");
        controller->view()->dontAllow();
        world->waitFor(result);
        QApplication::processEvents();

        // An application posing as the maker's own (its identifier, another team's signature).
        auto posing = world->approve(requestFrom({"com.ovrin.Mivorel", "ZZZZ999999"}));
        ASSERT_TRUE(world->runUntil([&] { return world->service->approvalPending(); }));
        QApplication::processEvents();
        ASSERT_TRUE(controller->window() && controller->view());
        ASSERT_FALSE(controller->view()->warningText().isEmpty());
        walk.visitDialog(controller->window(), "consent window", "impostor warning");
        controller->view()->dontAllow();
        world->waitFor(posing);
        QApplication::processEvents();
    }
    walk.finish();
    controller.reset();
    world.reset();
    QApplication::processEvents();
}

} // namespace
} // namespace tarnwick::testing
