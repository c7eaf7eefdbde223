// The walk over the import wizard as Backup & Restore opens it, with a file chosen through a
// scripted open panel: the preview with rows that miss applications and items, a Safari web app
// that needs setting up and a spacer, its details shown, the web app's guide, the success panel,
// and the alert of a file that is no transfer file. Each in every stock theme, light and dark, on
// an 800 × 600 screen.
#include "tests/app/walk/SettingsWalkSupport.h"

#include "app/exchange/TransferRecord.h"
#include "app/exchange/views/ExportWizardView.h"
#include "app/exchange/views/ImportWizardView.h"
#include "app/exchange/views/ShareOptionsView.h"
#include "app/presets/DockPresetManager.h"
#include "app/exchange/views/SafariWebAppCreationView.h"
#include "app/settings/DataManagementDetailView.h"
#include "app/ui/FileChooser.h"
#include "platform/foundation/Json.h"
#include "tests/support/ThemedApplication.h"

#include <QMessageBox>

#include <deque>
#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Runs the import wizard, the export wizard and the share sheet once per theme pair, with the file
// panels replaced by a queue of scripted paths. The fixture writes its input files under the
// test's home and registers a factory that gives each import wizard the fixture's chooser. The
// tests then click the real buttons and hand each state reached to the walk to be measured. A path
// must be queued before the click that asks for it. Steps that may finish later are awaited with
// until() before they are measured.
class ScriptedImportChooser : public FileChooser {
public:
    std::deque<fs::path> answers;
    // Answers before it returns and uses up one path per call. With one path queued, the first
    // call gives a list of that path and the second an empty list, as if nothing had been chosen.
    // The request is ignored, so the same class can stand in for a save panel too.
    void choose(QWidget*, const Request&, std::function<void(const Answer&)> answer) override
    {
        fs::path next = answers.empty() ? fs::path() : answers.front();
        // The guard is needed because pop_front on an empty deque is undefined.
        if (!answers.empty())
            answers.pop_front();
        answer(next.empty() ? Answer(std::vector<fs::path>{}) : Answer(std::vector<fs::path>{next}));
    }
};

// Builds one preset for a transfer file. The application addresses go in as the text of a JSON
// array, while metadata and stacks are handed over as values.
DockPresetDTO record(const std::string& name, std::vector<std::string> apps,
                     std::map<std::string, SafariWebAppMetadata> metadata = {},
                     std::vector<DockFolderStackDTO> stacks = {})
{
    DockPresetDTO r;
    r.name = name;
    // A fixed time keeps the record the same on every run. The result is dereferenced unchecked,
    // so the literal must stay one that parses.
    r.createdAt = *parseISO8601("2024-05-01T09:30:00Z");
    platform::json::Value list = platform::json::Value::array();
    for (auto& a : apps)
        list.push_back(a);
    r.apps = list.dump();
    // Without metadata the field keeps the value the DTO starts with, as in the second preset of
    // the transfer file.
    if (!metadata.empty())
        r.appMetadata = metadata;
    r.folderStacks = std::move(stacks);
    return r;
}

class ExchangeWalk : public SettingsWalkFixture {
protected:
    void SetUp() override
    {
        SettingsWalkFixture::SetUp();
        // Import Backup opens the wizard with this test's open panel.
        settings::SettingsPageRegistry::shared().registerEmbed(
            settings::SettingsEmbed::importWizard, [this](const settings::SettingsPageContext& c, const std::string&) {
                // The wizard holds the address of the fixture's chooser, so it must be gone before
                // the fixture is.
                return new ImportWizardView(ImportWizardModel::Services{c.context}, std::nullopt, &chooser);
            });
        const SafariWebAppMetadata webApp{"Team Board", SafariWebAppMetadata::AppType::safari,
                                          "https://board.example.test/", {}, {}};
        // The file's own name is shown once chosen: markup and a reordering mark in it too.
        transfer = home.path() / "Documents" / "<b>Dock &amp; \u202Enosj.json";
        // An ofstream makes no folders, so this comes before both files are written.
        fs::create_directories(transfer.parent_path());
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a wizard can read the file. The web app's metadata is keyed by the same string as its
        // entry in the application list, %20 included, so change the two together.
        std::ofstream(transfer) << encodeTransferFile(
            {record(walkNameText(0),
                    {"file:///Applications/Figma.app/", "file:///Users/USERNAME/Applications/Team%20Board.app/",
                     "tarnwick-spacer-1"},
                    {{"file:///Users/USERNAME/Applications/Team%20Board.app/", webApp}},
                    {{"file:///Users/USERNAME/Gone/", "stack", "grid", "name", 1, "folder", "", ""},
                     {"", "folder", "grid", "name", 2, "url", "https://x.test/", ""}}),
             record(walkNameText(1), {"file:///Applications/Safari.app/"})});
        broken = home.path() / "Documents/Notes.json";
        // Well-formed JSON on purpose: a JSON parser accepts it, so the refusal has to come from
        // what it holds.
        std::ofstream(broken) << "{\"not\": \"presets\"}";
    }
    void TearDown() override
    {
        settings::SettingsPageRegistry::shared().unregisterEmbed(settings::SettingsEmbed::importWizard);
        // Registered by the export test alone, but removed here because TearDown also runs when an
        // ASSERT leaves the test body early. That factory refers to a local of the test, so it
        // must not stay in the shared registry.
        settings::SettingsPageRegistry::shared().unregisterEmbed(settings::SettingsEmbed::exportWizard);
        SettingsWalkFixture::TearDown();
    }

    // The wizard as Import Backup opens it on the Backup & Restore page.
    ImportWizardView* openWizard()
    {
        // Returns null when the page or the active modal window is not of the expected type, so
        // callers assert on the result.
        QMainWindow* window = open(SettingsCategory::backupRestore);
        auto* backup = dynamic_cast<settings::DataManagementDetailView*>(
            dynamic_cast<SettingsView*>(window->centralWidget())->page());
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and this method
        // returns a pointer.
        EXPECT_TRUE(backup);
        if (!backup)
            return nullptr;
        backup->importButton()->click();
        turn();
        return dynamic_cast<ImportWizardView*>(QApplication::activeModalWidget());
    }

    bool until(const std::function<bool()>& done)
    {
        // Turns the event loop before each check and gives up after 10 seconds with false, which
        // the callers' ASSERT_TRUE reports.
        return QTest::qWaitFor([&] {
            turn();
            return done();
        }, 10000);
    }

    // Each step of the wizard in turn current, with those before it finished (their dots the only
    // mark telling the two apart).
    void expectEveryStep(ScreenWalk& walk)
    {
        std::vector<std::string> states;
        for (ImportStep step : kAllImportSteps) {
            states.push_back(std::string(importStepTitle(step)) + " current");
            // The last step has no later one that could show it finished, so three steps would
            // give five states: two each for the first two and one for the last.
            if (step != std::end(kAllImportSteps)[-1])
                states.push_back(std::string(importStepTitle(step)) + " finished");
        }
        walk.expectStates("import wizard steps", states);
    }
    // Notes the steps `wizard` shows now as visited (it was just measured).
    void noteSteps(ScreenWalk& walk, ImportWizardView* wizard)
    {
        for (ImportStep step : kAllImportSteps) {
            // Relies on kAllImportSteps being in ascending order. On the second step, the first is
            // noted as finished, the second as current, and the loop stops at the third. The
            // strings must match those built in expectEveryStep.
            if (step > wizard->model().currentStep())
                break;
            const bool current = step == wizard->model().currentStep();
            walk.report().visited({"import wizard steps", std::string(importStepTitle(step)) + (current ? " current" : " finished"),
                                   walk.theme(), wizard});
        }
    }

    ScriptedImportChooser chooser;
    fs::path transfer, broken;
};

TEST_F(ExchangeWalk, TheImportWizardFromPreviewToSuccessAndItsAlert)
{
    ThemedApplication themes;
    ScreenWalk walk("the import wizard");
    expectEveryStep(walk);
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        ImportWizardView* wizard = openWizard();
        ASSERT_TRUE(wizard);
        walk.visitDialog(wizard, "import wizard", "choosing a file");
        noteSteps(walk, wizard);
        // Assigning replaces the whole queue, so no path left from an earlier step can be answered
        // here.
        chooser.answers = {transfer};
        part<QPushButton>(wizard, "Choose File")->click();
        ASSERT_TRUE(until([&] { return wizard->model().currentStep() == ImportStep::preview; }));
        walk.visitDialog(wizard, "import wizard", "preview");
        noteSteps(walk, wizard);
        // Back at the first step, the file chosen is named.
        part<QPushButton>(wizard, "Back")->click();
        turn();
        ASSERT_EQ(wizard->model().currentStep(), ImportStep::fileSelection);
        walk.visitDialog(wizard, "import wizard", "file chosen");
        // The queue is empty by now, so reaching the preview again depends on the wizard having
        // kept the file chosen before.
        part<QPushButton>(wizard, "Next")->click();
        ASSERT_TRUE(until([&] { return wizard->model().currentStep() == ImportStep::preview; }));
        auto* details = part<QPushButton>(wizard, "Show details");
        ASSERT_TRUE(details);
        details->click();
        turn();
        walk.visitDialog(wizard, "import wizard", "preview with details");
        part<QPushButton>(wizard, "Setup Instructions")->click();
        turn();
        auto* guide = wizard->findChild<SafariWebAppCreationView*>();
        // findChild also finds hidden children, hence the check that the guide is visible.
        ASSERT_TRUE(guide && guide->isVisible());
        walk.visitDialog(guide, "Safari web app guide", "steps");
        part<QPushButton>(guide, "Close")->click();
        turn();
        part<QPushButton>(wizard, "Next")->click();
        turn();
        walk.visitDialog(wizard, "import wizard", "confirmation");
        noteSteps(walk, wizard);
        part<QPushButton>(wizard, "Import")->click();
        ASSERT_TRUE(until([&] { return wizard->model().showSuccess(); }));
        walk.visitDialog(wizard, "import wizard", "imported");
        wizard->close();
        turn();

        wizard = openWizard();
        ASSERT_TRUE(wizard);
        chooser.answers = {broken};
        part<QPushButton>(wizard, "Choose File")->click();
        ASSERT_TRUE(until([&] { return wizard->model().showError(); }));
        auto* alert = qobject_cast<QMessageBox*>(shownWindow("Import Error"));
        ASSERT_TRUE(alert);
        walk.visitDialog(alert, "import error alert", "not a transfer file");
        alert->accept();
        turn();
        wizard->close();
        shell->closeAll();
    }
    walk.finish();
}

// Export answers to a folder that cannot be written: the alert names it as it stands.
TEST_F(ExchangeWalk, TheExportWizardAndItsErrorAlert)
{
    // Declared before the loop so that it outlives the wizards, which hold its address.
    ScriptedImportChooser saveTo;
    settings::SettingsPageRegistry::shared().registerEmbed(
        settings::SettingsEmbed::exportWizard, [&saveTo](const settings::SettingsPageContext& c, const std::string&) {
            return new ExportWizardView(*c.context, &saveTo);
        });
    ThemedApplication themes;
    ScreenWalk walk("the export wizard");
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        QMainWindow* window = open(SettingsCategory::backupRestore);
        auto* backup = dynamic_cast<settings::DataManagementDetailView*>(
            dynamic_cast<SettingsView*>(window->centralWidget())->page());
        ASSERT_TRUE(backup);
        backup->exportButton()->click();
        turn();
        auto* wizard = dynamic_cast<ExportWizardView*>(QApplication::activeModalWidget());
        ASSERT_TRUE(wizard);
        walk.visitDialog(wizard, "export wizard", "presets named");
        saveTo.answers = {home.path() / "<b>Backup< \u202Eevil" / "DockPresets.json"};
        part<QPushButton>(wizard, "Export")->click();
        QWidget* alert = nullptr;
        // The predicate also stores the window it finds, so alert is set once the wait succeeds.
        ASSERT_TRUE(until([&] { return (alert = shownWindow("Export Error")) != nullptr; }));
        walk.visitDialog(alert, "export error alert", "folder cannot be written");
        alert->close();
        turn();
        wizard->close();
        turn();
        shell->closeAll();
    }
    walk.finish();
}

// The share sheet of a preset that holds a Safari web app says so.
TEST_F(ExchangeWalk, TheShareSheetWithAWebApp)
{
    ThemedApplication themes;
    ScreenWalk walk("the share sheet");
    auto presets = DockPresetManager(store.container().viewContext(), false).fetchAllPresets();
    // front() on an empty list is undefined, so the store must hold at least one preset.
    ASSERT_FALSE(presets.empty());
    // The sheet gets the web app from this map, handed in beside the preset, whatever the stored
    // preset contains.
    const ShareOptionsView::Metadata webApps{
        {"file:///Users/USERNAME/Applications/Team%20Board.app/",
         {walkNameText(2), SafariWebAppMetadata::AppType::safari, "https://board.example.test/", {}, {}}}};
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        // Made after the theme is set and destroyed at the end of the round, so each theme gets a
        // fresh sheet.
        ShareOptionsView share(presets.front(), webApps);
        share.show();
        turn();
        walk.visitDialog(&share, "share sheet", "options, one web app");
    }
    walk.finish();
}

} // namespace
} // namespace tarnwick::testing
