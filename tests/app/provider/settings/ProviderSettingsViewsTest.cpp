// Mivorel's card and the list of applications with access, offscreen over the real service with
// grants in memory: what they show for the service's states, and that their buttons reach the
// service. Screenshots go to build/screenshots.
#include "app/provider/settings/IncomingAccessSection.h"
#include "app/provider/settings/MivorelIntegrationCard.h"
#include "app/ui/SettingsBlocks.h"
#include "app/main/SettingsPages.h"
#include "app/ui/SettingsPageRegistry.h"
#include "app/settings/WyrloIntegrationsPage.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/trust/IntegrationDiscovery.h"
#include "tests/app/provider/ProviderTestSupport.h"
#include "tests/app/provider/ProviderViewsTestSupport.h"
#include "tests/support/PlainTextLabels.h"
#include "tests/support/codesign/SignedBundles.h"
#include "tests/support/mac/EmulatedMac.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using provider::AccessDisplay;
using provider::IncomingAccessSection;
using provider::MivorelAction;
using provider::MivorelIntegrationCard;
using Availability = wyrlo::IntegrationDiscovery::Availability;

// Scope identifiers as they appear in grants and offers. Read has no toggle on the card's sheet:
// an offer made with the apply toggle off still carries it.
const std::string kRead = "tarnwick.presets.read";
const std::string kApply = "tarnwick.presets.apply";
const std::string kObserve = "tarnwick.presets.observe";

// A grant without a name of its own. The section titles such a grant by its position, so the rows
// it produces read "App connection 1", "App connection 2" and so on.
PairingRecord unlabelled(wyrlo::AppIdentity consumer, std::set<std::string> scopes = kAllScopes)
{
    auto record = grantFor("", std::move(consumer), std::move(scopes));
    // An absent label and an empty one differ: grantFor was given "", which would still count as a
    // label, so the optional itself has to be cleared.
    record.label.reset();
    return record;
}

// Texts of the visible labels and buttons under `root`, in creation order.
QStringList visibleTexts(QWidget* root)
{
    // The search is recursive. Visibility is asked relative to `root`, so a widget counts if it
    // would show once `root` does, even when `root` itself is not on screen.
    QStringList texts;
    for (auto* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root))
            continue;
        // A label with empty text falls through to the button test and fails it there, so blank
        // widgets add nothing. QAbstractButton takes in check boxes as well as push buttons.
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty())
            texts << l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty())
            texts << b->text();
    }
    return texts;
}

// First descendant of type T whose text matches exactly, or null. Tests click the result directly
// where the button must exist, and expect null where an action must not be offered. With
// `visibleOnly` false, hidden widgets match too.
template <class T = QPushButton>
T* find(QWidget* root, const QString& text, bool visibleOnly = true)
{
    for (auto* b : root->findChildren<T*>())
        if (b->text() == text && (!visibleOnly || b->isVisibleTo(root)))
            return b;
    return nullptr;
}

// The button `text` of the grant row named `row`.
QPushButton* rowButton(QWidget* root, const QString& row, const QString& text)
{
    // Each row repeats the same button texts, so the text alone is ambiguous. The button must be a
    // direct child of the row widget, whose accessible name is the row's title.
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->parentWidget()->accessibleName() == row && b->isVisibleTo(root))
            return b;
    return nullptr;
}

// Holds one service world and the widgets built over it. A test first calls make(), or builds and
// starts `world` itself, then makeCard() or makeSection(), since both take the service out of
// `world`. After acting on a widget it calls settle() or runUntil() before checking anything the
// service does asynchronously.
class ProviderSettingsViews : public ::testing::Test {
public:
    // Qt needs a QApplication before the first widget is constructed, and the fixture's tests all
    // construct some.
    void SetUp() override { ensureQApplication("tw_tests_app_provider_settings"); }
    void TearDown() override
    {
        // The widgets go before the world because they were built over its service. The last turn
        // of the event loop delivers what the teardown queued, so that it does not run into the
        // next test.
        card.reset();
        section.reset();
        world.reset();
        QApplication::processEvents();
    }

    // Starts a service whose store already holds `stored`. Tests that must change the world
    // between its construction and start(), such as making the first load fail, cannot use this
    // and repeat its steps.
    void make(std::vector<PairingRecord> stored = {}, Availability availability = Availability::notInstalled)
    {
        world = std::make_unique<ProviderWorld>(std::move(stored));
        // Only an available installation has a location; the other states are paired with no URL.
        world->mivorelInstall = {availability, availability == Availability::available
                                                   ? platform::Url::parse("file:///Applications/Mivorel.app/")
                                                   : std::nullopt};
        world->start();
    }

    provider::ProviderViewsEnvironment environment()
    {
        // Everything the widgets reach outside themselves goes through this: the service, a
        // private notification center that tests post to, and URL opening.
        provider::ProviderViewsEnvironment env;
        env.service = world->service;
        env.workspaceCenter = &workspace;
        // Records the address instead of opening it. The callback captures the fixture, so nothing
        // holding this environment may call it after the test ends.
        env.openURL = [this](const platform::Url& url) { opened.push_back(url.string()); };
        return env;
    }

    MivorelIntegrationCard* makeCard()
    {
        // The fixture keeps ownership. The returned pointer is good until the next makeCard() or a
        // reset of `card`, which one test does before its own end.
        card = std::make_unique<MivorelIntegrationCard>(environment());
        card->show();
        world->settle();
        return card.get();
    }
    IncomingAccessSection* makeSection()
    {
        section = std::make_unique<IncomingAccessSection>(environment());
        // The width is fixed and the height is taken from the size hint once, for the rows present
        // now. Grants that arrive later do not resize the section here.
        section->resize(560, section->sizeHint().height());
        section->show();
        return section.get();
    }
    // Lets queued results and redraws arrive.
    void settle()
    {
        // The world comes first: its results can queue widget updates, which the event loop then
        // delivers.
        world->settle();
        QApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the widgets would go before the notification
    // center and the world even without TearDown.
    std::unique_ptr<ProviderWorld> world;
    platform::NotificationCenter workspace;
    std::vector<std::string> opened;
    std::unique_ptr<MivorelIntegrationCard> card;
    std::unique_ptr<IncomingAccessSection> section;
};

// ---- Mivorel's card --------------------------------------------------------------------------

TEST_F(ProviderSettingsViews, NotInstalledOffersTheWebPageAndDone)
{
    make();
    auto* c = makeCard();
    // The accessible name is the title, a comma and the status text, so one comparison covers
    // both. Later tests read the card's state this way.
    EXPECT_EQ(c->accessibleName(), "Mivorel, Install Mivorel to connect it.");
    EXPECT_EQ(c->accessibleDescription(), "Show integration details");
    screenshot(c, "mivorel-card");

    // The click returns with the sheet still open. The sheet is window modal but runs no nested
    // event loop, which is what lets the test go on and press its buttons.
    c->click();
    auto* sheet = c->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->actionRow().action, MivorelAction::getMivorel);
    const auto texts = visibleTexts(sheet);
    EXPECT_TRUE(texts.contains("Get Mivorel"));
    EXPECT_TRUE(texts.contains("Done"));
    EXPECT_FALSE(texts.contains("Connect"));
    EXPECT_EQ(sheet->progressText()->text(), "Install Mivorel to connect it.");
    screenshot(sheet, "mivorel-details-not-installed");

    find(sheet, "Get Mivorel")->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://ovrin.com/mivorel"}));
    find(sheet, "Done")->click();
    EXPECT_FALSE(c->showsDetails());

    // Any other unavailable state sends the user to update it.
    world->mivorelInstall.availability = Availability::unverified;
    // Changing the world's answer notifies nobody, so the card has to be told to look again.
    c->refreshAvailability();
    c->openDetails();
    // The sheet is fetched again because the earlier one was closed with Done; the old pointer
    // must not be used here.
    EXPECT_EQ(c->sheet()->actionRow().action, MivorelAction::updateMivorel);
    EXPECT_TRUE(find(c->sheet(), "Update Mivorel"));
}

TEST_F(ProviderSettingsViews, LaunchesAndTerminationsLookForMivorelAgain)
{
    make();
    auto* c = makeCard();
    ASSERT_EQ(c->statusText(), "Install Mivorel to connect it.");
    world->mivorelInstall = {Availability::available, platform::Url::parse("file:///Applications/Mivorel.app/")};
    // The changed installation is noticed only through this notification. There is no settle()
    // before the check, so the card has to update within post() itself.
    workspace.post(platform::Workspace::didLaunchApplicationNotification);
    EXPECT_EQ(c->accessibleName(), "Mivorel, Available");
    world->mivorelInstall = {Availability::notInstalled, std::nullopt};
    workspace.post(platform::Workspace::didTerminateApplicationNotification);
    EXPECT_EQ(c->statusText(), "Install Mivorel to connect it.");
}

// A copy of Mivorel signed by another team beside the emulated Mac's signed one: the card offers
// the genuine copy, and follows copies that come and go in the application folders while shown.
TEST_F(ProviderSettingsViews, AForeignMivorelCopyIsNotCountedAndTheCardFollowsTheFolders)
{
    // Has to exist before make(), so that the world is nested inside it and can be taken down
    // first.
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    make();
    // Replaces the world's canned answer with the real lookup, which reads bundles from disk and
    // compares their signing team with this build's. It is set before the card is made, so the
    // card's first look already uses it.
    world->findMivorel = [] {
        return wyrlo::IntegrationDiscovery::findInstallation("com.ovrin.Mivorel", platform::codesign::buildTeamIdentifier(),
                                                             wyrlo::IntegrationDiscovery::Role::consumer);
    };
    const fs::path genuine = mac.systemRoot() / "Applications/Mivorel.app";
    ASSERT_TRUE(fs::exists(genuine));
    // Identifier and executable name match the genuine app's, so the signer is what sets this copy
    // apart. A lookup by identifier alone would accept it.
    BundleSpec spec;
    spec.identifier = "com.ovrin.Mivorel";
    spec.executable = "Mivorel";
    spec.schemes = {"wyrlo-spike-consumer"};
    spec.connectionVersion = platform::PlistValue(1);
    spec.signer = Signer::foreign;
    const fs::path foreign = makeBundle(platform::paths::home() / "Applications/Mivorel.app", spec);
    auto* c = makeCard();
    const auto shows = [&](const QString& text) {
        // Folder changes arrive asynchronously, so the status is polled, settling on each round.
        // It returns as soon as the text matches and gives up after 10 seconds.
        return QTest::qWaitFor([&] {
            settle();
            return c->statusText() == text;
        }, 10000);
    };
    EXPECT_TRUE(shows("Available")) << c->statusText().toStdString();

    // Removed and added while the page stays open: no launch, no activation, only the folders.
    const fs::path aside = mac.dir() / "Mivorel.app";
    // Moved out of the application folders rather than deleted, so that it can be put back below.
    // Only the foreign copy is left, and the card reports a failed verification instead of a
    // missing app.
    fs::rename(genuine, aside);
    EXPECT_TRUE(shows("This Mivorel copy could not be verified. Install an official signed build."))
        << c->statusText().toStdString();
    // With neither copy in place the status changes from unverified to not installed.
    fs::remove_all(foreign);
    EXPECT_TRUE(shows("Install Mivorel to connect it.")) << c->statusText().toStdString();
    fs::rename(aside, genuine);
    EXPECT_TRUE(shows("Available")) << c->statusText().toStdString();
    // The world's HOME is set inside the emulated Mac's: both go back before the Mac does.
    card.reset();
    world.reset();
}

TEST_F(ProviderSettingsViews, ConnectThenClosingTheSheetCancels)
{
    make({}, Availability::available);
    auto* c = makeCard();
    c->openDetails();
    auto* sheet = c->sheet();
    ASSERT_EQ(sheet->actionRow().action, MivorelAction::connect);
    // Both toggles start on when no grant is saved, so one click turns apply off and leaves read
    // and observe to be offered.
    sheet->applyToggle()->click(); // read and observe only
    find(sheet, "Connect")->click();
    settle();
    ASSERT_EQ(world->offers.size(), 1u);
    EXPECT_EQ(world->offers[0].scopes, (std::set<std::string>{kRead, kObserve}));
    // No grant exists yet, so the offer names none to replace. Saving changed permissions, tested
    // below, fills this in.
    EXPECT_FALSE(world->offers[0].replacing);
    EXPECT_TRUE(world->service->mivorelConnectionPending());
    EXPECT_EQ(c->accessibleName(), "Mivorel, Connecting…");
    EXPECT_EQ(sheet->actionRow().action, MivorelAction::cancel);
    EXPECT_EQ(sheet->progressText()->text(), "Connecting securely…");
    EXPECT_EQ(sheet->serviceStatusLabel()->text(), "Connecting to Mivorel…");
    // The offer already carries its scopes, so the toggles are locked while it is pending and
    // cannot drift away from what was sent.
    EXPECT_FALSE(sheet->applyToggle()->isEnabled());
    EXPECT_FALSE(sheet->observeToggle()->isEnabled());
    screenshot(sheet, "mivorel-details-connecting");

    // Closing the sheet must also end the pending connection in the service, not just hide the
    // window.
    sheet->reject(); // Escape or any other way the sheet goes
    settle();
    EXPECT_FALSE(c->showsDetails());
    EXPECT_FALSE(world->service->mivorelConnectionPending());
    EXPECT_EQ(world->service->status(), "Connection cancelled.");
    // The toggles survive the sheet.
    EXPECT_EQ(c->toggles(), (provider::DetailToggles{false, true}));
}

TEST_F(ProviderSettingsViews, ASavedGrantSetsTheTogglesAndAChangeAsksToSave)
{
    // Two grants for the same app, each with read and one different optional scope, so the toggles
    // reveal which of the two the card used.
    make({grantFor("Mivorel", mivorel(), {kRead, kApply}), grantFor("Mivorel 2", mivorel(), {kRead, kObserve})},
         Availability::available);
    auto* c = makeCard();
    EXPECT_EQ(c->accessibleName(), "Mivorel, Access saved");
    // The last of Mivorel's grants in the service's list counts.
    const auto last = world->service->integrations().back();
    // The service's order is not assumed. If the list ends with "Mivorel 2", `apply` is false, the
    // observe toggle starts checked, and the click below turns apply on.
    const bool apply = last.scopes.contains(kApply);
    // Exactly one optional scope must be present; otherwise the single boolean could not describe
    // both toggles.
    ASSERT_NE(apply, last.scopes.contains(kObserve));
    c->openDetails();
    auto* sheet = c->sheet();
    EXPECT_EQ(sheet->applyToggle()->isChecked(), apply);
    EXPECT_EQ(sheet->observeToggle()->isChecked(), !apply);
    // The toggles equal the grant's scopes, so there is nothing to save. The action changes as
    // soon as they differ.
    EXPECT_EQ(sheet->actionRow().action, MivorelAction::accessSaved);
    EXPECT_TRUE(visibleTexts(sheet).contains("Access saved"));
    screenshot(sheet, "mivorel-details-access-saved");

    // Both on now: other scopes than the grant's.
    (apply ? sheet->observeToggle() : sheet->applyToggle())->click();
    EXPECT_EQ(sheet->actionRow().action, MivorelAction::savePermissions);
    find(sheet, "Save Permissions")->click();
    settle();
    ASSERT_EQ(world->offers.size(), 1u);
    EXPECT_EQ(world->offers[0].scopes, kAllScopes);
    // The offer names the grant it supersedes, and it must be the same one the toggles were read
    // from.
    EXPECT_EQ(world->offers[0].replacing, last.id);
    // Ends the connection this test started, so that none is pending when the world is torn down.
    c->cancelConnection();
}

TEST_F(ProviderSettingsViews, AFailedSaveOffersOnlyTheReload)
{
    world = std::make_unique<ProviderWorld>();
    world->mivorelInstall = {Availability::available, platform::Url::parse("file:///Applications/Mivorel.app/")};
    // Has to be set between construction and start(), because start() performs the load that
    // fails. It affects one load only, so the reload below succeeds.
    world->persistence->failNextLoad(std::make_exception_ptr(std::runtime_error("The keyring is locked")));
    world->start();
    ASSERT_TRUE(world->service->startupError());
    auto* c = makeCard();
    auto* s = makeSection();
    EXPECT_EQ(c->accessibleName(), "Mivorel, Needs attention");
    c->openDetails();
    EXPECT_EQ(c->sheet()->actionRow().action, MivorelAction::reloadSavedAccess);
    EXPECT_FALSE(find(c->sheet(), "Connect"));

    EXPECT_EQ(s->display(), AccessDisplay::savedAccessPanel);
    const auto texts = visibleTexts(s);
    EXPECT_TRUE(texts.contains("Saved access needs attention"));
    // The exception's own message reaches the user in the panel.
    EXPECT_TRUE(texts.contains("The keyring is locked"));
    screenshot(s, "apps-with-access-repair");

    find(s, "Reload Saved Access")->click();
    // The reload is asynchronous. Both conditions are needed: the error must be gone and the
    // service must have finished its work.
    ASSERT_TRUE(world->runUntil([&] { return !world->service->startupError() && !world->service->busy(); }));
    settle();
    // The store was empty all along, so a successful load leads to the empty state and not to
    // rows.
    EXPECT_EQ(s->display(), AccessDisplay::emptyState);
    EXPECT_EQ(c->accessibleName(), "Mivorel, Available");
    // The sheet was open during the whole reload, so this also checks that an open sheet follows
    // the service.
    EXPECT_EQ(c->sheet()->actionRow().action, MivorelAction::connect);
}

// ---- Apps with access ------------------------------------------------------------------------

TEST_F(ProviderSettingsViews, EmptyListShowsOnlyTheSentence)
{
    make();
    auto* s = makeSection();
    EXPECT_EQ(s->display(), AccessDisplay::emptyState);
    EXPECT_EQ(s->section()->titleLabel()->text(), "Apps with access");
    EXPECT_TRUE(visibleTexts(s).contains(
        QString::fromUtf8("No apps have access yet. Choose Tarnwick in another app’s integrations to connect.")));
}

TEST_F(ProviderSettingsViews, RowsShowLabelsBadgesAndScopes)
{
    // The two unlabelled grants are alike in app and scopes, so their position is the only thing
    // that can tell their rows apart.
    make({grantFor("Mivorel", mivorel()), unlabelled(notekeeper(), {kRead}), unlabelled(notekeeper(), {kRead})});
    auto* s = makeSection();
    ASSERT_EQ(s->display(), AccessDisplay::grantRows);
    const auto texts = visibleTexts(s);
    EXPECT_TRUE(texts.contains("Mivorel"));
    EXPECT_TRUE(texts.contains("Allowed"));
    // The scopes are joined in the sorted order of their identifiers, apply, observe, read, and
    // not in the order they were granted.
    EXPECT_TRUE(texts.contains(QString::fromUtf8(
        "Apply (switch to) a preset · Receive live updates when presets change · Read your preset list and active "
        "preset")));
    // Unlabelled grants are numbered by their place in the service's list.
    const auto& grants = world->service->integrations();
    ASSERT_EQ(grants.size(), 3u);
    QStringList titles;
    // Labelled grants use up a number too. With Mivorel first in the list, the others are "App
    // connection 2" and "App connection 3"; with Mivorel second, they are 1 and 3.
    for (std::size_t i = 0; i < grants.size(); ++i)
        titles << (grants[i].label ? QString::fromStdString(*grants[i].label) : QString("App connection %1").arg(i + 1));
    EXPECT_EQ(titles.count("Mivorel"), 1);
    for (const auto& title : titles)
        EXPECT_TRUE(texts.contains(title)) << title.toStdString();
    screenshot(s, "apps-with-access");
}

TEST_F(ProviderSettingsViews, PermissionsSheetAndRemoval)
{
    make({unlabelled(notekeeper(), {kRead, kApply}), grantFor("Mivorel", mivorel())});
    auto* s = makeSection();
    const auto& grants = world->service->integrations();
    // Index of the unlabelled grant, whichever way the service sorted the two. If grants[0] has a
    // label, `at` is 1 and the row is titled "App connection 2".
    const std::size_t at = grants[0].label ? 1 : 0;
    // A copy, because `grants` refers to the service's live list.
    const auto first = grants[at];
    const QString unlabelledRow = QString("App connection %1").arg(at + 1);

    rowButton(s, unlabelledRow, QString::fromUtf8("Permissions…"))->click();
    ASSERT_TRUE(s->permissionsSheet());
    EXPECT_EQ(s->inspecting()->id, first.id);
    const auto lines = visibleTexts(s->permissionsSheet());
    // The sheet's heading leaves out the number that the row's title has.
    EXPECT_TRUE(lines.contains("App connection"));
    EXPECT_LT(lines.indexOf("Apply (switch to) a preset"), lines.indexOf("Read your preset list and active preset"));
    screenshot(s->permissionsSheet(), "apps-with-access-permissions");

    // "Remove Access…" closes the sheet and asks about that grant.
    find(s->permissionsSheet(), QString::fromUtf8("Remove Access…"))->click();
    EXPECT_FALSE(s->permissionsSheet());
    EXPECT_FALSE(s->inspecting());
    ASSERT_TRUE(s->removeConfirmation());
    // Without a label the question falls back to "this app"; the labelled grant below is asked
    // about by name.
    EXPECT_EQ(s->removeConfirmation()->windowTitle(), QString::fromUtf8("Remove “this app”?"));
    EXPECT_EQ(s->removeConfirmation()->informativeText(),
              "It will no longer be able to use your presets. Connecting again will require your approval.");
    // Cancelling must leave the store alone. The events are settled before counting, so a removal
    // that had been started by mistake would have a chance to show.
    find(s->removeConfirmation(), "Cancel")->click();
    EXPECT_FALSE(s->removing());
    settle();
    EXPECT_EQ(world->service->integrations().size(), 2u);

    // "Remove…" on Mivorel's row, then "Remove".
    auto* removeMivorel = rowButton(s, "Mivorel", QString::fromUtf8("Remove…"));
    ASSERT_TRUE(removeMivorel);
    removeMivorel->click();
    ASSERT_TRUE(s->removeConfirmation());
    EXPECT_EQ(s->removeConfirmation()->windowTitle(), QString::fromUtf8("Remove “Mivorel”?"));
    find(s->removeConfirmation(), "Remove")->click();
    // The question is over as soon as it is answered, while the removal itself still runs in the
    // service. Hence the wait that follows.
    EXPECT_FALSE(s->removing());
    ASSERT_TRUE(world->runUntil([&] { return world->service->integrations().size() == 1u && !world->service->busy(); }));
    settle();
    // The grant must leave the saved store as well as the service's list, or it would return on
    // the next load.
    EXPECT_EQ(world->persistence->stored().size(), 1u);
    EXPECT_FALSE(visibleTexts(s).contains("Mivorel"));
    // Numbers follow the current list: the remaining grant is now first, whatever number it had
    // before.
    EXPECT_TRUE(visibleTexts(s).contains("App connection 1"));
    EXPECT_FALSE(rowButton(s, "Mivorel", QString::fromUtf8("Remove…")));
}

TEST_F(ProviderSettingsViews, OtherAppsNamesAreShownAsTyped)
{
    // A saved grant's label is another app's name for itself: its row, its permissions sheet and
    // the removal question show it as it stands.
    std::vector<PairingRecord> stored;
    // Each name gets its own app identifier, com.example.App0, com.example.App1 and so on, so that
    // the grants belong to different apps.
    for (std::size_t i = 0; i < markupNames().size(); ++i)
        stored.push_back(grantFor(markupNames()[i].name, {"com.example.App" + std::to_string(i), kTeam}, {kRead}));
    make(stored);
    auto* s = makeSection();
    for (const auto& [what, name] : markupNames()) {
        SCOPED_TRACE(what);
        const QString label = QString::fromStdString(name);
        auto shown = labelsHolding(s, label);
        // Without this, a name that was altered on its way to the label would find no labels, and
        // the loop below would pass without checking anything.
        ASSERT_FALSE(shown.empty());
        for (auto* l : shown)
            if (l->isVisible()) // sheets and questions of earlier names are closed
                EXPECT_TRUE(drawnAsItStands(l));

        // The row is looked up by the raw name, so its accessible name has to carry the text
        // unchanged too.
        auto* permissions = rowButton(s, label, QString::fromUtf8("Permissions…"));
        ASSERT_TRUE(permissions);
        permissions->click();
        ASSERT_TRUE(s->permissionsSheet());
        shown = labelsHolding(s->permissionsSheet(), label);
        ASSERT_FALSE(shown.empty());
        for (auto* l : shown)
            if (l->isVisible()) // sheets and questions of earlier names are closed
                EXPECT_TRUE(drawnAsItStands(l));
        find(s->permissionsSheet(), QString::fromUtf8("Remove Access…"))->click();
        ASSERT_TRUE(s->removeConfirmation());
        shown = labelsHolding(s->removeConfirmation(), label);
        ASSERT_FALSE(shown.empty());
        for (auto* l : shown)
            if (l->isVisible()) // sheets and questions of earlier names are closed
                EXPECT_TRUE(drawnAsItStands(l));
        // Cancel keeps the grant and closes the question, leaving the list complete for the next
        // name.
        find(s->removeConfirmation(), "Cancel")->click();
        settle();
    }
}

TEST_F(ProviderSettingsViews, WaitingPanelGivesWayToTheNewGrant)
{
    make();
    auto* s = makeSection();
    // The request stays open until consent is answered, so `result` is collected only after
    // answerConsent().
    auto result = world->approve(requestFrom(notekeeper()));
    // The request reaches the service asynchronously; consent can be answered only once it is
    // pending.
    ASSERT_TRUE(world->runUntil([&] { return world->service->approvalPending(); }));
    settle();
    EXPECT_EQ(s->display(), AccessDisplay::waitingPanel);
    EXPECT_TRUE(visibleTexts(s).contains("Waiting for the other app"));
    screenshot(s, "apps-with-access-waiting");

    world->service->answerConsent(true);
    world->waitFor(result);
    // The requester's answer and the end of the service's own work are separate events, so the row
    // is checked only after both.
    ASSERT_TRUE(world->runUntil([&] { return !world->service->approvalPending() && !world->service->busy(); }));
    settle();
    EXPECT_EQ(s->display(), AccessDisplay::grantRows);
    EXPECT_TRUE(visibleTexts(s).contains("com.example.Notekeeper"));
}

TEST_F(ProviderSettingsViews, RegisteredOnTheWyrloIntegrationsPageAfterThePelloraySlots)
{
    make();
    auto env = environment();
    // The registry is shared by the whole process, so what is registered here outlasts the test
    // unless it is removed again.
    auto& registry = settings::SettingsPageRegistry::shared();
    // Must come before the page is constructed, because the page takes its entries from what is
    // registered.
    registerSettingsPages(registry, {.provider = env});
    settings::SettingsPageContext context;
    settings::WyrloIntegrationsPage page(context);
    const auto& entries = page.entries();
    ASSERT_EQ(entries.size(), 4u);
    // The order on the page is part of the check: the card and the section take the third and
    // fourth places, after two other entries.
    EXPECT_TRUE(dynamic_cast<MivorelIntegrationCard*>(entries[2]));
    EXPECT_TRUE(dynamic_cast<IncomingAccessSection*>(entries[3]));
    page.resize(760, 900);
    page.show();
    settle();
    screenshot(&page, "wyrlo-integrations-page");
    page.hide();
    // The registrations carry an environment whose callback points at this fixture. Left in place,
    // a page built by a later test could reach a fixture and a service that are gone.
    registry.unregisterEmbed(settings::SettingsEmbed::mivorelIntegrationCard);
    registry.unregisterEmbed(settings::SettingsEmbed::incomingAccessSection);
}

} // namespace
} // namespace tarnwick::testing
