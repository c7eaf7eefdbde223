// Single-preset export: the file it writes, and that file read back on another emulated Mac.
#include <gtest/gtest.h>

#include "app/exchange/ExportDocument.h"
#include "app/exchange/ImportWizardModel.h"
#include "app/exchange/PresetManager.h"
#include "app/presets/AppNoteManager.h"
#include "app/presets/JsonText.h"
#include "tests/app/exchange/ExchangeTestSupport.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Encodes the entries as one JSON array text, the form in which a preset holds its apps. The tests
// use it for stored values and for expected ones, so both sides get the same slash escaping. The
// encoder's result is dereferenced unchecked, so the entries must be encodable.
std::string jsonList(const std::vector<std::string>& entries)
{
    platform::json::Value list = platform::json::Value::array();
    for (const auto& e : entries)
        list.push_back(e);
    return *encodeJsonText(list);
}

// The file matches its golden copy in tests/fixtures/exchange/golden (TARNWICK_UPDATE_GOLDEN=1
// writes it anew).
void expectGolden(const std::filesystem::path& written, const std::string& name)
{
    auto golden = sourceDir() / "tests/fixtures/exchange/golden" / name;
    // With the variable set, the golden copy is overwritten before the comparison, which then
    // compares the output with itself and passes. A value of "0" counts as set too, since the test
    // is for presence.
    if (std::getenv("TARNWICK_UPDATE_GOLDEN"))
        writeFile(golden, readFile(written));
    EXPECT_EQ(readFile(written), readFile(golden)) << name;
}

// What a preset holds, with this Mac's home and root written as placeholders.
std::string portable(std::string text, EmulatedMac& mac)
{
    // The home is replaced before the root, so if the home lies under the root, its paths still
    // come out as HOME and not as a longer ROOT path.
    for (auto [from, to] : {std::pair{fileURL(mac.home()), std::string("file://HOME/")},
                            std::pair{fileURL(mac.systemRoot()), std::string("file://ROOT/")}}) {
        // Each search starts again at the beginning of the text. The loop ends because the
        // placeholder doesn't contain the URL it replaces.
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
        std::string escaped;
        for (char c : from)
            escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        std::string escapedTo;
        for (char c : to)
            escapedTo += c == '/' ? std::string("\\/") : std::string(1, c);
        for (std::size_t at; (at = text.find(escaped)) != std::string::npos;)
            text.replace(at, escaped.size(), escapedTo);
    }
    return text;
}

// A preset reduced to strings that can be compared across two Macs. Ids, dates, positions and item
// types are left out, so equality here says nothing about them.
struct Portable {
    std::string name, apps, notes, items;
    bool operator==(const Portable&) const = default;
};

Portable describe(DockPreset& p, EmulatedMac& mac)
{
    // The apps stay as raw JSON text, so comparing them also covers the order of entries and the
    // escaping. A missing name or apps value becomes an empty string.
    Portable d{p.name().value_or(""), portable(p.apps().value_or(""), mac), "", ""};
    // Missing notes are read as an empty object and give an empty string. Notes that are present
    // must be a JSON object of strings, as the parse result is used unchecked.
    auto notes = platform::json::parse(p.appNotes().value_or("{}"));
    for (auto it = notes->begin(); it != notes->end(); ++it)
        d.notes += portable(it.key(), mac) + "=" + it.value().get<std::string>() + ";";
    for (auto& i : p.folderStacksArray())
        d.items += portable(i->path().value_or(""), mac) + "|" + portable(i->url().value_or(""), mac) + "|"
            + i->label().value_or("") + ";";
    return d;
}

// Exports on one emulated Mac and imports on a second. Each half has its own block, so the first
// clock and store are gone before the second pair is built; just the file and the description in
// exported cross over.
TEST(ExportTest, OneRecordThatAnotherMacImportsWithItsOwnPaths)
{
    TempDir shared;
    auto file = shared / "Work.json";
    Portable exported;
    {
        VirtualMainClock clock;
        MacWithStore a;
        std::string safari = a.mac().appURL("Safari");
        std::string chat = fileURL(a.mac().home() / "Applications" / "Quenlo Chat.app");
        auto preset = a.context().insertNewObject<DockPreset>();
        preset->setId(platform::Uuid::generate());
        preset->setName("Work");
        preset->setCreatedAt(*parseISO8601("2024-05-01T09:30:00Z"));
        preset->setApps(jsonList({safari, "tarnwick-spacer-1", chat}));
        // Safari carries a note of its own in the preset, while the note for the chat app is saved
        // below as a global one, padded with spaces. The export is expected to write both into
        // appNotes, the global one trimmed to "global".
        preset->setAppNotes(*encodeJsonText(platform::json::Value{{AppNoteManager::normalizedAppKey(safari), "own"}}));
        auto stack = a.context().insertNewObject<DockFolderStack>();
        stack->setPath(fileURL(a.mac().home() / "Downloads"));
        stack->setUrl(fileURL(a.mac().home() / "Downloads"));
        stack->setItemType(std::string("folder"));
        stack->setLabel(std::string("Downloads"));
        stack->setOrder(3);
        stack->setPreset(preset);
        ASSERT_TRUE(a.context().save());
        AppNoteManager::shared().saveGlobalNotes({{AppNoteManager::normalizedAppKey(chat), "  global  "}});
        // Described before the export, so these notes hold Safari's entry and not the global one
        // that the file gains.
        exported = describe(*preset, a.mac());

        // The destination already exists, so the export has to replace its contents; any leftover
        // text would break the parse and the golden comparison.
        writeFile(file, "old contents");
        ASSERT_TRUE(PresetManager::exportPresetToFile(*preset, file, {}));
        expectGolden(file, "Work.json");
        auto json = platform::json::parse(readFile(file));
        ASSERT_TRUE(json && json->is_array() && json->size() == 1);
        const auto& record = (*json)[0];
        EXPECT_FALSE(record.contains("idString"));
        EXPECT_EQ(record["appMetadata"], platform::json::Value::object());
        // The apps field is a string holding JSON text, not a nested array, hence the comparison
        // with encoded text. The emulated root is dropped from Safari's URL, and the home becomes
        // /Users/USERNAME.
        EXPECT_EQ(record["apps"], jsonList({"file:///Applications/Safari.app/", "tarnwick-spacer-1",
                                            "file:///Users/USERNAME/Applications/Quenlo%20Chat.app/"}));
        auto notes = platform::json::parse(record["appNotes"].get<std::string>());
        EXPECT_EQ((*notes)["file:///Applications/Safari.app/"], "own");
        EXPECT_EQ((*notes)["file:///Users/USERNAME/Applications/Quenlo%20Chat.app/"], "global");
        EXPECT_EQ(record["folderStacks"][0]["path"], "file:///Users/USERNAME/Downloads/");
        EXPECT_EQ(record["folderStacks"][0]["url"], "file:///Users/USERNAME/Downloads/");

        // A destination that cannot be replaced keeps what it was.
        std::filesystem::create_directories(shared / "taken" / "inside");
        // The destination is a directory with something in it, which a file cannot replace. The
        // export must return an error and leave the directory as it was.
        auto failed = PresetManager::exportPresetToFile(*preset, shared / "taken", {});
        EXPECT_FALSE(failed);
        EXPECT_TRUE(std::filesystem::is_directory(shared / "taken" / "inside"));
        // Clears the shared manager's global notes before the second Mac starts, so the "global"
        // found in the imported notes must have come through the file.
        AppNoteManager::shared().saveGlobalNotes({});
    }
    {
        VirtualMainClock clock;
        MacWithStore b;
        ImportWizardModel model({&b.context()}, std::nullopt);
        model.handleFileImport(std::vector<std::filesystem::path>{file});
        // Waits until loading has put a timer on the virtual clock. That timer does not run out
        // until the clock is advanced, so the two nextStep calls go by hand to the preview and
        // then to the confirmation.
        ASSERT_TRUE(pumpUntil([&] { return clock.pendingTimers() > 0; }));
        model.nextStep();
        model.nextStep();
        model.startImport();
        clock.advance(500ms);
        ASSERT_TRUE(model.showSuccess()) << model.errorMessage();
        auto presets = b.presets();
        ASSERT_EQ(presets.size(), 1u);
        Portable imported = describe(*presets[0], b.mac());
        EXPECT_EQ(imported.name, exported.name);
        EXPECT_EQ(imported.apps, exported.apps);
        EXPECT_EQ(imported.items, exported.items);
        // The notes are searched rather than compared with exported.notes, because the file added
        // the global note after that description was taken.
        EXPECT_NE(imported.notes.find("global"), std::string::npos);
        EXPECT_NE(imported.apps.find("file:\\/\\/HOME\\/Applications"), std::string::npos) << imported.apps;
    }
}

} // namespace
} // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

TEST(ExportDocumentTest, NamesAsTypedFoldersOnlyWhenAskedOneMetadataMap)
{
    TempDir shared;
    std::vector<Portable> exported;
    {
    VirtualMainClock clock;
    MacWithStore a;
    std::string home = fileURL(a.mac().home());
    // Builds a preset with one app, one note for it and three items of different types. Nothing
    // here saves the context, so the document works from the live objects.
    auto make = [&](const std::string& name) {
        auto p = a.context().insertNewObject<DockPreset>();
        p->setId(platform::Uuid::generate());
        p->setName(name);
        p->setCreatedAt(*parseISO8601("2024-05-01T09:30:00Z"));
        p->setApps(jsonList({home + "Applications/Quenlo%20Chat.app/"}));
        p->setAppNotes(*encodeJsonText(platform::json::Value{{home + "Applications/Quenlo%20Chat.app/", "n"}}));
        int order = 0;
        for (const char* type : {"folder", "file", "url"}) {
            auto s = a.context().insertNewObject<DockFolderStack>();
            s->setItemType(std::string(type));
            // The url item has an empty path and carries its address in the url field alone; the
            // other two use the same file URL for both.
            s->setPath(std::string(type) == "url" ? std::string() : home + "Documents/" + type);
            s->setUrl(std::string(type) == "url" ? "https://x.test/" : home + "Documents/" + type);
            s->setOrder(static_cast<std::int16_t>(order++));
            s->setPreset(p);
        }
        return p;
    };
    ExportDocument document;
    // The second value of each pair is the name to export, independent of the preset's own name.
    // Duplicates and an empty name must come out unchanged, neither numbered nor filled in.
    document.presets = {{make("Work"), "Same"}, {make("Home"), "Same"}, {make("Play"), ""}};
    // One map serves the whole document, and its key holds this Mac's home. The checks below
    // expect it in each record with the key rewritten to /Users/USERNAME.
    document.appMetadata = std::map<std::string, SafariWebAppMetadata>{
        {home + "Applications/Quenlo%20Chat.app/", {"Quenlo Chat", SafariWebAppMetadata::AppType::safari, "https://chat.quenlo.test/app", {}, {}}}};
    for (bool folders : {false, true}) {
        document.includeFolders = folders;
        auto json = platform::json::parse(document.fileContents());
        ASSERT_TRUE(json && json->size() == 3);
        EXPECT_EQ((*json)[0]["name"], "Same");
        EXPECT_EQ((*json)[1]["name"], "Same");
        EXPECT_EQ((*json)[2]["name"], "");
        for (const auto& record : *json) {
            EXPECT_FALSE(record.contains("idString"));
            EXPECT_EQ(record["folderStacks"].size(), folders ? 3u : 2u);
            EXPECT_EQ(record["apps"], jsonList({"file:///Users/USERNAME/Applications/Quenlo%20Chat.app/"}));
            EXPECT_TRUE(record["appMetadata"].contains("file:///Users/USERNAME/Applications/Quenlo%20Chat.app/"));
            EXPECT_EQ(platform::json::parse(record["appNotes"].get<std::string>())->begin().key(),
                      "file:///Users/USERNAME/Applications/Quenlo%20Chat.app/");
        }
        // Without folders the file item moves up from index 1 to index 0, as the folder item ahead
        // of it is dropped.
        EXPECT_EQ((*json)[0]["folderStacks"][folders ? 1 : 0]["path"], "file:///Users/USERNAME/Documents/file");
        writeFile(shared / (folders ? "DockPresets.json" : "DockPresets-no-folders.json"), document.fileContents());
    }
    expectGolden(shared / "DockPresets.json", "DockPresets.json");
    expectGolden(shared / "DockPresets-no-folders.json", "DockPresets-no-folders.json");
    for (const auto& item : document.presets) {
        exported.push_back(describe(*item.preset, a.mac()));
        // The file carries the typed name, so the expected name is exportName and not the one
        // describe read from the preset.
        exported.back().name = item.exportName;
    }
    }
    // Another Mac reads the backup back with its own paths.
    VirtualMainClock clock;
    MacWithStore b;
    // The folder item exists on this Mac too, so the import keeps it.
    std::filesystem::create_directories(b.mac().home() / "Documents" / "folder");
    ImportWizardModel model({&b.context()}, std::nullopt);
    model.handleFileImport(std::vector<std::filesystem::path>{shared / "DockPresets.json"});
    ASSERT_TRUE(pumpUntil([&] { return clock.pendingTimers() > 0; }));
    model.nextStep();
    model.nextStep();
    model.startImport();
    clock.advance(500ms);
    ASSERT_TRUE(model.showSuccess()) << model.errorMessage();
    auto presets = b.presets();
    ASSERT_EQ(presets.size(), exported.size());
    // Pairs are matched by index, which relies on the import storing presets in file order; two of
    // them are both called "Same", so names could not tell them apart. No global notes are
    // involved here, so the notes can be compared too.
    for (std::size_t i = 0; i < presets.size(); ++i) {
        Portable imported = describe(*presets[i], b.mac());
        EXPECT_EQ(imported.name, exported[i].name);
        EXPECT_EQ(imported.apps, exported[i].apps);
        EXPECT_EQ(imported.items, exported[i].items);
        EXPECT_EQ(imported.notes, exported[i].notes);
    }
}

} // namespace
} // namespace tarnwick::testing
