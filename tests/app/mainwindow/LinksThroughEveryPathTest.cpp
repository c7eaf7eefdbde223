// One table of links through every path a preset's links take, in an emulated Mac: the live Dock,
// each capture (the update shortcut, the auto-save, the editor's and the create sheet's "Set From
// Current Dock"), the store, an apply with dockutil and without, Export Backup and Import Backup.
// Every link comes back unchanged; only the import leaves out the links a file may not bring,
// naming them, and keeps everything else.
#include "app/apply/DockApplyEngine.h"
#include "app/dock/DockManager.h"
#include "app/dock/DockWriteFailure.h"
#include "app/exchange/ExportDocument.h"
#include "app/exchange/ImportWizardModel.h"
#include "app/mainwindow/ContentModel.h"
#include "app/mainwindow/EditPresetModel.h"
#include "core/docktiles/DockTiles.h"
#include "core/model/PresetApplyState.h"
#include "tests/app/apply/ApplyTestSupport.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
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
};

const std::vector<Link>& linkTable()
{
    static const std::vector<Link> links{
        {"https://example.com/a?b=c#d", "Web"},
        {"ftp://files.example.com/pub/a", "Files"},
        {"myapp://x", "My App"},
        {"mailto:a@b.example", "Mail"},
        {"tel:+1555", "Call"},
        {"news:comp.lang", "News"},
        {"x-apple.systempreferences:com.apple.x", "Settings"},
        {"file:///tmp/a", "Local"},
        {"example.org", "Bare host"},
        {"javascript:alert(1)", "Script", true},
        {"data:text/html,x", "Data", true},
    };
    return links;
}

// "url label" of each link item, in order.
using LinkTexts = std::vector<std::string>;

LinkTexts tableTexts(bool withRefused)
{
    LinkTexts out;
    for (const auto& link : linkTable())
        if (withRefused || !link.refusedFromOutside)
            out.push_back(link.url + " " + link.label);
    return out;
}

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

// The Dock engine's reader and writers; a write that fails is tried again, as another test's
// `killall Dock` can leave no Dock running for a moment.
class PatientDock final : public DockBackend {
public:
    bool applyUsingDockutil(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                            const std::string& name, const std::string& path) override
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (DockBackend::applyUsingDockutil(apps, items, name, path))
                return true;
        return false;
    }
    bool applyUsingDefaults(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                            const std::string& name) override
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (DockBackend::applyUsingDefaults(apps, items, name))
                return true;
        return false;
    }
};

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
        for (const auto& link : linkTable())
            others_.push_back(docktiles::urlTile(link.url, link.label));
    }
    ~LinksThroughEveryPath() override
    {
        if (HasFailure())
            for (const auto& line : console.lines())
                std::cerr << "console: " << line << "\n";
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

    EmulatedMac mac;
    ConsoleCapture console;
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld world{std::make_shared<PatientDock>(), clock};
    std::vector<std::string> windowLines;

private:
    platform::PlistArray apps_;
    platform::PlistArray others_;
};

TEST_F(LinksThroughEveryPath, EveryLinkComesBackUnchangedAndOnlyTheImportLeavesOutWhatAFileMayNotBring)
{
    const LinkTexts all = tableTexts(true);
    const LinkTexts kept = tableTexts(false);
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

    // ---- Export Backup writes every link; Import Backup leaves out only what it may not bring -

    ExportDocument backup;
    backup.presets = {{preset("Edited"), "Edited"}, {preset("Created"), "Created"}};
    backup.includeFolders = true;
    const auto file = mac.home() / "Downloads" / ExportDocument::kDefaultFileName;
    writeFile(file, backup.fileContents());
    auto written = platform::json::parse(readFile(file));
    ASSERT_TRUE(written);
    for (const auto& record : *written) {
        LinkTexts links;
        for (const auto& item : record["folderStacks"])
            if (item["itemType"] == "url")
                links.push_back(item["url"].get<std::string>() + " " + item["label"].get<std::string>());
        EXPECT_EQ(links, all) << record["name"];
    }

    ImportWizardModel::Services importServices;
    importServices.context = &world.presets().context();
    ImportWizardModel importer(importServices, std::nullopt);
    importer.appear();
    importer.handleFileImport(std::vector<std::filesystem::path>{file});
    ASSERT_FALSE(importer.showError()) << importer.errorMessage();
    LinkTexts refused;
    for (const char* name : {"Edited", "Created"}) {
        refused.push_back(std::string("preset '") + name
                          + "': the link 'javascript:alert(1)' (javascript: links run a script)");
        refused.push_back(std::string("preset '") + name
                          + "': the link 'data:text/html,x' (data: links carry a page of their own)");
    }
    EXPECT_EQ(importer.refusedItems(), refused);
    ASSERT_EQ(importer.importPresets().size(), 2u);
    for (auto& item : importer.importPresets())
        importer.setImportName(item.id, "Restored " + item.importName);
    importer.nextStep();
    importer.nextStep();
    ASSERT_EQ(importer.currentStep(), ImportStep::confirmation);
    importer.startImport();
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return importer.showSuccess() || importer.showError(); },
                                                       30s));
    ASSERT_TRUE(importer.showSuccess()) << importer.errorMessage();
    for (const char* name : {"Restored Edited", "Restored Created"}) {
        auto restored = preset(name);
        ASSERT_TRUE(restored);
        EXPECT_EQ(linksOf(*restored), kept) << name;
        // Nothing else of the preset was lost with the refused links.
        EXPECT_EQ(restored->folderStacksArray().size(), preset("Created")->folderStacksArray().size() - 2) << name;
        EXPECT_EQ(world.presets().decodeApps(*restored).size(),
                  world.presets().decodeApps(*preset("Created")).size())
            << name;
    }
}

} // namespace
} // namespace tarnwick::testing
