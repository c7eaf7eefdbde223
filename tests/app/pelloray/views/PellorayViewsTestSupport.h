#pragma once
// A Pelloray section world: the main window's world (store file, virtual clock, main queue), an
// integration of its own on the Wyrlo transport with a bridge that counts refreshes, and settings
// over the test HOME's defaults.
#include "app/pelloray/views/PellorayIntegrationView.h"
#include "app/pelloray/views/PellorayRow.h"
#include "app/appsettings/AppSettings.h"
#include "core/pelloray/PresetPellorayConfiguration.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::testing {

class CountingBridge final : public PellorayWyrloBridging {
public:
    int refreshes = 0;
    void refreshInventory() override { ++refreshes; }
    void apply(const std::vector<std::string>&, const std::vector<std::string>&, const std::string&) override {}
    void showDock(const std::string&) override {}
    void hideDock(const std::string&) override {}
    void toggleDock(const std::string&) override {}
};

inline PellorayInfo dockNamed(const std::string& id, const std::string& name, std::vector<PublishedItem> items = {})
{
    PellorayInfo dock;
    dock.id = id;
    dock.name = name;
    dock.items = std::move(items);
    return dock;
}

inline PublishedItem itemNamed(const std::string& id, ItemKind kind = ItemKind::application)
{
    PublishedItem item;
    item.id = id;
    item.name = id;
    item.kind = kind;
    return item;
}

// Screenshots for review go to the build folder.
inline void screenshot(QWidget* view, const std::string& name)
{
    const char* build = std::getenv("TARNWICK_BUILD_DIR");
    auto folder = std::filesystem::path(build ? build : std::filesystem::temp_directory_path().string()) / "screenshots"
        / "pelloray-section";
    std::filesystem::create_directories(folder);
    view->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

struct PellorayWorld : MainWindowWorld {
    platform::NotificationCenter workspace, local;
    std::shared_ptr<TarnwickIntegration> integration;
    std::shared_ptr<CountingBridge> bridge = std::make_shared<CountingBridge>();
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    std::vector<std::string> failures;
    bool sharedWyrloWas_ = false;

    PellorayWorld()
    {
        TarnwickIntegration::Environment env;
        env.standardDefaults = platform::UserDefaults("com.ovrin.Tarnwick");
        env.distributed = std::make_shared<platform::LocalDistributedNotificationCenter>(&platform::MainQueue::shared());
        env.workspaceCenter = &workspace;
        env.localCenter = &local;
        integration = TarnwickIntegration::create(std::move(env));
        integration->setTransport(PellorayTransport::wyrlo);
        integration->setWyrloBridge(bridge);
        settings.setPellorayWyrloEnabled(true);
        // The editor shows its Pelloray section by the application's own settings, which an
        // earlier test of the program may have made on another domain: on there too, as before.
        sharedWyrloWas_ = AppSettings::shared().pellorayWyrloEnabled();
        AppSettings::shared().setPellorayWyrloEnabled(true);
    }
    ~PellorayWorld() { AppSettings::shared().setPellorayWyrloEnabled(sharedWyrloWas_); }
    PellorayWorld(const PellorayWorld&) = delete;
    PellorayWorld& operator=(const PellorayWorld&) = delete;

    void publish(std::vector<PellorayInfo> docks, bool connected = true)
    {
        integration->setAvailableDocks(std::move(docks));
        integration->setConnectionStatus(connected ? TarnwickIntegration::ConnectionStatus::connected
                                                   : TarnwickIntegration::ConnectionStatus::disconnected);
        settle();
    }

    std::unique_ptr<PellorayIntegrationView> section(const std::shared_ptr<DockPreset>& preset, bool show = true)
    {
        PellorayIntegrationView::Services s;
        s.integration = integration;
        s.settings = &settings;
        s.showFailure = [this](const std::string& text) { failures.push_back(text); };
        s.console = [this](const std::string& line) { console.push_back(line); };
        auto view = std::make_unique<PellorayIntegrationView>(preset, std::move(s));
        view->resize(640, 480);
        if (show)
            view->show();
        settle();
        return view;
    }

    // The configuration text the store file holds for the preset named `name`, read through a
    // connection of its own ("<none>" for a NULL column).
    static std::string storedText(const std::string& name)
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(platform::paths::storeFile().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT ZPELLORAYCONFIG FROM ZDOCKPRESET WHERE ZNAME = ?", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        std::string text = "<missing>";
        if (sqlite3_step(statement) == SQLITE_ROW) {
            auto* value = sqlite3_column_text(statement, 0);
            text = value ? reinterpret_cast<const char*>(value) : "<none>";
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return text;
    }
    static std::optional<PellorayConfiguration> stored(const std::string& name)
    {
        return PellorayConfiguration::decode(storedText(name));
    }
};

} // namespace tarnwick::testing
