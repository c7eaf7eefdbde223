// The Pelloray card's widgets offscreen over a real service: the header and its accessible name,
// the details sheet's parts, Connect through Pelloray's (scripted) consent, "Manage", the forget
// confirmation and an error shown in orange.
#include "app/provider/settings/PellorayIntegrationCard.h"
#include "app/main/SettingsPages.h"
#include "app/ui/SettingsPageRegistry.h"
#include "app/settings/WyrloIntegrationsPage.h"
#include "app/provider/settings/ProviderViewsEnvironment.h"
#include "app/appsettings/AppSettings.h"
#include "tests/app/pelloray/PellorayServiceFixture.h"
#include "tests/app/provider/ProviderViewsTestSupport.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace tarnwick::pelloraytest {
namespace {

using provider::PellorayDetailsSheet;
using provider::PellorayIntegrationCard;
using testing::screenshot;

// Qt events and the main queue are run in turns because each can feed the other: a click posts
// work to the queue, and its result changes widgets. Five rounds take about 50 ms, as the
// condition is false throughout.
void pump()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        queue().runUntil([] { return false; }, std::chrono::milliseconds(10));
    }
}

// Adds to the service fixture what the widgets need: settings of their own, a window to live in,
// and a list that catches opened URLs in place of a browser.
class PellorayCardViewsTest : public PellorayServiceFixture {
protected:
    std::unique_ptr<AppSettings> appSettings;
    std::vector<Url> opened;
    std::unique_ptr<QWidget> window;

    void SetUp() override
    {
        // Comes before anything that could make a widget, since Qt requires the application object
        // to exist first.
        testing::ensureQApplication("tw_tests_app_provider_pelloraycard");
        PellorayServiceFixture::SetUp();
        // A defaults domain of the test's own, so switching settings here does not write to the
        // app's domain.
        appSettings = std::make_unique<AppSettings>(platform::UserDefaults("com.ovrin.Tarnwick.cardtest"));
        // Pelloray approves exactly what is asked and keeps the grant on its side.
        requestGrant = [this](Url, wyrlo::AppIdentity provider, std::string consumer, std::set<std::string> scopes,
                              std::optional<Uuid>, std::optional<Uuid>) -> asio::awaitable<PairingRecord> {
            // The scopes are copied from the request without change, which lets a test compare the
            // saved grant with the switches on the sheet.
            PairingRecord record{PairingCredential::generate(), provider.bundleID, std::string("Tarnwick"), std::nullopt,
                                 scopes, wyrlo::AppIdentity{consumer, kTeam}};
            pelloray.grants->setStored({record});
            // The provider side has to load the new grant before the record is handed back,
            // because the app goes on to connect with that credential. Returning earlier would let
            // the connection meet a provider that does not know it yet.
            auto restoring = pelloray.provider->restore();
            co_await std::move(restoring);
            co_return record;
        };
    }

    void TearDown() override
    {
        // The window goes first because its card works with the service and settings of this
        // fixture. The pump then runs what is still queued while the service exists, and the base
        // class tears it down last.
        window.reset();
        pump();
        PellorayServiceFixture::TearDown();
    }

    // Builds a card in a new window and shows it. The window owns the card, so the pointer must
    // not be deleted. A second call replaces the window and destroys the earlier card, leaving its
    // pointer unusable.
    PellorayIntegrationCard* card(const std::string& id)
    {
        provider::PellorayCardEnvironment env;
        env.service = service;
        env.integration = integration;
        env.settings = appSettings.get();
        env.workspaceCenter = &workspace->center;
        env.openURL = [this](const Url& url) { opened.push_back(url); };
        window = std::make_unique<QWidget>();
        window->resize(620, 400);
        auto* made = new PellorayIntegrationCard(id, env, window.get());
        made->resize(600, 200);
        window->show();
        pump();
        return made;
    }

    // Checks before the first pump, so a condition that already holds costs no time. 2000 rounds
    // of about 50 ms give a limit near 100 seconds; the return value then says whether the
    // condition holds.
    bool waitFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000 && !done(); ++i)
            pump();
        return done();
    }
};

// Follows one grant through its whole life in the widgets: asked for, saved, shown, and forgotten
// again. The steps build on each other, so the later ones rely on the state the earlier ones left.
TEST_F(PellorayCardViewsTest, ConnectInTheDetailsThenForgetThroughManage)
{
    install(kV5);
    settings->wyrlo = false;
    start();
    auto* c = card(kV5);
    EXPECT_EQ(c->headerButton()->accessibleName().toStdString(),
              "Pelloray 5, Ready to connect. View integration details");
    EXPECT_FALSE(c->legacyNote()->isVisible());
    screenshot(window.get(), "pelloray-card-ready");

    QTest::mouseClick(c->headerButton(), Qt::LeftButton);
    ASSERT_TRUE(c->showsDetails());
    PellorayDetailsSheet* sheet = c->sheet();
    // Both switches are on because there is no grant yet to open from, so Connect will ask for the
    // full set of scopes.
    EXPECT_TRUE(sheet->controlToggle()->isChecked());
    EXPECT_TRUE(sheet->observeToggle()->isChecked());
    EXPECT_EQ(sheet->primaryButton()->text(), "Connect");
    // Being the default button is what lets the Return key press it in the next step.
    EXPECT_TRUE(sheet->primaryButton()->isDefault());
    EXPECT_FALSE(sheet->manageButton()->isVisible());
    screenshot(sheet, "pelloray-card-details");

    // Return presses Connect.
    QTest::keyClick(sheet, Qt::Key_Return);
    // Both conditions are needed. The session can be connected while the pairing flag is still
    // set, and the sheet would then go on showing "Connecting…" instead of the texts checked
    // below.
    ASSERT_TRUE(waitFor([&] { return service->state().kind() == StateKind::connected && !service->pairingInProgress(); }));
    // Connecting must leave the sheet open, as the checks below go on using it.
    ASSERT_TRUE(c->sheet());
    EXPECT_EQ(sheet->statusLabel()->text(), "Connected");
    EXPECT_EQ(sheet->blockText()->text(), "3 docks available in your presets");
    EXPECT_EQ(sheet->primaryButton()->text(), "Done");
    EXPECT_TRUE(sheet->manageButton()->isVisible());
    EXPECT_EQ(saved->stored().size(), 1u);
    // Control and observe were both on and read is included by default, so the record holds all
    // three scopes.
    EXPECT_EQ(saved->stored()[0].scopes, kAll);
    EXPECT_EQ(c->headerButton()->accessibleName().toStdString(), "Pelloray 5, Connected. View integration details");
    screenshot(sheet, "pelloray-card-connected");

    // A switch off turns Done into Update Access and shows the read-only note.
    sheet->controlToggle()->click();
    pump();
    // The grant holds control but the switches no longer ask for it. The two sets differ, so the
    // primary action changes although the session itself is untouched.
    EXPECT_EQ(sheet->primaryButton()->text(), "Update Access");
    EXPECT_TRUE(sheet->readOnlyNote()->isVisibleTo(sheet));

    // Manage → Forget Connection… closes the sheet and asks.
    auto actions = sheet->manageMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Disconnect");
    EXPECT_TRUE(actions[0]->isVisible());
    EXPECT_EQ(actions[1]->text(), "Forget Connection…");
    actions[1]->trigger();
    pump();
    // The sheet is closed before the question appears, so from here on the test works with the
    // card and not with `sheet`.
    EXPECT_FALSE(c->showsDetails());
    QMessageBox* box = c->forgetConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Forget this connection?");
    // Picks the button by its text and not by its place, since the order of message box buttons
    // varies by platform.
    QPushButton* forget = nullptr;
    for (auto* button : box->buttons())
        if (button->text() == "Forget")
            forget = qobject_cast<QPushButton*>(button);
    ASSERT_NE(forget, nullptr);
    forget->click();
    // The records go and busy clears as separate conditions; waiting for both means the forget has
    // fully ended before the store and the header are read.
    ASSERT_TRUE(waitFor([&] { return service->records().empty() && !service->busy(); }));
    pump();
    EXPECT_TRUE(saved->stored().empty());
    EXPECT_FALSE(settings->wyrlo);
    EXPECT_EQ(c->headerButton()->accessibleName().toStdString(),
              "Pelloray 5, Ready to connect. View integration details");
    EXPECT_FALSE(c->errorLabel()->isVisible());
}

// A forget whose save fails must keep the connection, tell the user on the card, and offer a way
// back through reloading.
TEST_F(PellorayCardViewsTest, AFailedForgetShowsItsTextInOrange)
{
    install(kV5);
    grant(kV5);
    start();
    auto* c = card(kV5);
    // Set after start() and the card's creation, so the save it breaks is the one made by the
    // forget.
    saved->failNextSave(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialStorage)));
    c->askToForget();
    ASSERT_NE(c->forgetConfirmation(), nullptr);
    // Calls the action directly in place of clicking the box's button, whose wiring the test above
    // covers.
    c->forget();
    ASSERT_TRUE(waitFor([&] { return c->errorMessage().has_value(); }));
    pump();
    EXPECT_EQ(*c->errorMessage(), Service::message(WyrloError(WyrloError::Case::credentialStorage)));
    EXPECT_TRUE(c->errorLabel()->isVisible());
    // The system orange, or a deeper shade of it where the page needs one to read.
    const QRegularExpressionMatch colour =
        QRegularExpression(R"(color: rgba\((\d+), (\d+), (\d+))").match(c->errorLabel()->styleSheet());
    ASSERT_TRUE(colour.hasMatch()) << c->errorLabel()->styleSheet().toStdString();
    // Comparing hue and not the exact colour lets a deeper shade pass, because darkening a colour
    // evenly keeps its hue. For example 255, 149, 0 gives 60 × 149 / 255, about 35, which lies
    // within 25 to 45; pure red is 0 and yellow is 60.
    const int hue = QColor(colour.captured(1).toInt(), colour.captured(2).toInt(), colour.captured(3).toInt()).hsvHue();
    EXPECT_GE(hue, 25);
    EXPECT_LE(hue, 45);
    // The grant could not be removed from storage, so it must still be listed and not vanish from
    // the card alone.
    EXPECT_EQ(service->records().size(), 1u);

    // The sheet now asks for saved access to be reloaded.
    c->openDetails();
    ASSERT_TRUE(c->sheet());
    EXPECT_EQ(c->sheet()->statusBlock(), provider::PellorayStatusBlock::savedAccessAttention);
    EXPECT_TRUE(c->sheet()->reloadButton()->isVisibleTo(c->sheet()));
    // Passes when the button is hidden or disabled; what matters is that it cannot be pressed
    // while storage needs attention.
    EXPECT_FALSE(c->sheet()->primaryButton()->isEnabled() && c->sheet()->primaryButton()->isVisible());
    c->sheet()->reloadButton()->click();
    // The scripted failure was for a single save, so the reload finds working storage and clears
    // the error.
    ASSERT_TRUE(waitFor([&] { return !service->storageError() && !service->busy(); }));
    pump();
    EXPECT_NE(c->sheet()->statusBlock(), provider::PellorayStatusBlock::savedAccessAttention);
    screenshot(window.get(), "pelloray-card-error");
}

// Nothing is installed for kV5 and kV4 is marked as too old, so one card offers to get the app and
// the other to update it.
TEST_F(PellorayCardViewsTest, MissingCopiesOfferTheWebsite)
{
    workspace->availability[kV4] = wyrlo::IntegrationDiscovery::Availability::updateRequired;
    start();
    auto* five = card(kV5);
    EXPECT_EQ(five->headerButton()->accessibleName().toStdString(),
              "Pelloray 5, Not installed. View integration details");
    five->openDetails();
    ASSERT_TRUE(five->sheet());
    EXPECT_EQ(five->sheet()->blockText()->text(), "Install Pelloray 5 to connect it with your presets.");
    EXPECT_TRUE(five->sheet()->linkButton()->isVisibleTo(five->sheet()));
    EXPECT_EQ(five->sheet()->linkButton()->text(), "Get Pelloray");
    // The link button takes the place of the primary button, so the sheet does not show two main
    // actions.
    EXPECT_FALSE(five->sheet()->primaryButton()->isVisibleTo(five->sheet()));
    five->sheet()->linkButton()->click();
    // The click lands in `opened` through the card's openURL callback, so no browser is started.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].string(), "https://ovrin.com/pelloray");
    // Escape closes the sheet.
    QTest::keyClick(five->sheet(), Qt::Key_Escape);
    pump();
    EXPECT_FALSE(five->showsDetails());

    // Replaces the window, so `five` must not be used after this line.
    auto* four = card(kV4);
    EXPECT_EQ(four->headerButton()->accessibleName().toStdString(),
              "Pelloray 4, Update available. View integration details");
    four->openDetails();
    EXPECT_EQ(four->sheet()->linkButton()->text(), "Update Pelloray");

    // The original connection note follows the setting.
    appSettings->setIntegrateWithPelloray(true);
    pump();
    EXPECT_TRUE(four->legacyNote()->isVisible());
}

// The card and its details read in every stock theme, light and dark: connected ("Connected" and
// the dock count in the system green, the details' close mark) and after a failed forget (its text
// in the system orange).
TEST_F(PellorayCardViewsTest, ConnectedAndFailedStatesReadInEveryThemeAndAppearance)
{
    testing::ThemedApplication themes;
    install(kV5);
    grant(kV5);
    start();
    auto* c = card(kV5);
    // The header is the last part to learn of the session, so its name is waited for. The match is
    // case-sensitive: "Ready to connect" does not contain "Connected".
    ASSERT_TRUE(waitFor([&] { return c->headerButton()->accessibleName().contains("Connected"); }));
    testing::ContrastTable table;
    // Measures the texts of one widget, adds them to the table and reports the poor ones.
    // ADD_FAILURE does not stop the run, so one pass lists all the poor texts it finds.
    auto check = [&](QWidget* window, const std::string& name, bool symbols = false) {
        pump();
        auto texts = testing::measureTexts(window);
        if (symbols) {
            const auto marks = testing::measureSymbolButtons(window);
            // Guards against a silent pass: were the close button missing from the measured marks,
            // there would be no poor contrast to report for it.
            EXPECT_TRUE(std::any_of(marks.begin(), marks.end(), [](const testing::MeasuredText& m) {
                return m.text == "Close integration details";
            })) << name << ": the close mark is measured";
            texts.insert(texts.end(), marks.begin(), marks.end());
        }
        // An empty list would pass the loop below without having checked anything.
        ASSERT_FALSE(texts.empty()) << name;
        table.add(name, texts);
        for (const auto& text : testing::poorTexts(texts))
            ADD_FAILURE() << name << ": hard to read: " << text;
    };
    auto everyTheme = [&](const std::function<void(const std::string&)>& measure) {
        for (const char* theme : testing::ThemedApplication::kThemes)
            for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                // Drops the first nine characters of the theme's id to shorten the name in
                // messages. The id must have at least nine, as substr throws on a start beyond the
                // end.
                const std::string appearance = std::string(theme).substr(9) + " " + testing::schemeName(scheme);
                SCOPED_TRACE(appearance);
                themes.use(theme, scheme);
                measure(appearance);
            }
    };
    // The sheet is opened after the theme is applied and closed again before the next one, so each
    // measurement sees a sheet opened under that theme. A failed ASSERT leaves this lambda only,
    // and the remaining themes are still measured.
    everyTheme([&](const std::string& appearance) {
        check(window.get(), "pelloray card connected " + appearance);
        c->openDetails();
        ASSERT_TRUE(c->sheet());
        ASSERT_EQ(c->sheet()->statusLabel()->text(), "Connected");
        check(c->sheet()->window(), "pelloray details connected " + appearance, true);
        c->closeDetails();
        pump();
    });

    // Comes after the connected pass because the error stays on the card from here on, and the
    // first pass needs the card without it.
    saved->failNextSave(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialStorage)));
    c->askToForget();
    ASSERT_NE(c->forgetConfirmation(), nullptr);
    c->forget();
    ASSERT_TRUE(waitFor([&] { return c->errorMessage().has_value(); }));
    everyTheme([&](const std::string& appearance) {
        ASSERT_TRUE(c->errorLabel()->isVisible());
        check(window.get(), "pelloray card failed " + appearance);
    });
    // Printed on success too, so the measured contrasts can be read without a failure.
    std::printf("%s", table.text().c_str());
}

// Checks the order of the page's entries: Pelloray 5, then Pelloray 4, then something that is not
// a Pelloray card.
TEST_F(PellorayCardViewsTest, ThePageHoldsOneCardPerCopyBeforeMivorel)
{
    start();
    // Set before the page is built, since the cards on it are made by the registered embeds and
    // not by this fixture's card().
    Service::setShared(service);
    auto& registry = settings::SettingsPageRegistry::shared();
    registerSettingsPages(registry);
    // Mivorel's card stands in as its placeholder here: only the order matters.
    registry.unregisterEmbed(settings::SettingsEmbed::mivorelIntegrationCard);
    registry.unregisterEmbed(settings::SettingsEmbed::incomingAccessSection);
    {
        // The inner block destroys the page and its cards before the embed is unregistered and the
        // shared service is cleared below.
        settings::SettingsPageContext context;
        settings::WyrloIntegrationsPage page(context);
        const auto& entries = page.entries();
        // Fatal on purpose, as the next lines index the first three entries.
        ASSERT_GE(entries.size(), 3u);
        auto* first = dynamic_cast<PellorayIntegrationCard*>(entries[0]);
        auto* second = dynamic_cast<PellorayIntegrationCard*>(entries[1]);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->providerBundleID(), kV5);
        EXPECT_EQ(second->providerBundleID(), kV4);
        EXPECT_EQ(dynamic_cast<PellorayIntegrationCard*>(entries[2]), nullptr);
    }
    // The registry and the shared service outlive this test, so both are put back to keep later
    // tests in the program from finding them.
    registry.unregisterEmbed(settings::SettingsEmbed::pellorayIntegrationCard);
    Service::setShared(nullptr);
}

} // namespace
} // namespace tarnwick::pelloraytest
