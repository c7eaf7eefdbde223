// The editor's Pelloray section offscreen: which state it shows, how it loads, corrects and saves
// a preset's dock choice in the real store file, the settings buttons, and failed saves.
#include "tests/app/pelloray/views/PellorayViewsTestSupport.h"

#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/ToastView.h"
#include "app/ui/SettingsControls.h"
#include "core/pelloray/SharedConstants.h"
#include "tests/support/AccessibleTree.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <any>
#include <map>

namespace tarnwick::testing {
namespace {

using State = PellorayIntegrationView::State;
using Status = TarnwickIntegration::ConnectionStatus;

// Drives a PellorayIntegrationView inside a PellorayWorld with clicks, keys, accessibility actions
// and direct calls, then compares what the view shows with the configuration read back from the
// store file through a separate SQLite connection. A typical test stores a choice and saves the
// context, publishes these three docks, and only then builds the section, because coming into view
// is what loads the choice and corrects it. Changes are followed by settle() before the store is
// read. A configuration lists visible dock ids first and hidden ids second, so ({"A"}, {"B", "C"})
// reads "1 of 3 visible".
const std::vector<PellorayInfo> kABC = {
    dockNamed("A", "Left", {itemNamed("Mail"), itemNamed("Notes", ItemKind::file), itemNamed("Projects", ItemKind::folder)}),
    dockNamed("B", "Right"),
    dockNamed("C", "Top", {itemNamed("Weather", ItemKind::widget), itemNamed("Settings", ItemKind::system)})};

std::set<std::string> ids(std::initializer_list<const char*> list)
{
    // The braces pick the set's iterator-range constructor, which turns each C string into a
    // std::string. Order and duplicates in the list therefore do not matter to the comparisons.
    return {list.begin(), list.end()};
}

TEST(PellorayIntegrationView, StateChoice)
{
    struct Case {
        bool legacy, wyrlo;
        Status status;
        std::size_t docks;
        State expected;
    };
    // The checks are ranked. With both switches off the result is notConnected, even with a live
    // connection and three docks. Either switch alone is enough to get past that, but the list
    // then needs a connected status and at least one dock: {true, false, disconnected, 3} has
    // docks and still gives noDocks, and an unknown status counts the same as a disconnected one.
    const Case cases[] = {
        {false, false, Status::connected, 3, State::notConnected},
        {false, true, Status::connected, 0, State::noDocks},
        {true, false, Status::disconnected, 3, State::noDocks},
        {false, true, Status::unknown, 2, State::noDocks},
        {false, true, Status::connected, 1, State::dockList},
        {true, false, Status::connected, 3, State::dockList},
    };
    // On a failure the message prints the inputs run together; the status is cast to int because a
    // scoped enum has no stream output of its own.
    for (const auto& c : cases)
        EXPECT_EQ(PellorayIntegrationView::chooseState(c.legacy, c.wyrlo, c.status, c.docks), c.expected)
            << c.legacy << c.wyrlo << int(c.status) << c.docks;

    // The view follows the settings and the published list.
    PellorayWorld w;
    auto preset = w.preset("Work", 0);
    auto view = w.section(preset);
    // The world has already switched Wyrlo on, so a view with nothing published starts at noDocks
    // rather than notConnected.
    EXPECT_EQ(view->state(), State::noDocks);
    w.publish(kABC);
    EXPECT_EQ(view->state(), State::dockList);
    EXPECT_EQ(view->rows().size(), 3u);
    w.settings.setPellorayWyrloEnabled(false);
    // A settings change needs its own settle() before the view is read, whereas publish() settles
    // by itself. That is why switching the setting back on below is followed directly by
    // publish().
    w.settle();
    EXPECT_EQ(view->state(), State::notConnected);
    w.settings.setPellorayWyrloEnabled(true);
    // The three docks are still published here; the lost connection alone takes the list away.
    w.publish(kABC, false);
    EXPECT_EQ(view->state(), State::noDocks);
}

TEST(PellorayIntegrationView, ShowingTheSectionLoadsAndCorrectsTheStoredChoice)
{
    // The field before is what the store holds when the view opens, with nullopt for no
    // configuration at all; selection is what the view then shows, and after is what it must have
    // written back.
    struct Case {
        const char* name;
        std::optional<PellorayConfiguration> before;
        std::set<std::string> selection;
        PellorayConfiguration after;
    };
    // In the second case X is no longer published and is dropped, A stays hidden, and C, which the
    // stored choice does not mention, joins the hidden docks: ({"B", "X"}, {"A"}) becomes ({"B"},
    // {"A", "C"}). With nothing stored the rule is the opposite, and each published dock starts
    // visible. The third case changes nothing but the order of the ids.
    const Case cases[] = {
        {"none stored: every dock visible", std::nullopt, ids({"A", "B", "C"}), {{"A", "B", "C"}, {}}},
        {"stale and new docks", PellorayConfiguration({"B", "X"}, {"A"}), ids({"B"}), {{"B"}, {"A", "C"}}},
        {"reordered", PellorayConfiguration({"C", "A"}, {"B"}), ids({"A", "C"}), {{"A", "C"}, {"B"}}},
        {"already normal", PellorayConfiguration({"A"}, {"B", "C"}), ids({"A"}), {{"A"}, {"B", "C"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A world per case gives a bridge whose counter starts at zero, which the check for
        // exactly one refresh below depends on.
        PellorayWorld w;
        auto preset = w.preset("Work", 0);
        setPellorayConfiguration(*preset, c.before);
        ASSERT_TRUE(w.context().save());
        // The docks must be published before the section is built, since the correction compares
        // the stored ids with the published ones.
        w.publish(kABC);
        auto view = w.section(preset);
        EXPECT_EQ(view->selectedDocks(), c.selection);
        // Nothing has been clicked at this point, so a difference between before and after in the
        // store comes from showing the section alone.
        EXPECT_EQ(PellorayWorld::stored("Work"), c.after);
        EXPECT_EQ(view->countLabel()->text().toStdString(),
                  std::to_string(c.selection.size()) + " of 3 visible");
        EXPECT_EQ(w.bridge->refreshes, 1) << "coming into view refreshes the docks once";
        std::vector<bool> shown;
        for (auto* row : view->rows())
            shown.push_back(row->isSelected());
        // Rows follow the published order A, B, C, so position in the vector identifies the dock.
        EXPECT_EQ(shown, (std::vector<bool>{c.selection.contains("A"), c.selection.contains("B"),
                                            c.selection.contains("C")}));
    }
}

TEST(PellorayIntegrationView, ClicksAndButtonsSaveAtOnce)
{
    PellorayWorld w;
    auto preset = w.preset("Work", 0);
    setPellorayConfiguration(*preset, PellorayConfiguration({"A"}, {"B", "C"}));
    ASSERT_TRUE(w.context().save());
    w.publish(kABC);
    auto view = w.section(preset);
    EXPECT_EQ(view->countLabel()->text(), "1 of 3 visible");
    screenshot(view.get(), "dock-list");

    // A click on the row and a click on its switch do the same.
    auto rows = view->rows();
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(20, 10));
    w.settle();
    // Turning B on moves its id from the hidden list to the visible one; the other ids keep their
    // side.
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({"A", "B"}, {"C"}));
    EXPECT_EQ(view->countLabel()->text(), "2 of 3 visible");
    // The rows are fetched again after a save, so these checks do not rely on the earlier row
    // pointers having outlived it.
    EXPECT_TRUE(view->rows()[1]->isSelected());
    auto* toggle = view->rows()[1]->selectionSwitch();
    EXPECT_EQ(toggle->accessibleName(), "Right");
    // The event goes to the row with the switch's centre as its position. One click there must
    // toggle once; a second toggle would leave B visible.
    QTest::mouseClick(view->rows()[1], Qt::LeftButton, {}, toggle->geometry().center());
    w.settle();
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({"A"}, {"B", "C"}));

    view->button("Deselect All")->click();
    w.settle();
    // An empty visible list is a real choice and is stored as such. It must stay distinct from
    // having no configuration, which would make every dock visible on the next load.
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({}, {"A", "B", "C"}));
    EXPECT_EQ(view->countLabel()->text(), "0 of 3 visible");
    view->button("Select All")->click();
    w.settle();
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({"A", "B", "C"}, {}));

    // The Pelloray-only switch is saved at once too.
    EXPECT_EQ(view->onlyModeSwitch()->accessibleName(), "Pelloray-only mode");
    view->onlyModeSwitch()->click();
    w.settle();
    EXPECT_TRUE(preset->pellorayOnlyMode());
    // The flag on the preset could be an unsaved edit; a context without pending changes shows
    // that it went through a save.
    EXPECT_FALSE(w.context().hasChanges());
    EXPECT_TRUE(view->onlyModeSwitch()->isChecked());

    view->button("Refresh dock list")->click();
    // The first refresh came from showing the section, the second from this button.
    EXPECT_EQ(w.bridge->refreshes, 2);
}

// The switch is a control of its own for the keyboard and assistive technology: Tab reaches it,
// Space and an accessibility toggle or press store the choice exactly as a click on the row does.
TEST(PellorayIntegrationView, TheDockSwitchStoresFromTheKeyboardAndAssistiveTechnology)
{
    PellorayWorld w;
    auto preset = w.preset("Work", 0);
    setPellorayConfiguration(*preset, PellorayConfiguration({"A"}, {"B", "C"}));
    ASSERT_TRUE(w.context().save());
    w.publish(kABC);
    auto view = w.section(preset);
    view->show();
    // A widget reports hasFocus() only while its window is active, so the focus checks further
    // down need this.
    view->activateWindow();
    w.settle();

    // An assistive technology's toggle, then its press.
    auto* accessible = QAccessible::queryAccessibleInterface(view->rows()[1]->selectionSwitch());
    // The && stops at a null interface, so a switch without accessibility support fails the test
    // instead of crashing it.
    ASSERT_TRUE(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    w.settle();
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({"A", "B"}, {"C"}));
    EXPECT_TRUE(view->rows()[1]->selectionSwitch()->isChecked());
    EXPECT_EQ(view->countLabel()->text(), "2 of 3 visible");
    // The interface is queried anew because the toggle has been stored in between, and the earlier
    // pointer is not assumed to be still valid.
    accessible = QAccessible::queryAccessibleInterface(view->rows()[1]->selectionSwitch());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    w.settle();
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({"A"}, {"B", "C"}));
    EXPECT_FALSE(view->rows()[1]->selectionSwitch()->isChecked());

    // Tab moves the focus from switch to switch; Space toggles the focused one.
    view->rows()[0]->selectionSwitch()->setFocus(Qt::TabFocusReason);
    w.settle();
    ASSERT_TRUE(view->rows()[0]->selectionSwitch()->hasFocus());
    QWidget* next = view->rows()[0]->selectionSwitch()->nextInFocusChain();
    // The focus chain also holds widgets that do not accept Tab, such as labels, so these are
    // skipped to find where Tab would land. Arriving at the second row's switch shows that no
    // other Tab stop lies between the two.
    while (next && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, view->rows()[1]->selectionSwitch());
    // The key is sent straight to the second switch, so this step does not depend on the focus
    // having moved there.
    QTest::keyClick(view->rows()[1]->selectionSwitch(), Qt::Key_Space);
    w.settle();
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({"A", "B"}, {"C"}));
    EXPECT_TRUE(view->rows()[1]->isSelected());
}

// Docks named like markup: their switches' descriptions reach a screen reader as the names
// themselves, and every control of the section is told apart.
TEST(PellorayIntegrationView, DockNamesReachScreenReadersAsTheyStand)
{
    PellorayWorld w;
    auto preset = w.preset("Work", 0);
    std::vector<PellorayInfo> docks;
    QStringList names;
    for (std::size_t i = 0; i < hostileNames().size(); ++i) {
        // The ids are plain and distinct while the names carry the difficult text, because the
        // choice is kept by id and the names are for display.
        docks.push_back(dockNamed("dock-" + std::to_string(i), hostileNames()[i].name));
        names << QString::fromUtf8(hostileNames()[i].name);
    }
    w.publish(docks);
    auto view = w.section(preset);
    view->resize(700, 400);
    view->show();
    w.settle();
    // An assertion rather than an expectation, because the loop below indexes rows() by dock.
    ASSERT_EQ(view->rows().size(), docks.size());
    for (std::size_t i = 0; i < docks.size(); ++i) {
        auto* accessible = QAccessible::queryAccessibleInterface(view->rows()[i]->selectionSwitch());
        EXPECT_EQ(accessible->text(QAccessible::Description), names[int(i)]);
    }
    EXPECT_TRUE(checkAccessibleTree(view.get(), names));
}

TEST(PellorayIntegrationView, AnEmptiedDockListKeepsTheStoredChoice)
{
    PellorayWorld w;
    auto preset = w.preset("Work", 0);
    setPellorayConfiguration(*preset, PellorayConfiguration({"A"}, {"B", "C"}));
    ASSERT_TRUE(w.context().save());
    w.publish(kABC);
    auto view = w.section(preset);
    view->toggleDock("B");
    w.settle();
    // The raw column text is kept, not the decoded value, so that even a rewrite with the same
    // meaning would be noticed.
    const auto before = PellorayWorld::storedText("Work");

    // Corrected against an empty list, each stored id would look stale and the choice would be
    // lost. The view must leave both the selection and the store alone until docks are published
    // again.
    w.publish({}, false);
    EXPECT_EQ(view->state(), State::noDocks);
    EXPECT_EQ(view->selectedDocks(), ids({"A", "B"}));
    EXPECT_EQ(PellorayWorld::storedText("Work"), before);

    // Changed elsewhere while the list is empty: the selection follows, nothing is written.
    setPellorayConfiguration(*preset, PellorayConfiguration({"C"}, {"A", "B"}));
    ASSERT_TRUE(w.context().save());
    w.publish({}, false);
    view->loadSelection();
    EXPECT_EQ(view->selectedDocks(), ids({"C"}));
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({"C"}, {"A", "B"}));

    view->button("Refresh")->click();
    // One refresh from showing the section and one from the button; neither the empty lists nor
    // loadSelection() adds another.
    EXPECT_EQ(w.bridge->refreshes, 2);
}

TEST(PellorayIntegrationView, BothSettingsButtonsOpenWyrloIntegrations)
{
    PellorayWorld w;
    std::vector<std::map<std::string, std::string>> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        SharedConstants::openPelloraySettingsNotification, [&](const platform::Notification& n) {
            // The pointer form of any_cast yields null on a type mismatch instead of throwing, so
            // the assertion can report it. A failed ASSERT leaves this lambda only, and the
            // comparison of posted at the end then fails as well.
            auto* object = std::any_cast<std::map<std::string, std::string>>(&n.object);
            ASSERT_NE(object, nullptr);
            posted.push_back(*object);
        });
    auto preset = w.preset("Work", 0);
    w.settings.setPellorayWyrloEnabled(false);
    auto view = w.section(preset);
    ASSERT_EQ(view->state(), State::notConnected);
    screenshot(view.get(), "not-connected");
    view->button("Open Wyrlo Integrations")->click();
    // Switching Wyrlo on with no docks published moves the view from the notConnected page to the
    // noDocks page, which has a settings button with a different label.
    w.settings.setPellorayWyrloEnabled(true);
    w.settle();
    ASSERT_EQ(view->state(), State::noDocks);
    screenshot(view.get(), "no-docks");
    view->button("Open Settings")->click();
    const std::map<std::string, std::string> expected{{"tab", "Wyrlo Integrations"}};
    // Comparing the whole vector catches a missing post and a duplicate one, as well as a wrong
    // tab.
    EXPECT_EQ(posted, (std::vector{expected, expected}));
}

TEST(PellorayIntegrationView, AFailedSaveRollsBackAndShowsTheToast)
{
    PellorayWorld w;
    auto preset = w.preset("Work", 0);
    setPellorayConfiguration(*preset, PellorayConfiguration({"A"}, {"B", "C"}));
    ASSERT_TRUE(w.context().save());
    w.publish(kABC);
    auto view = w.section(preset);
    {
        // Saves fail until this object is destroyed at the end of the block; the successful save
        // further down relies on that scope.
        FailingSaves failing("ZDOCKPRESET");
        QTest::mouseClick(view->rows()[2], Qt::LeftButton, {}, QPoint(20, 10));
        w.settle();
        // The refused choice would have been A and C. The rollback has to reach the selection, the
        // row, the count, the preset in memory and the context; a change left pending would be
        // written by the next successful save.
        EXPECT_EQ(view->selectedDocks(), ids({"A"}));
        EXPECT_FALSE(view->rows()[2]->isSelected());
        EXPECT_EQ(view->countLabel()->text(), "1 of 3 visible");
        EXPECT_EQ(pellorayConfiguration(*preset), PellorayConfiguration({"A"}, {"B", "C"}));
        EXPECT_FALSE(w.context().hasChanges());
        ASSERT_FALSE(w.console.empty());
        EXPECT_TRUE(w.console.back().starts_with("Failed to save Pelloray configuration: ")) << w.console.back();
        // One failed save gives one message to the user. The console line is separate and has its
        // own prefix.
        ASSERT_EQ(w.failures.size(), 1u);
        EXPECT_TRUE(w.failures.back().starts_with("Failed to save changes: ")) << w.failures.back();

        view->onlyModeSwitch()->click();
        w.settle();
        EXPECT_FALSE(preset->pellorayOnlyMode());
        // The click has already flipped the switch, so the view must set it back to match the
        // preset after the failure.
        EXPECT_FALSE(view->onlyModeSwitch()->isChecked());
        ASSERT_EQ(w.failures.size(), 2u);
        EXPECT_TRUE(w.failures.back().starts_with("Failed to save changes: ")) << w.failures.back();
    }
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({"A"}, {"B", "C"}));
    // Once the store takes writes again, the next click saves.
    QTest::mouseClick(view->rows()[2], Qt::LeftButton, {}, QPoint(20, 10));
    w.settle();
    EXPECT_EQ(PellorayWorld::stored("Work"), PellorayConfiguration({"A", "C"}, {"B"}));
}

TEST(PellorayIntegrationView, APresetOutsideTheStoreChangesInMemoryOnly)
{
    PellorayWorld w;
    auto preset = w.preset("Work", 0);
    // The shared pointer keeps the preset alive after its deletion; once that is saved it belongs
    // to no context, and there is nothing to save through.
    w.context().deleteObject(*preset);
    ASSERT_TRUE(w.context().save());
    ASSERT_EQ(preset->managedObjectContext(), nullptr);
    w.publish(kABC);
    auto view = w.section(preset);
    view->toggleDock("A");
    // This preset has no stored configuration, so A, B and C start visible and toggling A hides
    // it. The result is read without settle(), so the in-memory change has to be made within the
    // call.
    EXPECT_EQ(pellorayConfiguration(*preset), PellorayConfiguration({"B", "C"}, {"A"}));
    view->setPellorayOnlyMode(true);
    EXPECT_TRUE(preset->pellorayOnlyMode());
    EXPECT_TRUE(w.failures.empty());
}

TEST(PellorayIntegrationView, TheInfoPopoverOpensUnderItsButton)
{
    PellorayWorld w;
    auto preset = w.preset("Work", 0);
    w.publish(kABC);
    auto view = w.section(preset);
    auto* info = view->button("Pelloray-only mode info");
    ASSERT_NE(info, nullptr);
    info->click();
    EXPECT_TRUE(view->showingOnlyModeInfo());
    EXPECT_TRUE(view->onlyModeInfo()->isVisible());
    EXPECT_TRUE(view->onlyModeInfo()->windowFlags().testFlag(Qt::Popup));
    // Closing the popover itself, not its button, must also reset the view's flag, or the flag
    // would claim that a closed popover is open.
    view->onlyModeInfo()->close();
    EXPECT_FALSE(view->showingOnlyModeInfo());
}

TEST(PellorayIntegrationView, IsTheEditorsPelloraySectionAndUsesItsToast)
{
    PellorayWorld w;
    auto preset = w.preset("Work", 0);
    setPellorayConfiguration(*preset, PellorayConfiguration({"A"}, {"B", "C"}));
    ASSERT_TRUE(w.context().save());
    w.publish(kABC);
    auto services = w.services();
    // Filled in by the factory below when the editor builds its section, and therefore checked for
    // null before use.
    PellorayIntegrationView* section = nullptr;
    services.makePelloraySection = [&](std::shared_ptr<DockPreset> p, std::function<void(const std::string&)> failure) {
        PellorayIntegrationView::Services s;
        s.integration = w.integration;
        s.settings = &w.settings;
        // The failure callback comes from the editor instead of the world, so a failed save ends
        // up in the editor's toast and not in w.failures.
        s.showFailure = std::move(failure);
        s.console = [&](const std::string& line) { w.console.push_back(line); };
        section = new PellorayIntegrationView(std::move(p), std::move(s));
        return section;
    };
    EditPresetView editor(preset, w.context(), services);
    editor.resize(900, 700);
    editor.show();
    editor.model().setSelectedSection(PresetSection::pelloray);
    w.settle();
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->isVisible());
    EXPECT_EQ(section->rows().size(), 3u);
    EXPECT_EQ(section->countLabel()->text(), "1 of 3 visible");
    // Each return to the section refreshes the docks.
    EXPECT_EQ(w.bridge->refreshes, 1);
    editor.model().setSelectedSection(PresetSection::apps);
    w.settle();
    editor.model().setSelectedSection(PresetSection::pelloray);
    w.settle();
    EXPECT_EQ(w.bridge->refreshes, 2);
    {
        FailingSaves failing("ZDOCKPRESET");
        section->toggleDock("B");
        w.settle();
    }
    EXPECT_TRUE(editor.model().toast().showing);
    EXPECT_FALSE(editor.model().toast().isSuccess);
    EXPECT_TRUE(editor.model().toast().message.starts_with("Failed to save changes: ")) << editor.model().toast().message;
    // The toast does not replace the rollback: B is off again, as it is when the section stands
    // alone.
    EXPECT_EQ(section->selectedDocks(), ids({"A"}));
}

} // namespace
} // namespace tarnwick::testing
