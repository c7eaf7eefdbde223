// "Set From Current Dock" pressed while an apply writes the Dock, in an emulated Mac: the editor's
// and the create sheet's copies wait for the apply, then store what the Dock shows, never the
// half-written preferences in between.
#include "app/apply/DockApplyEngine.h"
#include "app/dock/DockManager.h"
#include "app/mainwindow/ContentModel.h"
#include "app/mainwindow/EditPresetModel.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "tests/app/apply/ApplyTestSupport.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The Dock engine's writers, with a dockutil write the test holds halfway: the Dock's
// preferences then hold the preset's applications and none of its items, as between a real
// write's commands, until release().
class HeldDock final : public DockBackend {
public:
    bool writeUsingDockutil(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                            const std::string& name, const std::string& path) override
    {
        const std::string dockutil = platform::shellQuote(path);
        bool half = DockManager::runDockCommand(dockutil + " --remove all --no-restart");
        for (const auto& entry : apps)
            if (auto url = platform::Url::parse(entry); url && half)
                half = DockManager::runDockCommand(dockutil + " --add " + platform::shellQuote(url->filePath().string())
                                                   + " --no-restart");
        {
            std::unique_lock lock(mutex_);
            held_ = half;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            held_ = false;
        }
        return DockBackend::writeUsingDockutil(apps, items, name, path);
    }
    bool restartAfterWrite(docktiles::WriteMethod method, const std::string& name) override
    {
        for (int attempt = 0; attempt < 3; ++attempt) // another test's `killall Dock` may leave no Dock a moment
            if (DockBackend::restartAfterWrite(method, name))
                return true;
        return false;
    }
    bool held() const
    {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

TEST(CaptureDuringApply, SetFromCurrentDockWaitsForTheApplyAndStoresWhatTheDockThenShows)
{
    ensureQApplication();
    EmulatedMac mac;
    ConsoleCapture console;
    auto dock = std::make_shared<HeldDock>();
    ApplyWorld world(dock, std::make_shared<platform::VirtualClock>());
    const auto projects = mac.home() / "Projects";
    std::filesystem::create_directories(projects);
    const auto downloads = mac.home() / "Downloads";
    auto folder = [](const std::filesystem::path& path) {
        const std::string url = platform::Url::fileURL(path, true).string();
        return DockItemDescriptor(url, "folder", url, std::nullopt, "folder", "grid", "name");
    };
    const std::vector<std::string> workApps{mac.appURL("Safari"), mac.appURL("Terminal")};
    auto work = world.makePreset("Work", workApps);
    world.presets().updatePresetContents(*work, workApps, {folder(projects)});
    auto music = world.makePreset("Music", {mac.appURL("Music")});
    world.presets().updatePresetContents(*music, {mac.appURL("Music")}, {folder(downloads)});

    MainWindowServices services;
    services.presets = &world.presets();
    services.readCurrentDock = [] { return DockManager::readCurrentDock(); };
    EditPresetModel editor(music, world.presets().context(), services);
    editor.loadPresetData();
    ContentModel sheet(world.presets().context(), services);
    sheet.showCreateSheet();
    sheet.setCreatePresetName("Copied");
    sheet.setSetFromCurrentDock(true);

    auto& queue = platform::MainQueue::shared();
    std::thread apply([] { DockManager::applyPresetByName("Work", true); });
    const bool held = queue.runUntil([&] { return dock->held(); }, 60s);
    if (!held) {
        dock->release();
        apply.join();
        FAIL() << "the apply of Work never reached its held write";
    }

    // Pressed while Work is half on the Dock: both wait and store nothing yet.
    editor.updateFromCurrentDock();
    EXPECT_EQ(editor.toast().message, "Waiting for 'Work' to finish applying…");
    sheet.submitCreateSheet();
    EXPECT_EQ(sheet.createSheet().noticeMessage,
              std::optional<std::string>("Waiting for 'Work' to finish applying before copying the Dock…"));
    EXPECT_TRUE(sheet.createSheet().showing);
    EXPECT_FALSE(world.presets().fetchPresetByName("Copied"));
    EXPECT_EQ(world.presets().decodeApps(*music), std::vector<std::string>{mac.appURL("Music")});

    dock->release();
    EXPECT_TRUE(queue.runUntil(
        [&] { return editor.toast().message == "Preset updated from current dock" && !sheet.createSheet().showing; },
        60s))
        << editor.toast().message;
    apply.join();

    // What the Dock shows once Work is applied, in the preset each was pressed for.
    const auto expectedItems = std::vector<DockItemDescriptor>{folder(projects)};
    auto itemsOf = [](const DockPreset& preset) {
        std::vector<DockItemDescriptor> items;
        for (const auto& stack : preset.folderStacksArray()) {
            auto item = DockItemDescriptor::fromStoredItem(*stack);
            item.label.reset(); // the Dock's own label of the stack
            items.push_back(item);
        }
        return items;
    };
    auto copied = world.presets().fetchPresetByName("Copied");
    ASSERT_TRUE(copied);
    for (const auto& preset : {music, copied}) {
        SCOPED_TRACE(preset->name().value_or(""));
        EXPECT_TRUE(PresetApplyState::appsMatch(world.presets().decodeApps(*preset), workApps));
        EXPECT_EQ(itemsOf(*preset), expectedItems);
    }
    if (HasFailure())
        for (const auto& line : console.lines())
            std::cerr << "console: " << line << "\n";
}

} // namespace
} // namespace tarnwick::testing
