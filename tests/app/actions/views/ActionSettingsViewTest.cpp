// The sheet as a user meets it, offscreen, over the real store file and defaults of a private
// HOME: header, cards and sections, clicking cards, the project row with a scripted chooser,
// Save and Cancel, the "Error" alert, and the note; screenshots of each state for review.
#include "tests/app/actions/views/SheetTestSupport.h"
#include "tests/app/actions/views/ViewTestSupport.h"

#include "app/actions/views/ActionOptionCard.h"
#include "app/actions/views/ActionSettingsView.h"
#include "app/actions/views/BrowserProfileSelectionView.h"
#include "app/ui/SheetStyle.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>

#include <cstdio>
#include <cstdlib>
#include <deque>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The namespace-scope initialiser registers the environment before any test runs. GoogleTest takes
// ownership of the object, so nothing here deletes it, and the pointer exists only to give the
// call a place to happen.
[[maybe_unused]] ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The darkest pixel of a control as drawn: its text, where it shows one.
QRgb darkestPixel(QWidget* control)
{
    // grab() renders the widget into a pixmap, whose size may differ from the widget's own on a
    // scaled display, so the loops below go by the image's width and height.
    const QImage image = control->grab().toImage();
    // The search starts at white and replaces it only on a strictly lower grey value, so an
    // all-white or empty image returns white. The result stands for the text only where text is
    // darker than its background.
    QRgb darkest = qRgb(255, 255, 255);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < qGray(darkest))
                darkest = image.pixel(x, y);
    return darkest;
}

// Each test gets a fresh store and an empty chooser script. A view from open() holds a chooser
// that captures the fixture, so it must not outlive it; the tests keep views in local variables,
// which are gone before the fixture is destroyed.
class SheetView : public ::testing::Test {
protected:
    // Builds a sheet over the fixture's preset and store, shows it and lets the event loop settle,
    // so the caller can read its widgets at once. The caller owns the sheet.
    std::unique_ptr<ActionSettingsView> open(const std::string& appURL, const std::string& appName)
    {
        ActionSettingsView::Options options;
        // The scripted chooser answers inside the call instead of opening a dialog, so a click on
        // "Browse" never waits for a user. An empty optional stands for a chooser that was
        // cancelled.
        options.chooseProject = [this](QWidget*, const std::string& current,
                                       std::function<void(std::optional<std::string>)> answer) {
            chooserStartedWith.push_back(current);
            // The front answer is copied out before it is popped, since the pop destroys the
            // original. With no script left the answer is empty, the same as a cancel.
            auto next = chooserAnswers.empty() ? std::nullopt : chooserAnswers.front();
            if (!chooserAnswers.empty())
                chooserAnswers.pop_front();
            answer(next);
        };
        auto view = std::make_unique<ActionSettingsView>(store.preset, appURL, appName, store.context(),
                                                         std::move(options));
        view->show();
        settle();
        return view;
    }
    // Finds a card by its exact accessible name and returns null when there is none. Tests that
    // use the result directly rely on the card being there, while the theme test checks for null
    // first.
    static ActionOptionCard* card(ActionSettingsView& view, const QString& name)
    {
        for (auto* c : view.cards())
            if (c->accessibleName() == name)
                return c;
        return nullptr;
    }
    // Keeps the order of view.cards(), so comparing the result with a list checks the order of the
    // cards as well as their presence.
    static std::vector<std::string> cardNames(ActionSettingsView& view)
    {
        std::vector<std::string> names;
        for (auto* c : view.cards())
            names.push_back(c->accessibleName().toStdString());
        return names;
    }
    // Returns a list and not a single name, so that two cards selected at once make a comparison
    // fail instead of passing unnoticed.
    static std::vector<std::string> selectedCards(ActionSettingsView& view)
    {
        std::vector<std::string> names;
        for (auto* c : view.cards())
            if (c->isSelectedKind())
                names.push_back(c->accessibleName().toStdString());
        return names;
    }

    // Declared first and therefore destroyed last of the three members.
    SheetStore store;
    // Used from front to back, one answer for each time the chooser is asked.
    std::deque<std::optional<std::string>> chooserAnswers;
    // The path handed to the chooser at each call, in call order; this shows which folder the
    // sheet offers as the starting point.
    std::vector<std::string> chooserStartedWith;
};

TEST_F(SheetView, ShowsHeaderCardsAndSectionsForABrowser)
{
    auto view = open(kChrome, "Google Chrome");
    EXPECT_EQ(view->size(), QSize(480, 620));
    EXPECT_EQ(view->windowModality(), Qt::WindowModal);
    auto texts = shownTexts(view.get());
    // The list mixes labels with symbol names such as "gearshape.2", because the icons are looked
    // up among the shown texts too. The failing entry is added to the message, as the loop would
    // otherwise hide which one it was.
    for (const char* text : {"App Settings", "Google Chrome", "Choose Action", "Note", "Add a quick reminder for this app.",
                             "Global note for this app", "Cancel", "Save", "play.circle", "gearshape.2", "text.bubble"})
        EXPECT_TRUE(texts.contains(text)) << text;
    EXPECT_EQ(cardNames(*view), (std::vector<std::string>{"Open App", "Open with Profile"}));
    EXPECT_FALSE(card(*view, "Open App")->hasBetaBadge());
    EXPECT_TRUE(card(*view, "Open with Profile")->hasBetaBadge());
    EXPECT_TRUE(named(card(*view, "Open with Profile"), "BETA"));
    EXPECT_TRUE(selectedCards(*view).empty()) << "nothing stored: no card selected";
    // The configuration section is null, not merely hidden, while no card that needs one is
    // selected.
    EXPECT_EQ(view->configurationSection(), nullptr) << "and no configuration";
    screenshot(view.get(), "1-browser-nothing-stored");

    click(view.get(), "Open with Profile");
    EXPECT_EQ(selectedCards(*view), std::vector<std::string>{"Open with Profile"});
    // Fatal checks, because the steps after them make sense only once the card has opened its
    // section.
    ASSERT_NE(view->configurationSection(), nullptr);
    ASSERT_NE(view->profilePicker(), nullptr);
    EXPECT_TRUE(shownTexts(view.get()).contains("Detect Profiles"));
    screenshot(view.get(), "2-browser-profile-card");
}

TEST_F(SheetView, CardsByApplicationName)
{
    // The URL is kCode for all three rows, so only the name can make the cards differ. "Archive
    // Utility" begins with the letters of the browser name "Arc" and must still get no profile
    // card.
    for (auto [name, cards] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"Visual Studio Code", {"Open App", "Open with Project"}},
             {"Safari", {"Open App"}},
             {"Archive Utility", {"Open App"}}}) {
        auto view = open(kCode, name);
        EXPECT_EQ(cardNames(*view), cards) << name;
    }
}

TEST_F(SheetView, TheProjectRowFollowsTheChooserAndSaveClosesTheSheet)
{
    // The folder is really created below the store's home, so the chosen path names something that
    // exists when Save runs.
    const fs::path project = makeFolder(store.home.path() / "Projects" / "site");
    auto view = open(kCode, "Visual Studio Code");
    click(view.get(), "Open with Project");
    ASSERT_NE(view->projectField(), nullptr);
    EXPECT_EQ(view->projectField()->text(), "");
    EXPECT_EQ(view->projectField()->placeholderText(), "Select project...");
    EXPECT_EQ(view->projectField()->toolTip(), "") << "no project, no tooltip";
    EXPECT_FALSE(view->projectField()->isEnabled()) << "the field is not typed into";
    EXPECT_TRUE(shownTexts(view.get()).contains("Choose a project folder, Xcode project, workspace, or VS Code workspace."));
    screenshot(view.get(), "3-ide-no-project");

    // Two answers for two clicks: the first "Browse" returns the folder, the second is cancelled.
    chooserAnswers = {project.string(), std::nullopt};
    click(view.get(), "Browse");
    // The field shows the last part of the path, "site" for ".../Projects/site", and the tooltip
    // carries the whole path.
    EXPECT_EQ(view->projectField()->text(), "site");
    EXPECT_EQ(view->projectField()->toolTip().toStdString(), project.string());
    // The chosen name is drawn in the primary text colour, not in a disabled field's pale grey.
    const QColor textColor = actionviews::SheetColors::current(view->palette()).text;
    // The field is disabled, so a style could draw it pale. The allowance of 40 grey steps out of
    // 255 leaves room for smoothed glyph edges: with a text grey of 30, a darkest pixel of up to
    // 70 passes.
    EXPECT_LE(std::abs(qGray(darkestPixel(view->projectField())) - qGray(textColor.rgb())), 40)
        << "darkest " << QColor(darkestPixel(view->projectField())).name().toStdString() << ", text "
        << textColor.name().toStdString();
    click(view.get(), "Browse");
    EXPECT_EQ(view->model().state().projectPath, project.string()) << "Cancel leaves the path as it was";
    // The first call starts from an empty path and the second from the folder just chosen, so the
    // chooser reopens where the user left off.
    EXPECT_EQ(chooserStartedWith, (std::vector<std::string>{"", project.string()}));
    screenshot(view.get(), "4-ide-project-chosen");
    // Grabbing the scroll area's inner widget also draws the part that is scrolled out of sight,
    // which a picture of the sheet would miss.
    screenshot(view->findChild<QScrollArea*>()->widget(), "4-ide-project-chosen-whole");

    // Another card hides the section and keeps the project; the card again brings it back.
    click(view.get(), "Open App");
    EXPECT_EQ(view->configurationSection(), nullptr);
    click(view.get(), "Open with Project");
    ASSERT_NE(view->projectField(), nullptr);
    EXPECT_EQ(view->projectField()->text(), "site");

    // The spy must be connected before the click, or the signal would be over by the time it
    // listens.
    QSignalSpy finished(view.get(), &QDialog::finished);
    click(view.get(), "Save");
    // This has to be fatal: the next line takes the first argument of the first emission, and
    // front() on an empty list is undefined.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.front().front().toInt(), QDialog::Accepted);
    // Closing only hides this sheet; the unique_ptr still owns it, so it can be questioned after
    // Save.
    EXPECT_FALSE(view->isVisible());
    auto stored = store.storedAction(kCode);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->actionType, "open_in_ide");
    // The empty default makes a missing key fail the comparison with a plain message instead of
    // throwing.
    EXPECT_EQ(stored->configuration.value("projectPath", ""), project.string());

    // Opened again, the stored project shows.
    auto again = open(kCode, "Visual Studio Code");
    EXPECT_EQ(selectedCards(*again), std::vector<std::string>{"Open with Project"});
    ASSERT_NE(again->projectField(), nullptr);
    EXPECT_EQ(again->projectField()->text(), "site");
    EXPECT_EQ(again->projectField()->toolTip().toStdString(), project.string());
}

TEST_F(SheetView, AFailedSaveShowsTheAlertAndKeepsTheSheet)
{
    auto view = open(kCode, "Visual Studio Code");
    // The card is chosen but no project is, which leaves the path empty and makes Save fail.
    click(view.get(), "Open with Project");
    view->noteEditor()->setPlainText("check the branch");
    settle();
    click(view.get(), "Save");
    // The click on Save returns while the alert is open, so the test can go on to inspect the
    // alert and press its button. It is polled for because it may appear on a later turn of the
    // loop.
    ASSERT_TRUE(pumpUntil([&] { return view->errorAlert() != nullptr; }));
    QMessageBox* alert = view->errorAlert();
    EXPECT_EQ(alert->windowTitle(), "Error");
    EXPECT_EQ(alert->text(), "Please select a valid project path.");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), "OK");
    screenshot(alert, "5-error-alert");
    alert->buttons().front()->click();
    // Waits until the view has let go of the alert. The local pointer must not be used from here
    // on, as the message box may be gone.
    ASSERT_TRUE(pumpUntil([&] { return view->errorAlert() == nullptr; }));
    EXPECT_FALSE(view->model().state().showingErrorAlert);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->noteEditor()->toPlainText(), "check the branch") << "everything entered stays";
    EXPECT_EQ(store.storedAction(kCode), std::nullopt);
}

TEST_F(SheetView, TheNoteAndItsSwitchAreSaved)
{
    // The note has to be stored before the sheet opens, because the editor is filled from the
    // store at that point.
    AppNoteManager::shared().setNote(*store.preset, kCode, "old preset note", store.context());
    auto view = open(kCode, "Visual Studio Code");
    EXPECT_EQ(view->noteEditor()->toPlainText(), "old preset note");
    EXPECT_FALSE(view->globalNoteSwitch()->isChecked());
    // The spaces and the line break around the word are there to be trimmed: "everywhere" is what
    // reaches the store.
    view->noteEditor()->setPlainText("  everywhere \n");
    // click() toggles the box and emits the signals of a real click, which setChecked() would do
    // only in part.
    view->globalNoteSwitch()->click();
    settle();
    EXPECT_TRUE(view->model().state().isGlobalNote);
    screenshot(view.get(), "6-global-note");
    click(view.get(), "Save");
    // The note is filed under the normalised app key, not the raw URL. Saving it as global also
    // removes the old preset note, so the application does not end up with two.
    EXPECT_EQ(store.storedGlobalNotes(), (NoteMap{{core::normalizedAppKey(kCode), "everywhere"}}));
    EXPECT_EQ(store.storedPresetNotes(), NoteMap{});

    auto again = open(kCode, "Visual Studio Code");
    EXPECT_TRUE(again->globalNoteSwitch()->isChecked());
    EXPECT_EQ(again->noteEditor()->toPlainText(), "everywhere");
}

TEST_F(SheetView, CancelWritesNothing)
{
    auto view = open(kCode, "Visual Studio Code");
    click(view.get(), "Open App");
    view->noteEditor()->setPlainText("unsaved");
    // Listens before the click, so that the count of exactly one covers the whole close.
    QSignalSpy finished(view.get(), &QDialog::finished);
    click(view.get(), "Cancel");
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.front().front().toInt(), QDialog::Rejected);
    // The action and both kinds of note are checked separately, since Save writes to all of these
    // places and a leak into one would not show in the others.
    EXPECT_EQ(store.storedAction(kCode), std::nullopt);
    EXPECT_EQ(store.storedPresetNotes(), NoteMap{});
    EXPECT_EQ(store.storedGlobalNotes(), NoteMap{});
}

TEST_F(SheetView, AStoredBrowserActionShowsTheSavedProfileBeforeDetection)
{
    // No browser data folder is created in this test, so the name "Work" can come only from this
    // stored configuration.
    store.storeAction(kChrome, "open_browser_profile",
                      R"({"id":"A6D7C1C8-9E38-4C4B-8E43-0C1E2A2F8B12","profileDirectory":"Profile 1","profileName":"Work","usePermissionFree":true})");
    auto view = open(kChrome, "Google Chrome");
    EXPECT_EQ(selectedCards(*view), std::vector<std::string>{"Open with Profile"});
    ASSERT_NE(view->profilePicker(), nullptr);
    // The lookup uses the plain sentence, although the label's own text has bold tags around the
    // name; the check below covers the tags.
    auto* saved = named<QLabel>(view.get(), "Currently using saved profile: Work");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->text(), "Currently using saved profile: <b>Work</b>") << "the name in bold";
    EXPECT_TRUE(shownTexts(view.get()).contains("Click 'Detect Profiles' to change or verify the profile."));
    screenshot(view.get(), "7-browser-saved-profile");
    screenshot(view->findChild<QScrollArea*>()->widget(), "7-browser-saved-profile-whole");
}

// A 120-character profile name, saved and then detected: the sheet keeps its 480 points and
// nothing in it is cut at the right; the saved-profile line and the menu show the name elided in
// the middle and whole in their tooltips; the wheel over the unfocused menu changes nothing.
TEST_F(SheetView, ALongProfileNameKeepsTheSheetsWidth)
{
    // 7 characters, 99 and 14 make 120. The distinct words at both ends let the test tell a cut in
    // the middle from one at either end.
    const std::string longName = "Client " + std::string(99, 'W') + " Project Final";
    ASSERT_EQ(longName.size(), 120u);
    store.storeAction(kChrome, "open_browser_profile",
                      R"({"id":"A6D7C1C8-9E38-4C4B-8E43-0C1E2A2F8B12","profileDirectory":"Profile 1","profileName":")"
                          + longName + R"(","usePermissionFree":true})");
    // The data folder gives "Profile 1" the same long name that is saved, and "Default" the short
    // name "Home". The second profile gives the wheel something else to choose later.
    const fs::path chrome = store.home.path() / "Library/Application Support/Google/Chrome";
    makeFile(chrome / "Local State", R"({"profile":{"info_cache":{"Default":{"name":"Home"},"Profile 1":{"name":")"
                                         + longName + R"("}}}})");
    makeFile(chrome / "Default/Preferences");
    makeFile(chrome / "Profile 1/Preferences");

    auto view = open(kChrome, "Google Chrome");
    auto* scroll = view->findChild<QScrollArea*>();
    // Checks the sheet, then the scrolled content, then each named widget, since one child could
    // stick out while the sheet itself keeps its width. Run before and after detection because the
    // content is different.
    auto keepsItsWidth = [&](const char* when) {
        EXPECT_EQ(view->width(), 480) << when;
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << when << ": the content is wider than the sheet";
        for (auto* w : scroll->widget()->findChildren<QWidget*>()) {
            // Widgets that are hidden or have no accessible name are skipped: the first cannot be
            // seen cut off, the second could not be named in the failure.
            if (!w->isVisibleTo(view.get()) || w->accessibleName().isEmpty())
                continue;
            // The widget's right edge in viewport coordinates: one that starts at x 16 and is 400
            // wide gives 416, which must not exceed the viewport's width.
            const int right = w->mapTo(scroll->viewport(), QPoint(w->width(), 0)).x();
            EXPECT_LE(right, scroll->viewport()->width()) << when << ": cut at the right: " << w->accessibleName().toStdString();
        }
    };
    auto elidedInTheMiddle = [&](const QString& shown) {
        // The cast keeps the comparison between signed types, as QString sizes are signed and
        // std::string sizes are not.
        EXPECT_LT(shown.size(), static_cast<qsizetype>(longName.size())) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith("Client")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("Final")) << shown.toStdString();
    };

    BrowserProfileSelectionView* picker = view->profilePicker();
    ASSERT_NE(picker, nullptr);
    auto* saved = picker->savedProfileLabel();
    ASSERT_NE(saved, nullptr);
    elidedInTheMiddle(saved->displayedName());
    EXPECT_EQ(saved->toolTip().toStdString(), longName);
    EXPECT_EQ(saved->accessibleName().toStdString(), "Currently using saved profile: " + longName);
    keepsItsWidth("before detection");
    screenshot(view.get(), "8-long-profile-saved");

    click(view.get(), "Detect Profiles");
    // The menu does not exist until detection has finished. Its pointer is taken only after the
    // settle, because a redraw can replace the menu.
    ASSERT_TRUE(pumpUntil([&] { return picker->profileMenu() != nullptr; }));
    settle();
    auto* menu = picker->profileMenu();
    // currentText() is the full entry while displayedText() is the shortened form drawn in the
    // box, so the two are checked against different expectations.
    ASSERT_EQ(menu->currentText().toStdString(), longName) << "the saved folder is preselected";
    const int chosen = menu->currentIndex();
    elidedInTheMiddle(menu->displayedText());
    EXPECT_EQ(menu->toolTip().toStdString(), longName);
    EXPECT_EQ(menu->itemData(chosen, Qt::ToolTipRole).toString().toStdString(), longName);
    keepsItsWidth("after detection");
    screenshot(view.get(), "9-long-profile-detected");

    // The wheel over the menu without its focus goes to the sheet; the choice stays.
    ASSERT_FALSE(menu->hasFocus());
    const QPoint centre = menu->rect().center();
    // An angle delta of 120 is one notch of a common wheel, and a positive value means up, which
    // in a combo box selects the previous entry.
    QWheelEvent up(centre, menu->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    // sendEvent() delivers at once and leaves the event with the caller, so its accepted flag can
    // be read afterwards.
    QApplication::sendEvent(menu, &up);
    settle();
    EXPECT_FALSE(up.isAccepted());
    // A changed choice builds a new menu, so the same pointer shows that no redraw took place. It
    // is fatal because the old pointer is used again below.
    ASSERT_EQ(picker->profileMenu(), menu) << "nothing changed, nothing redrawn";
    EXPECT_EQ(menu->currentIndex(), chosen);
    EXPECT_EQ(view->model().state().browserProfileDirectory, "Profile 1");
    EXPECT_EQ(view->model().state().browserProfileName, longName);

    // With the focus the wheel chooses, and the redrawn menu keeps the focus for the next turn.
    view->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow(); }));
    menu->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return menu->hasFocus(); }));
    QWheelEvent focusedUp(centre, menu->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
    QApplication::sendEvent(menu, &focusedUp);
    // One notch up moves from the long name to "Default". From here the old menu pointer is stale,
    // and the checks below ask the picker for the current one.
    ASSERT_TRUE(pumpUntil([&] { return view->model().state().browserProfileDirectory == "Default"; }));
    settle();
    ASSERT_NE(picker->profileMenu(), nullptr);
    EXPECT_EQ(picker->profileMenu()->currentText(), "Home");
    EXPECT_TRUE(picker->profileMenu()->hasFocus());
}

TEST_F(SheetView, PresentOpensOverTheWindowAndReportsTheClose)
{
    QWidget window;
    window.resize(900, 700);
    window.show();
    int closed = 0;
    // This sheet is not owned by the test. The QPointer turns null when the sheet is deleted,
    // which lets the test watch for that without touching freed memory.
    QPointer<ActionSettingsView> sheet = presentActionSettings(&window, store.preset, kCode, "Visual Studio Code",
                                                               [&] { ++closed; });
    ASSERT_TRUE(sheet);
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    click(sheet, "Cancel");
    ASSERT_TRUE(pumpUntil([&] { return sheet.isNull(); })) << "the sheet deletes itself";
    // Exactly one: the callback must run on Cancel too, and must not run again when the sheet is
    // deleted.
    EXPECT_EQ(closed, 1);
}

// Every text of the sheet, for a browser with its profile card chosen and for an editor with its
// project row, reads against what is behind it in each stock theme, light and dark.
TEST_F(SheetView, ReadsInEveryThemeAndAppearance)
{
    ThemedApplication themes;
    ContrastTable table;
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            // Drops the nine characters of "tarnwick-", so "tarnwick-default" in light reads
            // "default light". A theme name shorter than nine characters would make substr throw.
            const std::string appearance = std::string(theme).substr(9) + " " + schemeName(scheme);
            SCOPED_TRACE(appearance);
            // The theme is set before the sheet is built, so each sheet is created under the
            // colours it is measured with.
            themes.use(theme, scheme);
            for (auto [url, app, cardName] : {std::tuple{kChrome, "Google Chrome", "Open with Profile"},
                                              std::tuple{kCode, "Visual Studio Code", "Open with Project"}}) {
                auto view = open(url, app);
                if (card(*view, cardName))
                    click(view.get(), cardName);
                // The configuration fades in: measured once it is whole.
                ASSERT_TRUE(pumpUntil([&] {
                    const auto running = view->findChildren<QAbstractAnimation*>();
                    return std::none_of(running.begin(), running.end(), [](QAbstractAnimation* a) {
                        return a->state() == QAbstractAnimation::Running;
                    });
                }));
                const std::string name = "action sheet " + std::string(app) + " " + appearance;
                // Pictures are taken for the default theme only, which gives four: two
                // applications in two appearances. The other themes are still measured.
                if (std::string(theme) == "tarnwick-default")
                    screenshot(view.get(), "contrast-" + std::string(app) + "-" + schemeName(scheme));
                const auto texts = measureTexts(view.get());
                // With nothing measured, the loop over poor texts would find nothing and the test
                // would pass without having checked anything.
                ASSERT_FALSE(texts.empty());
                table.add(name, texts);
                // A non-fatal failure for each poor text, so one run lists them across the themes
                // instead of stopping at the first.
                for (const auto& text : poorTexts(texts))
                    ADD_FAILURE() << name << ": hard to read: " << text;
            }
        }
    std::printf("%s", table.text().c_str());
}

} // namespace
} // namespace tarnwick::testing
