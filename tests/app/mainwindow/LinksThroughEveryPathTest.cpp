// One table of links through every path a preset's links take, in an emulated Mac: the live Dock,
// each capture (the update shortcut, the auto-save, the editor's and the create sheet's "Set From
// Current Dock"), the store, an apply with dockutil and without, and each way out and back in:
// Export Backup, Share's file and the Quenlo upload (to a loopback HTTPS server that records what
// it is sent), each imported again (the upload through its preset link). Every link comes back
// unchanged; a link into the home folder leaves the Mac under the user-folder rule; only an import
// leaves out the links a file may not bring, naming them, and keeps everything else.
#include "app/apply/DockApplyEngine.h"
#include "app/dock/DockManager.h"
#include "app/dock/DockWriteFailure.h"
#include "app/exchange/ExportDocument.h"
#include "app/exchange/ImportWizardModel.h"
#include "app/exchange/PresetManager.h"
#include "app/exchange/QuenloLinks.h"
#include "app/exchange/TarnwickAPIClient.h"
#include "app/mainwindow/ContentModel.h"
#include "app/mainwindow/EditPresetModel.h"
#include "core/docktiles/DockTiles.h"
#include "core/model/PresetApplyState.h"
#include "platform/dispatch/ThreadPool.h"
#include "tests/app/apply/ApplyTestSupport.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

struct Link {
    std::string url;
    std::string label;
    // A transfer file may not bring it.
    bool refusedFromOutside = false;
    // How it leaves the Mac (a file, an upload) when that differs from `url`.
    std::optional<std::string> sent = std::nullopt;
};

// The table, and a link into `home` (written as the user-folder rule writes it).
std::vector<Link> linkTable(const std::filesystem::path& home)
{
    return {
        {"https://example.com/a?b=c#d", "Web"},
        {"ftp://files.example.com/pub/a", "Files"},
        {"myapp://x", "My App"},
        {"mailto:a@b.example", "Mail"},
        {"tel:+1555", "Call"},
        {"news:comp.lang", "News"},
        {"x-apple.systempreferences:com.apple.x", "Settings"},
        {"file:///tmp/a", "Local"},
        {platform::Url::fileURL(home / "Documents" / "Plan Q1.pdf", false).string(), "Plan",
         false, "file:///Users/USERNAME/Documents/Plan%20Q1.pdf"},
        {"example.org", "Bare host"},
        {"javascript:alert(1)", "Script", true},
        {"data:text/html,x", "Data", true},
    };
}

// "url label" of each link item, in order.
using LinkTexts = std::vector<std::string>;

LinkTexts linksOf(const std::vector<DockItemDescriptor>& items)
{
    LinkTexts out;
    for (const auto& item : items)
        if (item.itemType == "url")
            out.push_back(item.url.value_or("-") + " " + item.label.value_or("-"));
    return out;
}

LinkTexts linksOf(const DockPreset& preset)
{
    std::vector<DockItemDescriptor> items;
    for (const auto& stack : preset.folderStacksArray())
        items.push_back(DockItemDescriptor::fromStoredItem(*stack));
    return linksOf(items);
}

// The links of one transfer record as it was written.
LinkTexts linksOf(const platform::json::Value& record)
{
    LinkTexts links;
    for (const auto& item : record["folderStacks"])
        if (item["itemType"] == "url")
            links.push_back(item["url"].get<std::string>() + " " + item["label"].get<std::string>());
    return links;
}

class LinksThroughEveryPath : public ::testing::Test {
protected:
    LinksThroughEveryPath()
    {
        ensureQApplication();
        // The Dock the emulated Mac starts with (Safari, ..., a Downloads stack), and the table
        // after its stack.
        const platform::UserDefaults dock{std::string(docktiles::kDockDomain)};
        apps_ = dock.arrayForKey(std::string(docktiles::kPersistentApps)).value_or(platform::PlistArray{});
        others_ = dock.arrayForKey(std::string(docktiles::kPersistentOthers)).value_or(platform::PlistArray{});
        for (const auto& link : table_)
            others_.push_back(docktiles::urlTile(link.url, link.label));
    }
    ~LinksThroughEveryPath() override
    {
        if (HasFailure())
            for (const auto& line : console.lines())
                std::cerr << "console: " << line << "\n";
    }

    // "url label" of the table's links, those a file may not bring too or not; as they leave the
    // Mac (`sent`) or as the Mac holds them.
    LinkTexts tableTexts(bool withRefused, bool sent = false) const
    {
        LinkTexts out;
        for (const auto& link : table_)
            if (withRefused || !link.refusedFromOutside)
                out.push_back((sent ? link.sent.value_or(link.url) : link.url) + " " + link.label);
        return out;
    }

    // What the user has on their Dock: its applications, its Downloads stack and the table.
    void showTableOnDock() const
    {
        const platform::UserDefaults dock{std::string(docktiles::kDockDomain)};
        ASSERT_TRUE(dock.setValues({{std::string(docktiles::kPersistentApps), apps_},
                                    {std::string(docktiles::kPersistentOthers), others_}}));
    }

    MainWindowServices services()
    {
        MainWindowServices s;
        s.presets = &world.presets();
        s.readCurrentDock = [] { return DockManager::readCurrentDock(); };
        s.console = [this](const std::string& line) { windowLines.push_back(line); };
        return s;
    }

    std::shared_ptr<DockPreset> preset(const std::string& name)
    {
        auto found = world.presets().fetchPresetByName(name);
        EXPECT_TRUE(found) << name;
        return found;
    }

    // Imports the presets `names` from what `load` gives the import wizard, each as `prefix` + its
    // name, and compares each with the preset it came from: the links the table keeps, nothing
    // else lost, and the links a file may not bring named. `path` names the way in failures.
    void importAndCompare(const std::string& path, const std::vector<std::string>& names, const std::string& prefix,
                          const std::function<void(ImportWizardModel&)>& load)
    {
        SCOPED_TRACE(path);
        ImportWizardModel::Services importServices;
        importServices.context = &world.presets().context();
        ImportWizardModel importer(importServices, std::nullopt);
        importer.appear();
        load(importer);
        ASSERT_TRUE(platform::MainQueue::shared().runUntil(
            [&] { return importer.showError() || (!importer.isDownloading() && !importer.importPresets().empty()); },
            30s))
            << path << " read nothing";
        ASSERT_FALSE(importer.showError()) << path << ": " << importer.errorMessage();
        LinkTexts refused;
        for (const auto& name : names) {
            refused.push_back("preset '" + name + "': the link 'javascript:alert(1)' (javascript: links run a script)");
            refused.push_back("preset '" + name + "': the link 'data:text/html,x' (data: links carry a page of their own)");
        }
        EXPECT_EQ(importer.refusedItems(), refused) << path;
        ASSERT_EQ(importer.importPresets().size(), names.size()) << path;
        for (auto& item : importer.importPresets())
            importer.setImportName(item.id, prefix + item.importName);
        for (int step = 0; step < 2 && importer.currentStep() != ImportStep::confirmation; ++step)
            importer.nextStep();
        ASSERT_EQ(importer.currentStep(), ImportStep::confirmation) << path;
        importer.startImport();
        ASSERT_TRUE(platform::MainQueue::shared().runUntil(
            [&] { return importer.showSuccess() || importer.showError(); }, 30s))
            << path;
        ASSERT_TRUE(importer.showSuccess()) << path << ": " << importer.errorMessage();
        for (const auto& name : names) {
            auto restored = preset(prefix + name);
            ASSERT_TRUE(restored) << path;
            EXPECT_EQ(linksOf(*restored), tableTexts(false)) << path << " brought back " << prefix + name;
            // Nothing else of the preset was lost with the refused links.
            EXPECT_EQ(restored->folderStacksArray().size(), preset(name)->folderStacksArray().size() - 2)
                << path << " brought back " << prefix + name;
            EXPECT_EQ(world.presets().decodeApps(*restored).size(), world.presets().decodeApps(*preset(name)).size())
                << path << " brought back " << prefix + name;
        }
    }

    EmulatedMac mac;
    ConsoleCapture console;
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld world{std::make_shared<PatientDock>(), clock};
    std::vector<std::string> windowLines;

private:
    std::vector<Link> table_ = linkTable(mac.home());
    platform::PlistArray apps_;
    platform::PlistArray others_;
};

TEST_F(LinksThroughEveryPath, EveryLinkComesBackUnchangedAndOnlyTheImportLeavesOutWhatAFileMayNotBring)
{
    const LinkTexts all = tableTexts(true);
    for (const char* name : {"Shortcut", "AutoSaved", "Edited", "Target"})
        world.makePreset(name, {mac.appURL("Notes")});

    // ---- Each capture stores every link as the Dock holds it --------------------------------

    // The update shortcut.
    showTableOnDock();
    {
        ShortcutManagerEnvironment environment;
        environment.presets = &world.presets();
        environment.settings = &world.settings();
        ShortcutManager manager(std::make_shared<platform::FakeHotkeyRegistrar>(), environment);
        manager.rebuildPresetFromDock(preset("Shortcut"), "Shortcut");
    }
    EXPECT_EQ(linksOf(*preset("Shortcut")), all);

    // The auto-save, into the preset left when another is applied.
    world.settings().setAutoSaveCurrentDockToLastPreset(true);
    PresetApplyState(platform::UserDefaults::standard()).recordSuccessfulApply(preset("AutoSaved")->id(), "AutoSaved");
    ASSERT_TRUE(DockManager::applyPresetByName("Target", true));
    EXPECT_TRUE(console.contains("Auto-save: Successfully saved current dock state to preset 'AutoSaved'"));
    EXPECT_EQ(linksOf(*preset("AutoSaved")), all);
    world.settings().setAutoSaveCurrentDockToLastPreset(false);

    // The editor's Set From Current Dock.
    showTableOnDock();
    {
        EditPresetModel editor(preset("Edited"), world.presets().context(), services());
        editor.loadPresetData();
        editor.updateFromCurrentDock();
        EXPECT_EQ(editor.toast().message, "Preset updated from current dock");
    }
    EXPECT_EQ(linksOf(*preset("Edited")), all);

    // The create sheet's Set from current Dock.
    {
        ContentModel model(world.presets().context(), services());
        model.showCreateSheet();
        model.setCreatePresetName("Created");
        model.setSetFromCurrentDock(true);
        model.submitCreateSheet();
        EXPECT_FALSE(model.createSheet().showing);
    }
    EXPECT_EQ(linksOf(*preset("Created")), all);

    // ---- An apply puts every link on the Dock, with dockutil and without ------------------

    std::mutex mutex;
    std::vector<std::string> told; // failures and left-out links, as the main window hears them
    auto failed = platform::NotificationCenter::defaultCenter().addObserver(
        DockWriteFailure::notification, [&](const platform::Notification& n) {
            std::lock_guard lock(mutex);
            told.push_back("failed " + n.userInfo.string("item").value_or(""));
        });
    auto leftOut = platform::NotificationCenter::defaultCenter().addObserver(
        DockWriteFailure::leftOutNotification, [&](const platform::Notification& n) {
            std::lock_guard lock(mutex);
            told.push_back("left out " + n.userInfo.string("text").value_or(""));
        });
    for (const bool dockutil : {true, false}) {
        SCOPED_TRACE(dockutil ? "dockutil" : "defaults");
        world.settings().setUseDockutil(dockutil);
        ASSERT_TRUE(mac.run("dockutil", {"--remove", "all", "--no-restart"}).succeeded());
        ASSERT_TRUE(DockManager::applyPresetByName("Created", true));
        auto live = DockManager::readCurrentDock();
        ASSERT_TRUE(live);
        const auto items = DockManager::presetItemsFromDock(live->items);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.front().itemType, "folder") << "the stack keeps its place before the links";
        EXPECT_EQ(linksOf(items), all);
        EXPECT_TRUE(PresetApplyState::appsMatch(live->apps, world.presets().decodeApps(*preset("Created"))));
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(told, std::vector<std::string>{});
    }

    // ---- Each way out writes every link; each import leaves out only what it may not bring ----

    const LinkTexts sent = tableTexts(true, true);
    const std::filesystem::path downloads = mac.home() / "Downloads";

    // Export Backup, both presets in one file.
    ExportDocument backup;
    backup.presets = {{preset("Edited"), "Edited"}, {preset("Created"), "Created"}};
    backup.includeFolders = true;
    const auto backupFile = downloads / ExportDocument::kDefaultFileName;
    writeFile(backupFile, backup.fileContents());
    auto written = platform::json::parse(readFile(backupFile));
    ASSERT_TRUE(written);
    for (const auto& record : *written)
        EXPECT_EQ(linksOf(record), sent) << "Export Backup wrote " << record["name"];
    importAndCompare("Import Backup of Export Backup's file", {"Edited", "Created"}, "Restored ",
                     [&](ImportWizardModel& importer) { importer.handleFileImport(std::vector{backupFile}); });

    // Share's file of one preset.
    const auto sharedFile = downloads / "Created.json";
    ASSERT_TRUE(PresetManager::exportPresetToFile(*preset("Created"), sharedFile, {}));
    written = platform::json::parse(readFile(sharedFile));
    ASSERT_TRUE(written && written->is_array() && written->size() == 1) << readFile(sharedFile);
    EXPECT_EQ(linksOf((*written)[0]), sent) << "Share's file " << sharedFile;
    importAndCompare("Import Backup of Share's file", {"Created"}, "Shared ",
                     [&](ImportWizardModel& importer) { importer.handleFileImport(std::vector{sharedFile}); });

    // The Quenlo upload, then its preset link: the service serves back the record it was sent.
    const auto served = mac.dir() / "quenlo-created.json";
    LoopbackHttpsServer quenlo(nlohmann::json{
        {"/api/preset", {{"status", 200}, {"body", R"({"success":true,"message":"ok","temp_login_url":"https://quenlo.com/d"})"}}},
        {"/api/presets/icons", {{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}}},
        {"/p/created", {{"status", 200}, {"file", served.string()}}}});
    ScopedEnv authorities(kQuenloCAFileVariable, quenlo.caFile().string());
    ScopedEnv service(TarnwickAPIClient::kBaseURLVariable, quenlo.url("localhost"));
    ScopedEnv token("TARNWICK_QUENLO_TOKEN", "tok-links");
    {
        TarnwickAPIClient client;
        std::optional<TarnwickAPIClient::Outcome> outcome;
        client.uploadPreset(*preset("Created"), std::nullopt, [&](const auto& o) { outcome = o; });
        ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return outcome.has_value(); }, 30s));
        ASSERT_TRUE(outcome->response) << "the Quenlo upload: " << outcome->error.value_or("");
        // The icon archive follows on the pool; it is done before the server goes.
        platform::ThreadPool::shared().waitIdle();
    }
    std::optional<std::string> uploaded;
    for (const auto& raw : quenlo.requests()) {
        auto request = RawRequest::parse(raw);
        if (request.requestLine == "POST /api/preset HTTP/1.1")
            uploaded = nlohmann::json::parse(request.body)["preset_data"].get<std::string>();
    }
    ASSERT_TRUE(uploaded) << "the Quenlo upload sent no preset";
    auto record = platform::json::parse(*uploaded);
    ASSERT_TRUE(record && record->is_object()) << *uploaded;
    EXPECT_EQ(linksOf(*record), sent) << "the Quenlo upload sent";
    writeFile(served, "[" + *uploaded + "]");
    const auto link = platform::Url::parse(quenlo.url("localhost", "/p/created"));
    ASSERT_TRUE(link);
    importAndCompare("the import of the Quenlo upload's link", {"Created"}, "Uploaded ",
                     [&](ImportWizardModel& importer) { importer.startLinkImport(*link); });
}

} // namespace
} // namespace tarnwick::testing
