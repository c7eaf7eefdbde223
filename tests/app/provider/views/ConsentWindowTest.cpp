// The consent window offscreen, over the real service with a pending consent: the answers by
// button, key and close button, the one-second arming of "Allow", one window for two showings,
// and the warning about an application of another team posing as one Tarnwick knows.
#include "app/provider/views/WyrloConsentView.h"
#include "app/provider/views/WyrloConsentWindowController.h"
#include "tests/app/provider/ProviderTestSupport.h"
#include "tests/app/provider/ProviderViewsTestSupport.h"
#include "tests/support/PlainTextLabels.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace tarnwick::testing {
namespace {

class ConsentWindow : public ::testing::Test {
public:
    void SetUp() override
    {
        ensureQApplication("tw_tests_app_provider_views");
        world = std::make_unique<ProviderWorld>();
        controller = std::make_unique<WyrloConsentWindowController>(world->clock);
        world->consent.forward = controller.get();
        world->start();
    }
    void TearDown() override
    {
        controller.reset();
        world.reset();
        QApplication::processEvents();
    }

    std::shared_ptr<ApprovalResult> ask(std::set<std::string> scopes = kAllScopes, std::optional<Uuid> replaces = std::nullopt,
                                        wyrlo::AppIdentity from = notekeeper())
    {
        auto result = world->approve(requestFrom(std::move(from), std::move(scopes), replaces));
        EXPECT_TRUE(world->runUntil([&] { return world->service->approvalPending(); }));
        QApplication::processEvents();
        return result;
    }

    QPushButton* button(const char* name) const
    {
        for (auto* b : controller->window()->findChildren<QPushButton*>())
            if (b->text() == name)
                return b;
        return nullptr;
    }

    void armed()
    {
        world->advance(std::chrono::milliseconds(1000));
        QApplication::processEvents();
    }

    std::unique_ptr<ProviderWorld> world;
    std::unique_ptr<WyrloConsentWindowController> controller;
};

TEST_F(ConsentWindow, ShowsTheRequestAndItsPermissions)
{
    auto result = ask();
    auto* window = controller->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Allow Access to Tarnwick");
    // The content keeps its size; the window adds its own title bar and frame.
    EXPECT_EQ(controller->view()->size(), QSize(460, 430));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(controller->view()->requestText(), QString::fromUtf8("“com.example.Notekeeper” wants to connect to Tarnwick"));
    EXPECT_EQ(controller->view()->permissionLines(),
              (QStringList{QString::fromUtf8("•  Apply (switch to) a preset"),
                           QString::fromUtf8("•  Receive live updates when presets change"),
                           QString::fromUtf8("•  Read your preset list and active preset")}));

    armed();
    screenshot(window, "consent-window");

    controller->view()->dontAllow();
    world->waitFor(result);
    EXPECT_EQ(result->describe(), "permissionDenied");
}

TEST_F(ConsentWindow, TheAskingAppsNameAndIdentityAreShownAsTyped)
{
    for (const auto& [what, name] : markupNames()) {
        SCOPED_TRACE(what);
        auto result = world->approve(requestFrom({name, name}, {"tarnwick.presets.read"}));
        ASSERT_TRUE(world->runUntil([&] { return world->service->approvalPending(); }));
        QApplication::processEvents();
        auto* view = controller->view();
        ASSERT_TRUE(view);
        // The identity lines as a user opens them.
        for (auto* toggle : view->findChildren<QToolButton*>())
            if (toggle->accessibleName() == "App identity" && !toggle->isChecked())
                toggle->click();
        QApplication::processEvents();
        // At least the bundle identifier and the signing team quote it unchanged (the request line
        // carries the label as the service cleaned it); every label shown draws its text as it stands.
        EXPECT_GE(labelsHolding(view, QString::fromStdString(name)).size(), 2u);
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisibleTo(view))
                EXPECT_TRUE(drawnAsItStands(label));
        view->dontAllow();
        world->waitFor(result);
    }
}

TEST_F(ConsentWindow, ReplacementWording)
{
    auto replaced = grantFor("Notekeeper", notekeeper());
    world.reset();
    world = std::make_unique<ProviderWorld>(std::vector<PairingRecord>{replaced});
    controller = std::make_unique<WyrloConsentWindowController>(world->clock);
    world->consent.forward = controller.get();
    world->start();
    auto result = ask({"tarnwick.presets.read"}, replaced.credential.id());
    EXPECT_EQ(controller->view()->requestText(),
              QString::fromUtf8("“com.example.Notekeeper” is asking to change its permissions"));
    controller->view()->dontAllow();
    world->waitFor(result);
}

TEST_F(ConsentWindow, ReturnAllowsOnlyAfterOneSecond)
{
    auto result = ask();
    auto* window = controller->window();
    EXPECT_FALSE(button("Allow")->isEnabled());
    QTest::keyClick(window, Qt::Key_Return);
    world->settle();
    EXPECT_FALSE(result->done);
    EXPECT_TRUE(world->service->approvalPending());

    world->advance(std::chrono::milliseconds(999));
    QApplication::processEvents();
    EXPECT_FALSE(button("Allow")->isEnabled());

    // Showing again re-arms.
    controller->show(world->service);
    QApplication::processEvents();
    world->advance(std::chrono::milliseconds(999));
    QApplication::processEvents();
    EXPECT_FALSE(button("Allow")->isEnabled());
    armed();
    EXPECT_TRUE(button("Allow")->isEnabled());
    QTest::keyClick(controller->window(), Qt::Key_Return);
    world->waitFor(result);
    EXPECT_EQ(result->describe(), "success");
}

TEST_F(ConsentWindow, EscapeDontAllowAndCloseAllRefuse)
{
    const std::vector<std::pair<std::string, std::function<void(ConsentWindow&)>>> answers{
        {"Escape", [](ConsentWindow& t) { QTest::keyClick(t.controller->window(), Qt::Key_Escape); }},
        {"Don't Allow", [](ConsentWindow& t) { QTest::mouseClick(t.button("Don't Allow"), Qt::LeftButton); }},
        {"close button", [](ConsentWindow& t) { t.controller->window()->close(); }},
    };
    for (const auto& [name, answer] : answers) {
        auto result = ask();
        armed();
        answer(*this);
        world->waitFor(result);
        EXPECT_EQ(result->describe(), "permissionDenied") << name;
        EXPECT_FALSE(controller->window()) << name; // the approval closed it
    }
    EXPECT_TRUE(world->persistence->stored().empty());
}

TEST_F(ConsentWindow, TwoShowingsKeepOneWindow)
{
    auto result = ask();
    auto* first = controller->window();
    controller->show(world->service);
    QApplication::processEvents();
    EXPECT_EQ(controller->window(), first);
    int windows = 0;
    for (auto* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Allow Access to Tarnwick")
            ++windows;
    EXPECT_EQ(windows, 1);

    // After an answer the window waits with "Allow" disabled until the approval closes it.
    armed();
    world->service->answerConsent(true);
    QApplication::processEvents();
    EXPECT_EQ(controller->view()->requestText(), QString::fromUtf8("Waiting for a connection request…"));
    EXPECT_FALSE(button("Allow")->isEnabled());
    world->waitFor(result);
}

// Another team's app with Mivorel's identifier: the main text says so, the identity is open, and
// Return refuses ("Don't Allow" is the default). An app Tarnwick does not know gets none of it.
TEST_F(ConsentWindow, AnAppPosingAsOneTarnwickKnowsIsCalledOut)
{
    auto result = ask(kAllScopes, std::nullopt, {"com.ovrin.Mivorel", "FRGN7Q2K9Z"});
    auto* window = controller->window();
    ASSERT_TRUE(window);
    auto* view = controller->view();
    EXPECT_EQ(view->requestText(), QString::fromUtf8("“com.ovrin.Mivorel” wants to connect to Tarnwick"));
    EXPECT_EQ(view->warningText(),
              QString::fromUtf8("This app is not Mivorel. It uses Mivorel’s identifier, but it was signed by another "
                                "developer (team FRGN7Q2K9Z). Don’t allow it unless you trust that developer."));
    EXPECT_TRUE(view->identityShown());
    for (const char* line : {"com.ovrin.Mivorel", "Signing team: FRGN7Q2K9Z"}) {
        QLabel* label = nullptr;
        for (auto* l : window->findChildren<QLabel*>())
            if (l->text() == line)
                label = l;
        ASSERT_TRUE(label) << line;
        EXPECT_TRUE(label->isVisible()) << line;
    }
    EXPECT_FALSE(button("Allow")->isDefault());
    EXPECT_TRUE(button("Don't Allow")->isDefault());

    armed();
    screenshot(window, "consent-window-foreign-mivorel");
    EXPECT_TRUE(button("Allow")->isEnabled()); // still there for one who trusts that developer
    QTest::keyClick(window, Qt::Key_Return);
    world->waitFor(result);
    EXPECT_EQ(result->describe(), "permissionDenied");

    // The next request, from an app Tarnwick does not know, reads as before.
    auto plain = ask();
    EXPECT_EQ(controller->view()->warningText(), QString());
    EXPECT_FALSE(controller->view()->identityShown());
    EXPECT_TRUE(button("Allow")->isDefault());
    EXPECT_FALSE(button("Don't Allow")->isDefault());
    controller->view()->dontAllow();
    world->waitFor(plain);
}

// Every text of the consent window, armed, reads against what is behind it in each stock theme,
// light and dark; the window follows a change of either while it is open.
TEST_F(ConsentWindow, ReadsInEveryThemeAndAppearance)
{
    ThemedApplication themes;
    auto result = ask();
    armed();
    ContrastTable table;
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            const std::string name = "consent " + std::string(theme).substr(9) + " " + schemeName(scheme);
            SCOPED_TRACE(name);
            themes.use(theme, scheme);
            QApplication::processEvents();
            const auto texts = measureTexts(controller->window());
            ASSERT_FALSE(texts.empty());
            table.add(name, texts);
            for (const auto& text : poorTexts(texts))
                ADD_FAILURE() << "hard to read: " << text;
        }
    std::printf("%s", table.text().c_str());
    QTest::mouseClick(button("Don't Allow"), Qt::LeftButton);
    world->waitFor(result);
}

} // namespace
} // namespace tarnwick::testing
