// The walk over the Pelloray card of Wyrlo Integrations over a real service whose Pelloray consents
// as scripted, in a window as wide as the settings page: ready to connect with its details sheet,
// connected (its details, then with access narrowed), and after a forget that failed (its text in
// orange, the details asking for the saved access). Each in every stock theme, light and dark, on
// an 800 × 600 screen.
#include "app/appsettings/AppSettings.h"
#include "app/provider/settings/PellorayIntegrationCard.h"
#include "tests/app/pelloray/PellorayServiceFixture.h"
#include "tests/app/provider/ProviderViewsTestSupport.h"
#include "tests/app/walk/WalkSupport.h"
#include "tests/support/ThemedApplication.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>

namespace tarnwick::pelloraytest {
namespace {

using provider::PellorayIntegrationCard;
using testing::everyThemePair;
using testing::ScreenWalk;
using testing::ThemePair;

void pump()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        queue().runUntil([] { return false; }, std::chrono::milliseconds(10));
    }
}

class WyrloCardWalk : public PellorayServiceFixture {
protected:
    void SetUp() override
    {
        testing::ensureWalkApplication();
        PellorayServiceFixture::SetUp();
        appSettings = std::make_unique<AppSettings>(platform::UserDefaults("com.ovrin.Tarnwick.cardwalk"));
        // Pelloray approves exactly what is asked and keeps the grant on its side.
        requestGrant = [this](Url, wyrlo::AppIdentity provider, std::string consumer, std::set<std::string> scopes,
                              std::optional<Uuid>, std::optional<Uuid>) -> asio::awaitable<PairingRecord> {
            PairingRecord record{PairingCredential::generate(), provider.bundleID, std::string("Tarnwick"), std::nullopt,
                                 scopes, wyrlo::AppIdentity{consumer, kTeam}};
            pelloray.grants->setStored({record});
            auto restoring = pelloray.provider->restore();
            co_await std::move(restoring);
            co_return record;
        };
    }
    void TearDown() override
    {
        window.reset();
        pump();
        PellorayServiceFixture::TearDown();
    }

    // The card in a window as wide as the settings page holds it.
    PellorayIntegrationCard* card()
    {
        provider::PellorayCardEnvironment env;
        env.service = service;
        env.integration = integration;
        env.settings = appSettings.get();
        env.workspaceCenter = &workspace->center;
        env.openURL = [](const Url&) {};
        window = std::make_unique<QWidget>();
        window->resize(620, 400);
        auto* made = new PellorayIntegrationCard(kV5, env, window.get());
        made->resize(600, 200);
        window->show();
        pump();
        return made;
    }

    bool waitFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000 && !done(); ++i)
            pump();
        return done();
    }

    // The card (`shown`, or a new one), then its details sheet, in `state`.
    void visit(ScreenWalk& walk, const std::string& state, PellorayIntegrationCard* shown = nullptr)
    {
        PellorayIntegrationCard* c = shown ? shown : card();
        walk.visit(window.get(), "Pelloray card", state);
        c->openDetails();
        pump();
        ASSERT_TRUE(c->sheet());
        walk.visitDialog(c->sheet(), "Pelloray details sheet", state);
        if (state == "connected") {
            c->sheet()->controlToggle()->click();
            pump();
            walk.visitDialog(c->sheet(), "Pelloray details sheet", "connected, access narrowed");
            c->sheet()->controlToggle()->click();
            pump();
        }
        c->closeDetails();
        pump();
    }

    std::unique_ptr<AppSettings> appSettings;
    std::unique_ptr<QWidget> window;
};

TEST_F(WyrloCardWalk, ThePellorayCardReadyConnectedAndAfterAFailedForget)
{
    testing::ThemedApplication themes;
    install(kV5);
    settings->wyrlo = false;
    start();
    ScreenWalk walk("the Pelloray card");
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        visit(walk, "ready to connect");
    }

    PellorayIntegrationCard* c = card();
    c->openDetails();
    pump();
    ASSERT_TRUE(c->sheet());
    c->sheet()->primaryButton()->click();
    ASSERT_TRUE(waitFor([&] { return service->state().kind() == StateKind::connected && !service->pairingInProgress(); }));
    c->closeDetails();
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        visit(walk, "connected");
    }

    c = card();
    saved->failNextSave(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialStorage)));
    c->askToForget();
    ASSERT_NE(c->forgetConfirmation(), nullptr);
    c->forget();
    ASSERT_TRUE(waitFor([&] { return c->errorMessage().has_value(); }));
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        visit(walk, "forget failed", c);
    }
    walk.finish();
}

} // namespace
} // namespace tarnwick::pelloraytest
