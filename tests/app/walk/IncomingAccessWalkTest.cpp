// The walk over Wyrlo Integrations' list of apps with access holding a grant that needs attention
// (its listener could not start), on a page as wide as the
// settings window gives it. The section is made once and then shown in every stock theme, light
// and dark, as a page the user keeps open while the appearance changes.
#include "app/provider/settings/IncomingAccessSection.h"
#include "tests/app/provider/ProviderTestSupport.h"
#include "tests/app/walk/WalkSupport.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/transport/WyrloListener.h"
#include "wyrlo/transport/WyrloServer.h"
#include "tests/support/ThemedApplication.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

TEST(ScreenWalk, AnIncomingGrantThatNeedsAttention)
{
    ensureWalkApplication();
    // Mivorel's grant cannot listen once the saved access is reloaded: it needs attention.
    auto failing = grantFor("Mivorel", mivorel());
    ProviderWorld world({failing});
    world.start();
    ASSERT_TRUE(world.service->provider());
    world.service->provider()->setServerCreatedHookForTesting(
        [id = failing.credential.id()](const wyrlo::PairingRecord& record, const std::shared_ptr<wyrlo::WyrloServer>& server) {
            if (record.credential.id() == id)
                server->listenerForTesting()->failNextStartForTesting();
        });
    world.service->reloadSavedAccess();
    ASSERT_TRUE(world.runUntil([&] { return !world.service->busy(); }));
    // Under the world's home, where the appearance is read.
    ThemedApplication themes;
    platform::NotificationCenter workspace;
    provider::ProviderViewsEnvironment env;
    env.service = world.service;
    env.workspaceCenter = &workspace;
    env.openURL = [](const platform::Url&) {};

    QWidget page;
    page.resize(600, 420);
    auto* section = new provider::IncomingAccessSection(env, &page);
    section->resize(560, 400);
    page.show();
    auto settle = [&] {
        world.settle();
        QApplication::processEvents();
        settleWindows();
    };
    auto badgeShown = [&] {
        for (auto* label : section->findChildren<QLabel*>())
            if (label->text() == "Needs attention" && label->isVisible())
                return true;
        return false;
    };
    ASSERT_TRUE(world.runUntil([&] {
        QApplication::processEvents();
        return badgeShown();
    })) << "the grant that cannot listen reads \"Needs attention\"";

    ScreenWalk walk("an incoming grant that needs attention");
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        settle();
        walk.visit(&page, "Wyrlo Integrations apps with access", "a grant needs attention");
    }
    walk.finish();
}

} // namespace
} // namespace tarnwick::testing
