// The import wizard's widgets, offscreen: pages, the automatic step, rows, the guide, alerts and
// the success panel, with the real store of an emulated Mac and a scripted open panel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "app/exchange/TransferRecord.h"
#include "app/exchange/views/ImportPresetRow.h"
#include "app/exchange/views/ImportWizardView.h"
#include "app/exchange/views/PaletteColors.h"
#include "app/exchange/views/SafariWebAppCreationView.h"
#include "tests/app/exchange/ExchangeTestSupport.h"
#include "tests/support/AccessibleTree.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The application object lives in main(), so it ends before Qt's own globals (the input devices
// that typed keys are sent from) do.
QApplication& application() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

// Answers every open panel with the next scripted answer.
class ScriptedChooser : public FileChooser {
public:
    // Used up in order, one per open panel, so a test must push an answer before the wizard asks.
    // One panel more than scripted makes at() throw std::out_of_range.
    std::vector<Answer> answers;
    int asked = 0;
    // Calls back before it returns, so by the time a click on "Choose File" is over the wizard
    // already has its answer. The index moves on before the callback runs, so a panel opened from
    // inside the callback would get the following answer.
    void choose(QWidget*, const Request& request, std::function<void(const Answer&)> answer) override
    {
        EXPECT_EQ(request.mode, Mode::open);
        answer(answers.at(static_cast<std::size_t>(asked++)));
    }
};

// Looks a widget up by its accessible name, the name a screen reader gets, and returns the first
// match or null. isVisibleTo(root) asks whether the widget would show if root were shown: it works
// under a hidden root, skips widgets on hidden pages, and still matches a widget scrolled out of
// sight. Pending events run first so that queued updates are in.
template<class T = QAbstractButton>
T* find(QWidget* root, const QString& name)
{
    QApplication::processEvents();
    for (auto* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root))
            return w;
    return nullptr;
}

// The whole text must match, not a part of it, so a counter such as "3 of 3 selected" is compared
// to the letter.
bool hasLabel(QWidget* root, const QString& text)
{
    QApplication::processEvents();
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text() == text)
            return true;
    return false;
}

// Presses a button by accessible name after checking that it exists and is enabled. A failed
// ASSERT leaves this function but not the calling test, which goes on. b->click() triggers the
// button directly, without a pointer event, so it works even where another widget covers the
// button; tests that care about covering look at the geometry instead.
void click(QWidget* root, const QString& name)
{
    auto* b = find(root, name);
    ASSERT_TRUE(b) << name.toStdString();
    ASSERT_TRUE(b->isEnabled()) << name.toStdString();
    b->click();
    QApplication::processEvents();
}

// Builds one preset as a transfer file carries it. The creation time is fixed, so files written
// from the same arguments do not depend on when the test runs.
DockPresetDTO record(const std::string& name, std::vector<std::string> apps,
                     std::map<std::string, SafariWebAppMetadata> metadata = {},
                     std::vector<DockFolderStackDTO> stacks = {})
{
    DockPresetDTO r;
    r.name = name;
    r.createdAt = *parseISO8601("2024-05-01T09:30:00Z");
    platform::json::Value list = platform::json::Value::array();
    for (auto& a : apps)
        list.push_back(a);
    // The record keeps its applications as the text of a JSON array, not as a list; with no
    // applications that is the text of an empty array, which is still a valid list.
    r.apps = list.dump();
    // With no metadata the field keeps its default, so a test can tell a record without metadata
    // from one that carries some.
    if (!metadata.empty())
        r.appMetadata = metadata;
    r.folderStacks = std::move(stacks);
    return r;
}

class ImportWizardViewTest : public ::testing::Test {
protected:
    ImportWizardViewTest() { application(); }

    // Writes the records to the emulated home, scripts the open panel to pick that file, and shows
    // the wizard without choosing anything yet. The empty second argument means no preset link, so
    // the wizard starts on its file page. Each call overwrites the same file and adds one more
    // answer, so two wizards in one test are fine as long as the first has read its file before
    // the second is opened.
    std::unique_ptr<ImportWizardView> openWizard(const std::vector<DockPresetDTO>& records)
    {
        auto file = mac.mac().home() / "Documents" / "DockPresets.json";
        writeFile(file, encodeTransferFile(records));
        chooser.answers.push_back(std::vector<std::filesystem::path>{file});
        auto view = std::make_unique<ImportWizardView>(ImportWizardModel::Services{&mac.context()}, std::nullopt, &chooser);
        view->show();
        QApplication::processEvents();
        return view;
    }

    // Chooses the file and waits until the web-app pass has scheduled the automatic step.
    void chooseAndAwaitPass(ImportWizardView& view)
    {
        // The pass ends in real time but the step it schedules waits on the virtual clock. A
        // pending timer is therefore the sign that the pass is over, and the wizard stays on the
        // file page until the test advances the clock.
        click(&view, "Choose File");
        ASSERT_TRUE(pumpUntil([&] { return clock.pendingTimers() > 0; }));
    }

    // Goes from the file page to the preview by letting the automatic step fire after its 500 ms.
    void showPreview(ImportWizardView& view)
    {
        chooseAndAwaitPass(view);
        clock.advance(500ms);
        ASSERT_EQ(view.model().currentStep(), ImportStep::preview);
    }

    // The wizards get plain pointers to the chooser and to the context of `mac`, so a wizard must
    // end before the fixture does. Tests keep theirs in local variables, which sees to that.
    VirtualMainClock clock;
    MacWithStore mac;
    ScriptedChooser chooser;
};

// One preset with an application, one with just a spacer and one with nothing, so the usual file
// also covers the empty preset. It is built before main() and thus before the QApplication exists,
// so record() must not need one.
const std::vector<DockPresetDTO> kThree = {record("One", {"file:///Applications/Safari.app/"}),
                                           record("Two", {"tarnwick-spacer-1"}), record("Three", {})};

// Checks both sides of the delay: at 499 ms the wizard is still on the file page, one millisecond
// later it is on the preview.
TEST_F(ImportWizardViewTest, PreviewFollowsHalfASecondAfterThePass)
{
    auto view = openWizard(kThree);
    // Without a file there is nothing to go forward to, so "Next" is disabled, and the first page
    // has no "Back" to find.
    EXPECT_FALSE(find(view.get(), "Next")->isEnabled());
    EXPECT_FALSE(find(view.get(), "Back"));
    chooseAndAwaitPass(*view);
    EXPECT_TRUE(hasLabel(view.get(), "DockPresets.json"));
    clock.advance(499ms);
    EXPECT_EQ(view->model().currentStep(), ImportStep::fileSelection);
    clock.advance(1ms);
    EXPECT_EQ(view->model().currentStep(), ImportStep::preview);
    EXPECT_TRUE(hasLabel(view.get(), "3 of 3 selected"));
}

// The person presses "Next" while the automatic step is still pending. When its time comes the
// step must see that the page has changed and do nothing, or the wizard would jump on past the
// preview.
TEST_F(ImportWizardViewTest, EarlyNextIsNotSkippedByTheDelayedStep)
{
    auto view = openWizard(kThree);
    chooseAndAwaitPass(*view);
    click(view.get(), "Next");
    EXPECT_EQ(view->model().currentStep(), ImportStep::preview);
    clock.advance(500ms);
    EXPECT_EQ(view->model().currentStep(), ImportStep::preview);
}

// The store starts with two presets and the file brings three, of which one is deselected: 2 + 2 =
// 4. The imported ones follow the stored ones, so they sit at positions 2 and 3.
TEST_F(ImportWizardViewTest, SelectionCounterAndImportThroughTheWidgets)
{
    mac.storePresets({"Home", "Office"});
    ChangeCounter changes;
    auto view = openWizard(kThree);
    showPreview(*view);
    click(view.get(), "Deselect preset Two");
    EXPECT_TRUE(hasLabel(view.get(), "2 of 3 selected"));
    auto* name = find<QLineEdit>(view.get(), "Import name");
    ASSERT_TRUE(name);
    // setText() does not emit textEdited, which Qt sends for typing alone, so the signal is sent
    // by hand to reach a wizard that listens for edits.
    name->setText("First");
    name->textEdited("First");
    click(view.get(), "Next");
    EXPECT_TRUE(hasLabel(view.get(), "Ready to Import"));
    EXPECT_TRUE(hasLabel(view.get(), "Presets to import:"));
    click(view.get(), "Import");
    // While the import is pending its button is renamed and disabled, which prevents a second
    // start, yet "Back" stays usable.
    EXPECT_TRUE(find(view.get(), "Importing...") && !find(view.get(), "Importing...")->isEnabled());
    EXPECT_TRUE(find(view.get(), "Back")->isEnabled());
    // The import also completes on the virtual clock, so nothing is stored as finished until this
    // advance.
    clock.advance(500ms);
    QApplication::processEvents();
    EXPECT_TRUE(hasLabel(view.get(), "Import Successful"));
    // Two presets were stored, but listeners hear of one change for the import as a whole.
    EXPECT_EQ(changes.count(), 1);
    auto presets = mac.presets();
    ASSERT_EQ(presets.size(), 4u);
    EXPECT_EQ(presets[2]->name(), "First");
    EXPECT_EQ(presets[3]->name(), "Three");
    // The order counts from zero and goes on from the presets already there: 0 and 1 are "Home"
    // and "Office", 2 is "First", 3 is "Three".
    EXPECT_EQ(presets[3]->order(), 3);
    bool finished = false;
    QObject::connect(view.get(), &QDialog::finished, [&] { finished = true; });
    // "OK" on the success panel ends the dialog itself, not just the panel.
    click(view.get(), "OK");
    EXPECT_TRUE(finished);
}

// The file decides the names: one with a mark that reorders it ("Report <U+202E>fdp.exe" would
// read "Report exe.pdf") shows the mark written out in the "Import name" field as in the label
// beside it, and imports with the mark kept; an edit keeps it too. Names that look like markup
// reach a screen reader as plain text, and every preview row's controls are told apart.
TEST_F(ImportWizardViewTest, NamesFromTheFileReadAsTheyStandInTheirFieldsAndToScreenReaders)
{
    std::vector<DockPresetDTO> records;
    QStringList dataTexts;
    std::vector<std::string> names;
    // A transfer file refuses control characters in a name (the tab of one of them).
    for (const auto& hostile : hostileNames())
        if (std::string(hostile.name).find('\t') == std::string::npos)
            names.push_back(hostile.name);
    for (const auto& name : names) {
        records.push_back(record(name, {"tarnwick-spacer-1"}));
        dataTexts << QString::fromStdString(name);
    }
    auto view = openWizard(records);
    showPreview(*view);
    // Pins how many of the hostile names remain once those with a tab are left out, so a change to
    // that list shows up here and not as a puzzling failure further down.
    ASSERT_TRUE(hasLabel(view.get(), "4 of 4 selected"));
    EXPECT_TRUE(checkAccessibleTree(view.get(), dataTexts));
    EXPECT_EQ(rawMarkTexts(view.get()), std::vector<std::string>{});
    // Collected by hand because find() stops at the first match and every row has a field with
    // this same accessible name.
    std::vector<QLineEdit*> fields;
    for (auto* field : view->findChildren<QLineEdit*>())
        if (field->accessibleName() == "Import name" && field->isVisibleTo(view.get()))
            fields.push_back(field);
    ASSERT_EQ(fields.size(), records.size());
    QLineEdit* report = nullptr;
    for (auto* field : fields)
        if (field->text().startsWith("Report"))
            report = field;
    ASSERT_TRUE(report);
    // The field holds a backslash, a "u" and four digits as six ordinary characters, while the
    // record holds the single mark.
    EXPECT_EQ(report->text(), QStringLiteral("Report \\u202Efdp.exe"));
    report->setFocus();
    // Puts the cursor at the end without selecting, so the keys add to the name instead of
    // replacing it. The keys are real key events, so the field reports them as an edit, unlike
    // setText().
    report->end(false);
    QTest::keyClicks(report, " 2");
    // Takes out each preset whose name does not begin with "Report", so that one preset is left to
    // import. The buttons carry the name with its raw characters, not the written-out form.
    for (const auto& name : names)
        if (name.rfind("Report", 0) != 0)
            click(view.get(), "Deselect preset " + QString::fromStdString(name));
    click(view.get(), "Next");
    click(view.get(), "Import");
    clock.advance(500ms);
    QApplication::processEvents();
    ASSERT_TRUE(hasLabel(view.get(), "Import Successful"));
    auto presets = mac.presets();
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0]->name(), "Report \u202Efdp.exe 2") << "the mark is imported as it was in the file";
}

// One preset with each kind of entry: two applications that are not installed, a web app that has
// yet to be made, a spacer, a folder that does not exist and a link.
TEST_F(ImportWizardViewTest, RowsCountWhatIsMissingAndHelp)
{
    SafariWebAppMetadata webApp{"Team Board", SafariWebAppMetadata::AppType::safari, "https://board.example.test/", {}, {}};
    auto view = openWizard({record("Design",
                                   {"file:///Applications/Figma.app/", "file:///Applications/Obscure%20Tool.app/",
                                    "file:///Users/USERNAME/Applications/Team%20Board.app/", "tarnwick-spacer-1"},
                                   {{"file:///Users/USERNAME/Applications/Team%20Board.app/", webApp}},
                                   {{"file:///Users/USERNAME/Gone/", "stack", "grid", "name", 1, "folder", "", ""},
                                    {"", "folder", "grid", "name", 2, "url", "https://x.test/", ""}})});
    showPreview(*view);
    // A missing application or folder starts deselected, while a web app to set up, a spacer and a
    // link start selected. So of four applications the web app and the spacer count, and of two
    // Dock items the link.
    EXPECT_TRUE(hasLabel(view.get(), "2 of 4 apps • 1 of 2 items"));
    EXPECT_TRUE(hasLabel(view.get(), "⚠ 3 missing"));
    EXPECT_TRUE(hasLabel(view.get(), "⚠ 1 Safari Web App need setup"));
    click(view.get(), "Show details in Design");
    EXPECT_TRUE(hasLabel(view.get(), "Dock Spacer"));
    EXPECT_TRUE(hasLabel(view.get(), "Needs Setup"));
    EXPECT_TRUE(hasLabel(view.get(), "URL"));

    // The accessible names of row buttons carry both the application and the preset, which keeps
    // equal buttons in different rows apart.
    click(view.get(), "Get app now for Figma in Design");
    auto launch = mac.mac().waitForFakeAppEvent([](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Safari"; });
    ASSERT_TRUE(launch);
    // The page address has no query of its own, so the two parameters follow a "?".
    EXPECT_EQ(launch->args, std::vector<std::string>{"https://www.figma.com/downloads/?utm_source=tarnwick&utm_medium=app"});
    // "Get app now" also selects the application.
    EXPECT_TRUE(hasLabel(view.get(), "3 of 4 apps • 1 of 2 items"));

    click(view.get(), "Setup Instructions for Team Board in Design");
    auto* guide = view->findChild<SafariWebAppCreationView*>();
    ASSERT_TRUE(guide);
    EXPECT_TRUE(hasLabel(guide, "Follow these steps to create the Safari Web App: \"Team Board\""));
    click(guide, "Copy URL");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://board.example.test/");
    // Copying the address leaves the guide open, since the person still needs the steps that
    // follow.
    EXPECT_TRUE(guide->isVisible());
    click(guide, "Close");
    // Closing the guide clears the model's flag and leaves the wizard on the page it was on.
    EXPECT_FALSE(view->model().showSafariWebAppCreation());
    EXPECT_EQ(view->model().currentStep(), ImportStep::preview);
    mac.mac().killApps();
}

TEST_F(ImportWizardViewTest, GuideRefusesAJavascriptAddress)
{
    ImportAppItem item;
    item.displayName = "Evil";
    item.isSafariWebApp = true;
    item.safariWebAppMetadata = SafariWebAppMetadata{"Evil", SafariWebAppMetadata::AppType::safari, "javascript:alert(1)", {}, {}};
    application();
    QWidget host;
    // The host owns the guide and deletes it. The host is never shown, so isVisible() can hold
    // below just because the guide is a window of its own.
    auto* guide = new SafariWebAppCreationView(item, &host);
    guide->show();
    click(guide, "Open in Safari");
    EXPECT_TRUE(guide->isVisible());
    EXPECT_TRUE(mac.mac().fakeAppEvents().empty());
}

TEST_F(ImportWizardViewTest, AlertShowsTheFailureAndOnlyClosesItself)
{
    auto file = sourceDir() / "tests/fixtures/exchange/hostile/control-character.json";
    chooser.answers.push_back(std::vector<std::filesystem::path>{file});
    // Built by hand and not with openWizard(), which would write a good file and script that one
    // instead of the fixture.
    ImportWizardView view(ImportWizardModel::Services{&mac.context()}, std::nullopt, &chooser);
    view.show();
    QApplication::processEvents();
    click(&view, "Choose File");
    // The alert is there right after the click returns, so the wizard must show it without waiting
    // inside a nested event loop; a blocking alert would hang this test.
    auto* alert = view.findChild<QMessageBox*>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "Import Error");
    // The message says where in the file the trouble is: the record, the field and the entry.
    EXPECT_EQ(alert->text(), "Failed to load presets: record 2, \"apps\" entry 3: control character");
    click(alert, "OK");
    // Dismissing the alert clears the error in the model and keeps the wizard open, so another
    // file can be chosen.
    EXPECT_FALSE(view.model().showError());
    EXPECT_TRUE(view.isVisible());
}

// The wizard as the import window of a preset link holds it: a plain widget filling a window
// of its own, which closes when the wizard ends.
struct ImportWindow {
    QWidget window;
    ImportWizardView* wizard = nullptr;
    bool finished = false;
    // Serves `body` as the answer to the link, whatever address is asked for, so no network is
    // needed. The lambda holds its own copy of the text, since the download may run after the
    // constructor's arguments are gone.
    ImportWindow(platform::ManagedObjectContext& context, const std::string& body)
    {
        ImportWizardModel::Services services;
        services.context = &context;
        services.download = [body](const platform::Url&) { return body; };
        wizard = new ImportWizardView(services, platform::Url::parse("https://quenlo.com/p/1"));
        // A QDialog is a window of its own by default; as a plain widget it becomes part of the
        // host window. Adding it to the layout then makes the window its owner, so `wizard` is not
        // deleted here.
        wizard->setWindowFlags(Qt::Widget);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(wizard);
        // The window is the connection's context, so the connection ends with it. The lambda
        // captures `this`, so the struct has to stay where it was made; its QWidget member already
        // rules out copying.
        QObject::connect(wizard, &QDialog::finished, &window, [this] {
            finished = true;
            window.close();
        });
        window.show();
        // Key focus needs an active window, and type() depends on it. This is an EXPECT because
        // GoogleTest's ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // A key typed where the focus is, as a person types it.
    void type(Qt::Key key)
    {
        // With no focused widget the key goes to the wizard itself, so its own handling of Return
        // and Escape is still reached.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : wizard, key);
        QApplication::processEvents();
    }
};

// Walks the link's import with the keyboard alone and then tries several ways to import again. The
// store holds one preset and the file three, so the count must reach four and stay there.
TEST_F(ImportWizardViewTest, ReturnGoesForwardFromAFocusedCancelAndImportsOnce)
{
    mac.storePresets({"Home"});
    ImportWindow w(mac.context(), encodeTransferFile(kThree));
    // Coming from a link, the preview is awaited without advancing the clock: the half-second step
    // belongs to a file chosen by hand.
    ASSERT_TRUE(pumpUntil([&] { return w.wizard->model().currentStep() == ImportStep::preview; }));
    // The window opens with the focus on "Cancel"; Return still means the forward button.
    auto* cancel = find(w.wizard, "Cancel");
    ASSERT_TRUE(cancel);
    // Focus is set explicitly so the test does not hang on which button the window focuses first.
    cancel->setFocus();
    QApplication::processEvents();
    w.type(Qt::Key_Return);
    ASSERT_FALSE(w.finished) << "Return never cancels";
    EXPECT_EQ(w.wizard->model().currentStep(), ImportStep::confirmation);
    w.type(Qt::Key_Return);
    EXPECT_TRUE(w.wizard->model().isImporting());
    clock.advance(500ms);
    QApplication::processEvents();
    ASSERT_TRUE(hasLabel(w.wizard, "Import Successful"));
    ASSERT_EQ(mac.presets().size(), 4u);

    // After the import the forward button stores nothing more, and the panel over the page takes
    // the pointer.
    auto* import = find(w.wizard, "Import");
    ASSERT_TRUE(import);
    EXPECT_FALSE(import->isEnabled());
    QTest::mouseClick(import, Qt::LeftButton);
    // Goes past the disabled button straight to the model, which must refuse a second import on
    // its own. The second that follows gives a wrongly scheduled import time to store something.
    w.wizard->model().forward();
    clock.advance(1s);
    EXPECT_EQ(mac.presets().size(), 4u);
    // Changes the page underneath while the success panel is up. A page shown anew could end up
    // above the panel and take its clicks.
    click(w.wizard, "Back");
    click(w.wizard, "Next");
    auto* ok = find(w.wizard, "OK");
    ASSERT_TRUE(ok);
    // childAt() returns the topmost visible child at a point, so getting the "OK" button back
    // means nothing covers its centre. The point has to be in the window's coordinates for that.
    const QPoint middle = ok->mapTo(&w.window, ok->rect().center());
    EXPECT_EQ(w.window.childAt(middle), ok) << "nothing lies over the success panel";
    w.type(Qt::Key_Return);
    EXPECT_TRUE(w.finished) << "Return is the panel's OK";
    clock.advance(1s);
    EXPECT_EQ(mac.presets().size(), 4u);
}

TEST_F(ImportWizardViewTest, EscapeInTheLinkPreviewClosesAndStoresNothing)
{
    ImportWindow w(mac.context(), encodeTransferFile(kThree));
    ASSERT_TRUE(pumpUntil([&] { return w.wizard->model().currentStep() == ImportStep::preview; }));
    w.type(Qt::Key_Escape);
    EXPECT_TRUE(w.finished);
    EXPECT_FALSE(w.window.isVisible());
    // Time passes after the window has closed, so work left pending would have its chance to store
    // a preset.
    clock.advance(1s);
    EXPECT_TRUE(mac.presets().empty());
}

// Uses five applications, two of them web apps, to fill the row with its longest texts and to get
// the plural form of the setup warning.
TEST_F(ImportWizardViewTest, PreviewRowsReadOnOneLine)
{
    SafariWebAppMetadata webApp{"Team Board", SafariWebAppMetadata::AppType::safari, "https://board.example.test/", {}, {}};
    auto view = openWizard({record("Design Team Workspace",
                                   {"file:///Applications/Figma.app/", "file:///Applications/Obscure%20Tool.app/",
                                    "file:///Users/USERNAME/Applications/Team%20Board.app/",
                                    "file:///Users/USERNAME/Applications/Other%20Board.app/", "tarnwick-spacer-1"},
                                   {{"file:///Users/USERNAME/Applications/Team%20Board.app/", webApp},
                                    {"file:///Users/USERNAME/Applications/Other%20Board.app/", webApp}},
                                   {{"file:///Users/USERNAME/Gone/", "stack", "grid", "name", 1, "folder", "", ""},
                                    {"", "folder", "grid", "name", 2, "url", "https://x.test/", ""}}),
                            record("Two", {})});
    EXPECT_EQ(view->size(), QSize(700, 600)) << "the window's default size";
    showPreview(*view);
    click(view.get(), "Show details in Design Team Workspace");
    EXPECT_TRUE(hasLabel(view.get(), "⚠ 2 Safari Web Apps need setup"));
    QApplication::processEvents();
    int labels = 0;
    for (auto* w : view->findChildren<QWidget*>()) {
        // Looks at labels inside preset rows alone; other texts of the wizard may wrap.
        auto* row = dynamic_cast<ImportPresetRow*>(w);
        if (!row)
            continue;
        for (auto* l : row->findChildren<QLabel*>()) {
            if (!l->isVisibleTo(view.get()) || l->text().isEmpty())
                continue;
            ++labels;
            const std::string what = l->text().toStdString();
            // A label lower than two line spacings has not wrapped, and one at least as wide as
            // its size hint shows its whole text.
            EXPECT_LT(l->height(), 2 * l->fontMetrics().lineSpacing()) << what << ": one line";
            EXPECT_GE(l->width(), l->sizeHint().width()) << what << ": not cut";
        }
    }
    // Guards the loop above, which would pass without checking anything if no row or label were
    // found.
    EXPECT_GT(labels, 10);
    int boxes = 0;
    for (auto* box : view->findChildren<QAbstractButton*>()) {
        const QString name = box->accessibleName();
        // The name says what a click would do, "Select" or "Deselect", so both forms are accepted,
        // while the buttons that act on the whole list are left out.
        if (!box->isVisibleTo(view.get()) || !(name.startsWith("Select ") || name.startsWith("Deselect "))
            || name.startsWith("Select All") || name.startsWith("Deselect All"))
            continue;
        ++boxes;
        EXPECT_TRUE(qobject_cast<QCheckBox*>(box)) << box->accessibleName().toStdString() << ": a check box";
        // Four pixels of slack over the preferred width; a box stretched across the row would take
        // clicks far from its mark.
        EXPECT_LE(box->width(), box->sizeHint().width() + 4) << box->accessibleName().toStdString() << ": no wide button";
    }
    EXPECT_EQ(boxes, 2 + 5 + 2) << "two presets, five applications, two Dock items";
}

TEST_F(ImportWizardViewTest, GuideShowsItsButtonsWithoutScrolling)
{
    ImportAppItem item;
    item.displayName = "A Web App With A Rather Long Name For The Guide";
    item.isSafariWebApp = true;
    item.safariWebAppMetadata = SafariWebAppMetadata{"A", SafariWebAppMetadata::AppType::safari, "https://a.test/", {}, {}};
    QWidget host;
    auto* guide = new SafariWebAppCreationView(item, &host);
    guide->show();
    QApplication::processEvents();
    EXPECT_EQ(guide->size(), QSize(550, 450));
    for (const char* name : {"Open in Safari", "Copy URL", "Close"}) {
        auto* b = find(guide, name);
        ASSERT_TRUE(b) << name;
        // find() also matches a button that is scrolled away or cut off, so the visible region is
        // compared with the full rectangle: a part hidden by the scroll area would make it
        // smaller.
        EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << name << " is wholly in sight";
    }
}

TEST_F(ImportWizardViewTest, EscapeCancelsAndPendingWorkDies)
{
    auto view = openWizard(kThree);
    chooseAndAwaitPass(*view);
    bool finished = false;
    QObject::connect(view.get(), &QDialog::finished, [&] { finished = true; });
    // reject() is what QDialog calls for Escape. The automatic step is still pending at this
    // moment.
    view->reject();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(view->model().isClosed());
    clock.advance(1s);
    // The view is kept alive after closing so the model can be read: a full second later the
    // pending step has not moved it.
    EXPECT_EQ(view->model().currentStep(), ImportStep::fileSelection);
}


// Measures `window`, records it in `table` and fails on each text below WCAG's floor. The spacer
// row's "▭" is a picture beside its "Dock Spacer" badge, a graphic: 3:1.
void checkContrast(QWidget* window, const std::string& name, ContrastTable& table)
{
    QApplication::processEvents();
    auto texts = measureTexts(window);
    for (auto& t : texts)
        if (t.text == "▭")
            t.required = 3.0;
    // No texts at all would otherwise count as a pass.
    EXPECT_FALSE(texts.empty()) << name;
    // The measurements go into the table before the failures are reported, so the printed table
    // also has the poor ones.
    table.add(name, texts);
    for (const auto& text : poorTexts(texts))
        ADD_FAILURE() << name << ": hard to read: " << text;
}

// Pairs every stock theme with light and then dark, the list both theme tests run through.
std::vector<std::pair<const char*, ColorScheme>> everyThemeAndAppearance()
{
    std::vector<std::pair<const char*, ColorScheme>> all;
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark})
            all.emplace_back(theme, scheme);
    return all;
}

// Every text of the import wizard, on its file page and its preview, reads against what is behind
// it in each stock theme, light and dark.
TEST_F(ImportWizardViewTest, ReadsInEveryThemeAndAppearance)
{
    ThemedApplication themes;
    ContrastTable table;
    for (auto [theme, scheme] : everyThemeAndAppearance()) {
        // Drops the first nine characters of the theme's name to keep the table short; substr()
        // would throw for a name shorter than that.
        const std::string appearance = std::string(theme).substr(9) + " " + schemeName(scheme);
        SCOPED_TRACE(appearance);
        // The theme is set before the wizard is made, so the widgets are built under it.
        themes.use(theme, scheme);
        auto view = openWizard(kThree);
        checkContrast(view.get(), "import file " + appearance, table);
        showPreview(*view);
        checkContrast(view.get(), "import preview " + appearance, table);
        click(view.get(), "Next");
        checkContrast(view.get(), "import summary " + appearance, table);

        // A preset with missing applications, a missing folder and a web app to set up, its
        // details shown: the warnings, the badges, the dimmed rows and "Setup Instructions"; and
        // a link the file may not bring, named above the list.
        SafariWebAppMetadata webApp{"Team Board", SafariWebAppMetadata::AppType::safari, "https://board.example.test/",
                                    {}, {}};
        // Rewrites the file the first wizard was given, which has read it by now, and scripts a
        // second answer for this wizard.
        auto missing = openWizard({record("Design",
                                          {"file:///Applications/Figma.app/", "file:///Applications/Obscure%20Tool.app/",
                                           "file:///Users/USERNAME/Applications/Team%20Board.app/", "tarnwick-spacer-1"},
                                          {{"file:///Users/USERNAME/Applications/Team%20Board.app/", webApp}},
                                          {{"file:///Users/USERNAME/Gone/", "stack", "grid", "name", 1, "folder", "", ""},
                                           {"", "folder", "grid", "name", 2, "url", "javascript:alert(1)", "Run"}})});
        // Larger than the default 700 by 600, which leaves more room for the warnings and the
        // opened details.
        missing->resize(900, 1000);
        showPreview(*missing);
        ASSERT_TRUE(hasLabel(missing.get(), "Not imported:\npreset 'Design': the link 'javascript:alert(1)' (javascript: "
                                            "links run a script)"));
        click(missing.get(), "Show details in Design");
        ASSERT_TRUE(hasLabel(missing.get(), "Needs Setup"));
        checkContrast(missing.get(), "import preview missing " + appearance, table);
        // The details must be open for this button to be found.
        click(missing.get(), "Setup Instructions for Team Board in Design");
        auto* guide = missing->findChild<SafariWebAppCreationView*>();
        ASSERT_TRUE(guide);
        checkContrast(guide->window(), "import web app guide " + appearance, table);
    }
    // Printed on success too, so the measured values can be read from the test's log.
    std::printf("%s", table.text().c_str());
}

// The wizard's prominent buttons ("Choose File", the forward button) are filled with the theme's
// primary colour in each stock theme and appearance, as the other windows' are, not with the
// system's blue.
TEST_F(ImportWizardViewTest, ProminentButtonsTakeTheThemesPrimaryColour)
{
    ThemedApplication themes;
    for (auto [theme, scheme] : everyThemeAndAppearance()) {
        SCOPED_TRACE(std::string(theme) + " " + schemeName(scheme));
        themes.use(theme, scheme);
        // Read anew in each round, because the colour depends on the theme and appearance just
        // set.
        const QColor primary = exchange_views::themeColor(themes.colors().primaryColor);
        auto view = openWizard(kThree);
        for (const char* name : {"Choose File", "Next"}) {
            auto* button = find(view.get(), name);
            ASSERT_TRUE(button) << name;
            // "Next" is disabled until a file is chosen and may then be drawn in a dimmed colour.
            // It is enabled by hand just to be drawn, and is not clicked.
            button->setEnabled(true);
            QApplication::processEvents();
            // The colour most of the button is drawn in.
            const QImage shot = button->grab().toImage();
            std::map<QRgb, int> counts;
            // Counts the pixels by colour. The alpha bits are forced to opaque so that pixels
            // differing just in alpha count as one colour; the label and the smoothed edges stay
            // in the minority.
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    ++counts[shot.pixel(x, y) | 0xff000000u];
            const QRgb fill = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                  return a.second < b.second;
                              })->first;
            EXPECT_EQ(QColor(fill).name().toStdString(), primary.name().toStdString()) << name;
        }
        // For review, in build/screenshots/import-wizard/.
        if (const char* build = std::getenv("TARNWICK_BUILD_DIR")) {
            // Pictures are written just when the build directory is given, one per theme and
            // appearance. By this time "Next" has been enabled by hand, so it appears enabled in
            // them.
            const std::filesystem::path folder = std::filesystem::path(build) / "screenshots" / "import-wizard";
            std::filesystem::create_directories(folder);
            view->grab().save(QString::fromStdString(
                (folder / (std::string(theme) + "-" + schemeName(scheme) + ".png")).string()));
        }
    }
}

} // namespace
} // namespace tarnwick::testing

// Qt picks its platform plugin while the QApplication is constructed, so the fallback has to be in
// the environment before that; a value already set wins.
int main(int argc, char** argv)
{
    // Listing the tests at build time runs without the test's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the tests run, since application() and the widgets need it, and alive until
    // RUN_ALL_TESTS() has returned. Qt takes its own options out of argc and argv first and leaves
    // the rest to GoogleTest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
