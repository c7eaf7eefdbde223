// The import end to end without a screen: a transfer file or a preset link (loopback HTTPS with a
// test authority) into the real store of an emulated Mac.
#include <gtest/gtest.h>

#include <fstream>

#include "app/exchange/ImportWizardModel.h"
#include "app/exchange/QuenloLinks.h"
#include "app/exchange/TransferRecord.h"
#include "tests/app/exchange/ExchangeTestSupport.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Five presets as another Mac wrote them.
std::string fiveRecords()
{
    std::vector<DockPresetDTO> records;
    for (int i = 1; i <= 5; ++i) {
        DockPresetDTO r;
        // The loop number is pasted into the id and the date as a single digit, so both are well
        // formed just while i stays below 10. The first record's id ends in 6E51.
        r.idString = "E621E1F8-C36C-495A-93FC-0C247A3E6E5" + std::to_string(i);
        r.name = "Preset " + std::to_string(i);
        r.createdAt = *parseISO8601("2024-05-0" + std::to_string(i) + "T09:30:00Z");
        // Written as the JSON text a preset stores: an app in the system folder, a spacer, and a
        // web app whose home is the USERNAME placeholder that the import must replace.
        r.apps = R"(["file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1",)"
                 R"("file:\/\/\/Users\/USERNAME\/Applications\/Quenlo%20Chat.app\/"])";
        r.appNotes = R"({"file:\/\/\/Users\/USERNAME\/Applications\/Quenlo%20Chat.app\/":"daily"})";
        // The positions 7 and 9 leave gaps on purpose of the check: an import that renumbered the
        // items would give 0 and 1 and be noticed.
        r.folderStacks = {{"file:///Users/USERNAME/Downloads/", "stack", "grid", "dateadded", 7, "folder",
                           "file:///Users/USERNAME/Downloads/", "Downloads"},
                          {"", "folder", "grid", "name", 9, "url", "https://x.test/?a=b", "Docs"}};
        r.appMetadata = std::map<std::string, SafariWebAppMetadata>{
            {"file:///Users/USERNAME/Applications/Quenlo%20Chat.app/",
             {"Quenlo Chat", SafariWebAppMetadata::AppType::safari, "https://chat.quenlo.test/app?channel=general",
              "https://chat.quenlo.test/favicon.ico", "com.apple.Safari.WebApp.6F1D2C3B-4A5E-4F60-8A7B-9C0D1E2F3A4B"}}};
        r.lastContextStatus = "in progress";
        records.push_back(r);
    }
    return encodeTransferFile(records);
}

// Gives each test a fresh emulated Mac and a virtual clock. The helpers take a wizard through its
// steps in order: write the file, load it up to the preview, then confirm and import.
class ImportEngineTest : public ::testing::Test {
protected:
    // Hands out a pointer to the Mac's context, so a model built from it must not outlive the
    // fixture.
    ImportWizardModel::Services services() { return {&mac.context()}; }

    std::filesystem::path writeTransferFile(const std::string& name, const std::string& text)
    {
        auto file = mac.mac().home() / "Downloads" / name;
        writeFile(file, text);
        return file;
    }

    // Loads a file and waits for the preview (the web-app pass, then the half-second step).
    void loadAndPreview(ImportWizardModel& model, const std::filesystem::path& file)
    {
        model.handleFileImport(std::vector<std::filesystem::path>{file});
        // A file that is refused shows its error as soon as handleFileImport returns, so this can
        // be checked before any waiting. A failed ASSERT leaves this helper, not the test that
        // called it.
        ASSERT_FALSE(model.showError()) << model.errorMessage();
        // The web-app pass needs real time and the step after it needs virtual time, so each turn
        // gives both: 2 ms of sleep and 10 ms on the clock. Half a virtual second takes 50 turns,
        // and 3000 turns bound the wait.
        for (int i = 0; i < 3000 && model.currentStep() == ImportStep::fileSelection; ++i) {
            pumpUntil([] { return false; }, 0s);
            std::this_thread::sleep_for(2ms);
            clock.advance(10ms);
        }
        ASSERT_EQ(model.currentStep(), ImportStep::preview);
    }

    // Expects the model to stand on the preview with something selected. It checks that the import
    // has ended but not how, so callers look at showSuccess or showError themselves.
    void importSelected(ImportWizardModel& model)
    {
        model.nextStep();
        ASSERT_EQ(model.currentStep(), ImportStep::confirmation);
        // The import waits on the virtual clock, which makes the "Importing..." title observable
        // until the 500 ms are advanced.
        model.startImport();
        EXPECT_EQ(model.forwardTitle(), "Importing...");
        clock.advance(500ms);
        EXPECT_FALSE(model.isImporting());
    }

    VirtualMainClock clock;
    MacWithStore mac;
};

TEST_F(ImportEngineTest, FileImportCreatesSelectedPresetsAfterTheStoredOnes)
{
    mac.storePresets({"Home", "Office"});
    auto file = writeTransferFile("DockPresets.json", fiveRecords());
    // Created after the two presets are stored, so their changes are not counted.
    ChangeCounter changes;

    // Both rounds use the same file with a new model, which shows that importing a record twice
    // adds it twice rather than replacing the first copy.
    for (int round = 0; round < 2; ++round) {
        ImportWizardModel model(services(), std::nullopt);
        model.appear();
        loadAndPreview(model, file);
        ASSERT_EQ(model.importPresets().size(), 5u);
        // Dropping the second and fourth leaves records 1, 3 and 5, and the fifth is renamed
        // below.
        model.setPresetSelected(model.importPresets()[1].id, false);
        model.setPresetSelected(model.importPresets()[3].id, false);
        EXPECT_EQ(model.previewCounterText(), "3 of 5 selected");
        // The web app in ~/Applications was found by the pass after loading (restored path).
        EXPECT_TRUE(model.importPresets()[0].apps[2].existsOnSystem);
        model.setImportName(model.importPresets()[4].id, "Renamed");
        importSelected(model);
        ASSERT_TRUE(model.showSuccess()) << model.errorMessage();
    }
    // One change is announced for each import, not for each preset: two rounds create six presets
    // but count 2.
    EXPECT_EQ(changes.count(), 2);

    auto presets = mac.presets();
    // Two stored presets plus three from each round make eight.
    ASSERT_EQ(presets.size(), 8u);
    std::vector<std::string> names;
    for (auto& p : presets)
        names.push_back(std::to_string(p->order()) + " " + p->name().value_or(""));
    // The second import sees five stored presets and so starts at 5.
    EXPECT_EQ(names, (std::vector<std::string>{"0 Home", "1 Office", "2 Preset 1", "3 Preset 3", "4 Renamed",
                                               "5 Preset 1", "6 Preset 3", "7 Renamed"}));
    // Each imported preset gets a new id. The one in the file is not reused, so the two copies of
    // "Preset 1" can live side by side.
    EXPECT_NE(presets[2]->id(), presets[5]->id());
    EXPECT_NE(presets[2]->id()->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E51");

    auto& imported = *presets[2];
    std::string safari = fileURL(mac.mac().systemRoot() / "Applications" / "Safari.app");
    std::string chat = fileURL(mac.mac().home() / "Applications" / "Quenlo Chat.app");
    auto escaped = [](std::string s) {
        std::string out;
        for (char c : s)
            out += c == '/' ? std::string("\\/") : std::string(1, c);
        return out;
    };
    // The placeholder home has become this Mac's home and /Applications now lies under the
    // emulated root. The whole text is compared, so the order, the untouched spacer and the
    // escaped slashes count too.
    EXPECT_EQ(imported.apps(), "[\"" + escaped(safari) + "\",\"tarnwick-spacer-1\",\"" + escaped(chat) + "\"]");
    auto notes = platform::json::parse(*imported.appNotes());
    ASSERT_TRUE(notes);
    // Parsing has undone the escaping of the key, so the plain URL finds the note.
    EXPECT_EQ((*notes)[chat], "daily");
    EXPECT_EQ(iso8601String(*imported.createdAt()), "2024-05-01T09:30:00Z");
    EXPECT_EQ(imported.lastContextStatus(), "in progress");
    auto items = imported.folderStacksArray();
    ASSERT_EQ(items.size(), 2u);
    std::string downloads = fileURL(mac.mac().home() / "Downloads");
    EXPECT_EQ(items[0]->path(), downloads);
    EXPECT_EQ(items[0]->url(), downloads);
    EXPECT_EQ(items[0]->order(), 7);
    EXPECT_EQ(items[0]->label(), "Downloads");
    EXPECT_EQ(items[1]->url(), "https://x.test/?a=b");
    EXPECT_EQ(items[1]->order(), 9);
}

TEST_F(ImportEngineTest, DeselectedEntriesAndItemsAreLeftOut)
{
    auto file = writeTransferFile("one.json", fiveRecords());
    ImportWizardModel model(services(), std::nullopt);
    loadAndPreview(model, file);
    // Everything is switched off first, so the single preset selected next is the whole import.
    model.setAllPresetsSelected(false);
    // This refers into the model's own list, and the setters below change that list while ids are
    // read through it. It holds as long as they edit entries in place.
    const auto& first = model.importPresets()[0];
    model.setPresetSelected(first.id, true);
    model.setAllAppsSelected(first.id, false);
    model.setFolderStackSelected(first.id, first.folderStacks[1].id, false);
    importSelected(model);
    ASSERT_TRUE(model.showSuccess()) << model.errorMessage();
    auto presets = mac.presets();
    ASSERT_EQ(presets.size(), 1u);
    // With every app deselected, the preset stores an empty JSON array, not a missing value.
    EXPECT_EQ(presets[0]->apps(), "[]");
    EXPECT_EQ(presets[0]->folderStacksArray().size(), 1u);
}

TEST_F(ImportEngineTest, NothingSelectedCannotBeImported)
{
    auto file = writeTransferFile("one.json", fiveRecords());
    ImportWizardModel model(services(), std::nullopt);
    loadAndPreview(model, file);
    model.setAllPresetsSelected(false);
    EXPECT_FALSE(model.isForwardEnabled());
    // With nothing selected, calling the two steps directly must be as harmless as the disabled
    // button: no import may start.
    model.nextStep();
    model.startImport();
    EXPECT_FALSE(model.isImporting());
    EXPECT_FALSE(model.isForwardEnabled());
    // One second is twice the import's 500 ms, so an import started by mistake would have finished
    // and shown up here.
    clock.advance(1s);
    EXPECT_FALSE(model.showSuccess());
}

TEST_F(ImportEngineTest, FailedSaveLeavesNoTrace)
{
    mac.storePresets({"Home", "Office"});
    auto file = writeTransferFile("one.json", fiveRecords());
    ImportWizardModel model(services(), std::nullopt);
    loadAndPreview(model, file);
    std::string before = mac.dump();
    platform::ProcessRequest sql;
    sql.program = "sqlite3";
    // The trigger makes SQLite abort the insert of any preset, so the failure comes at the save,
    // after the wizard has passed its own checks and begun the import.
    sql.args = {platform::paths::storeFile().string(),
                "CREATE TRIGGER refuse BEFORE INSERT ON ZDOCKPRESET BEGIN SELECT RAISE(ABORT, 'refused'); END;"};
    ASSERT_TRUE(platform::ProcessRunner().run(sql).succeeded());
    ChangeCounter changes;
    importSelected(model);
    EXPECT_FALSE(model.showSuccess());
    EXPECT_TRUE(model.showError());
    // The prefix alone is compared, because the rest of the message comes from the failed save.
    EXPECT_TRUE(model.errorMessage().starts_with("Failed to import presets: ")) << model.errorMessage();
    EXPECT_EQ(changes.count(), 0);
    // Presets left pending in the context would be written by the next unrelated save, so a failed
    // import must leave no changes behind.
    EXPECT_FALSE(mac.context().hasChanges());
    EXPECT_EQ(mac.presets().size(), 2u);
}

TEST_F(ImportEngineTest, PositionPast32767RefusesTheImport)
{
    // Rows written straight into the store: 32766 presets, so a third imported preset would sit
    // at 32768.
    mac.storePresets({"Home"});
    // The recursive query yields the numbers 1 to 32765, one row each; together with "Home" that
    // makes 32766. All these rows have position 0, so the refusal shows that new positions follow
    // from the number of presets and not from the highest stored position.
    std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 32765) "
                      "INSERT INTO ZDOCKPRESET (Z_ENT, Z_OPT, ZNAME, ZORDER) SELECT "
                      "(SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = 'DockPreset'), 1, 'p' || i, 0 FROM n;";
    platform::ProcessRequest request;
    request.program = "sqlite3";
    request.args = {platform::paths::storeFile().string(), sql};
    auto result = platform::ProcessRunner().run(request);
    ASSERT_TRUE(result.succeeded()) << result.err;
    // Confirms that the rows written from outside are seen as presets by the store before the
    // limit is tested.
    ASSERT_EQ(mac.presets().size(), 32766u);

    auto file = writeTransferFile("one.json", fiveRecords());
    ImportWizardModel model(services(), std::nullopt);
    loadAndPreview(model, file);
    // Three presets are selected: they would take positions 32766, 32767 and 32768, and the last
    // is one past the limit.
    model.setAllPresetsSelected(false);
    model.setPresetSelected(model.importPresets()[0].id, true);
    model.setPresetSelected(model.importPresets()[1].id, true);
    model.setPresetSelected(model.importPresets()[2].id, true);
    std::string before = mac.dump();
    importSelected(model);
    EXPECT_EQ(model.errorMessage(),
              "Failed to import presets: The preset list is full: a preset position cannot go past 32767.");
    // The first two would have fitted, yet they must not be stored either: the import goes in as a
    // whole or not at all.
    EXPECT_EQ(mac.dump(), before);
}

// ---- Links ---------------------------------------------------------------------------------

class LinkImportTest : public ImportEngineTest {
protected:
    LinkImportTest()
        : server_(nlohmann::json{
              {"/preset", {{"status", 200}, {"body", fiveRecords()}}},
              {"/gone", {{"status", 404}, {"body", "{}"}}},
              {"/object", {{"status", 200}, {"body", R"({"name":"Work"})"}}},
              {"/bad", {{"status", 200}, {"body", R"([{"name":"Work"}])"}}},
              {"/away", {{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:{port}/preset"}}}}},
          })
        , ca_(kQuenloCAFileVariable, server_.caFile().string())
    {
    }

    // Opens the wizard on the link and waits until the download has ended one way or the other.
    std::unique_ptr<ImportWizardModel> open(const std::string& path)
    {
        // The link uses the name localhost, and the model starts the download in appear, not in
        // its constructor.
        auto model = std::make_unique<ImportWizardModel>(services(), platform::Url::parse(server_.url("localhost", path)));
        model->appear();
        EXPECT_TRUE(model->isDownloading());
        EXPECT_FALSE(model->isForwardEnabled());
        // Either ending stops the wait, so the caller has to check which one it got. The clock is
        // not advanced: a link reaches the preview without the half-second step that a file takes.
        EXPECT_TRUE(pumpUntil([&] { return model->currentStep() == ImportStep::preview || model->showError(); }));
        return model;
    }

    LoopbackHttpsServer server_;
    // Must stay declared after server_, whose CA file it names: members are built in this order,
    // and the variable ends before the server does.
    ScopedEnv ca_;
};

TEST_F(LinkImportTest, LinkShowsThePreviewAtOnceAndImports)
{
    mac.storePresets({"Home", "Office"});
    ChangeCounter changes;
    auto model = open("/preset");
    ASSERT_EQ(model->currentStep(), ImportStep::preview) << model->errorMessage();
    EXPECT_FALSE(model->isDownloading());
    // Leaves records 2, 4 and 5, which follow the two stored presets at positions 2, 3 and 4.
    model->setPresetSelected(model->importPresets()[0].id, false);
    model->setPresetSelected(model->importPresets()[2].id, false);
    importSelected(*model);
    ASSERT_TRUE(model->showSuccess());
    EXPECT_EQ(changes.count(), 1);
    auto presets = mac.presets();
    ASSERT_EQ(presets.size(), 5u);
    EXPECT_EQ(presets[2]->name(), "Preset 2");
    EXPECT_EQ(presets[4]->order(), 4);
}

TEST_F(LinkImportTest, FailedDownloadsNameTheirCause)
{
    // The first three fail as downloads: a 404, a body that is no array, and a redirect to another
    // host. The last is an array, so it gets as far as the parser, which names the record, counted
    // from 1, and the missing field.
    const std::pair<const char*, const char*> cases[] = {
        {"/gone", "Failed to download preset: Invalid import URL"},
        {"/object", "Failed to download preset: Invalid preset format"},
        {"/away", "Failed to download preset: Untrusted preset source"},
        {"/bad", "Failed to parse preset data: record 1, \"createdAt\": missing"},
    };
    std::string before = mac.dump();
    for (const auto& [path, message] : cases) {
        auto model = open(path);
        EXPECT_EQ(model->errorMessage(), message) << path;
        EXPECT_EQ(model->currentStep(), ImportStep::fileSelection);
        EXPECT_FALSE(model->isDownloading());
        EXPECT_TRUE(model->importPresets().empty());
        // "Next" now leads to an empty preview.
        EXPECT_TRUE(model->isForwardEnabled());
    }
    EXPECT_EQ(mac.dump(), before);
}

// ---- Hostile files -------------------------------------------------------------------------

struct HostileCase {
    const char* file;
    // The whole alert is compared, so a change in wording or in the way records and entries are
    // counted, from 1, shows up here.
    const char* alert;
};

TEST_F(ImportEngineTest, HostileFixturesChangeNothing)
{
    const HostileCase cases[] = {
        {"control-character.json", "Failed to load presets: record 2, \"apps\" entry 3: control character"},
        {"dot-dot-path.json", "Failed to load presets: record 1, \"folderStacks\" item 1, \"path\": \".\" or \"..\" path segment"},
        {"deep-nesting.json", "Failed to load presets: nested deeper than 16"},
        {"order-overflow.json", "Failed to load presets: record 1, \"folderStacks\" item 1, \"order\": outside -32768...32767"},
        {"unknown-item-type.json", "Failed to load presets: record 1, \"folderStacks\" item 1, \"itemType\": unknown item type"},
        {"relative-entry.json", "Failed to load presets: record 1, \"apps\" entry 1: not a file URL or absolute path"},
        {"single-object.json", "Failed to load presets: expected an array of presets"},
    };
    mac.storePresets({"Home", "Office"});
    auto good = writeTransferFile("good.json", fiveRecords());
    ImportWizardModel model(services(), std::nullopt);
    // A good file is loaded first, so there is a list for a refused file to damage.
    loadAndPreview(model, good);
    auto firstID = model.importPresets()[0].id;
    std::string before = mac.dump();
    // The Dock preferences are compared byte for byte at the end, as a refused file must not reach
    // them any more than the store.
    auto dockBefore = readFile(mac.mac().dockPreferencesFile());
    for (const auto& c : cases) {
        auto fixture = sourceDir() / "tests/fixtures/exchange/hostile" / c.file;
        ASSERT_TRUE(std::filesystem::exists(fixture)) << fixture;
        model.handleFileImport(std::vector<std::filesystem::path>{fixture});
        EXPECT_EQ(model.errorMessage(), c.alert) << c.file;
        // Dismissed after each case, so the next one starts without the previous alert.
        model.dismissError();
        // The list of the good file stays, and so does its name.
        EXPECT_EQ(model.selectedFileURL(), good);
        ASSERT_EQ(model.importPresets().size(), 5u);
        EXPECT_EQ(model.importPresets()[0].id, firstID);
    }
    EXPECT_EQ(mac.dump(), before);
    EXPECT_EQ(readFile(mac.mac().dockPreferencesFile()), dockBefore);
}

// A link the file may not bring is left out alone: the preview names it in the user's words
// before anything is imported, and the rest of its preset comes in.
TEST_F(ImportEngineTest, ALinkTheFileMayNotBringIsLeftOutAndNamed)
{
    ImportWizardModel model(services(), std::nullopt);
    model.appear();
    loadAndPreview(model, sourceDir() / "tests/fixtures/exchange/hostile/javascript-link.json");
    // The refused link is reported in this list and not as an error; loadAndPreview has already
    // checked that no error is shown.
    EXPECT_EQ(model.refusedItems(),
              (std::vector<std::string>{
                  "preset 'Work': the link 'javascript:alert(document.cookie)' (javascript: links run a script)"}));
    ASSERT_EQ(model.importPresets().size(), 1u);
    EXPECT_EQ(model.importPresets()[0].apps.size(), 1u);
    // The link was the preset's one item, so no items remain, while its app entry is kept.
    EXPECT_TRUE(model.importPresets()[0].folderStacks.empty());
    importSelected(model);
    ASSERT_TRUE(model.showSuccess()) << model.errorMessage();
    const auto presets = mac.presets();
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0]->name(), "Work");
    // Searched for by name, since the full URL contains the emulated root of this run.
    EXPECT_NE(presets[0]->apps().value_or("").find("Safari.app"), std::string::npos);
    EXPECT_TRUE(presets[0]->folderStacksArray().empty());
}

TEST_F(ImportEngineTest, EmptyFileAndUnreadableFile)
{
    ImportWizardModel model(services(), std::nullopt);
    // An empty array is well formed but holds no presets, and that has its own message. "Next"
    // stays enabled on the file step and is disabled on the preview, where nothing can be
    // selected.
    model.handleFileImport(std::vector<std::filesystem::path>{writeTransferFile("empty.json", "[]")});
    EXPECT_EQ(model.errorMessage(), "No valid presets found in the selected file.");
    EXPECT_TRUE(model.isForwardEnabled());
    model.dismissError();
    model.nextStep();
    EXPECT_FALSE(model.isForwardEnabled());
    model.previousStep();
    // A file that cannot be opened differs from an empty one: it must not replace the list already
    // loaded.
    model.handleFileImport(std::vector<std::filesystem::path>{mac.mac().home() / "missing.json"});
    EXPECT_TRUE(model.errorMessage().starts_with("Failed to load presets: The file “missing.json” couldn’t be opened"))
        << model.errorMessage();
    // The panel still names the file whose (empty) list is shown.
    EXPECT_EQ(model.selectedFileURL()->filename(), "empty.json");
    // The panel's own failure arrives in place of a list of files and is reported under a
    // different prefix than a file that fails to load.
    model.handleFileImport(makeUnexpected(std::string("The panel failed")));
    EXPECT_EQ(model.errorMessage(), "Failed to select file: The panel failed");
}

} // namespace
} // namespace tarnwick::testing
