#pragma once
// The owner of the status item and its preset menu, and the way to the application's windows.
// One shared instance; everything it does to the item runs on the main queue. The menu is
// built from the store whenever the item is made, the preset shortcuts change
// ("shortcutsDidChange") or refreshMenuBar() is called; a save of the view context changes only
// the rows of the presets it inserted, changed or deleted, so its cost does not grow with the
// library.
//
// The item itself is made by a StatusBar (the Qt tray adapter in the application, a recorder in
// tests); until one is installed, showing the item does nothing.
#include "app/appsettings/AppSettings.h"
#include "app/ports/AppWindows.h"
#include "app/ports/ShellServices.h"
#include "app/shell/StatusItem.h"
#include "app/shell/StatusMenu.h"
#include "core/model/DockItemDescriptor.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class DockFolderStack;

class MenuBarManager {
public:
    static constexpr const char* kScopeModeChangedNotification = "tarnwickScopeModeChanged";
    static constexpr const char* kInScopeKey = "inScope";
    static constexpr const char* kStatusItemAutosaveName = "TarnwickStatusItem";
    static constexpr const char* kFallbackLogoSymbol = "dock.rectangle";
    static constexpr const char* kScopeResource = "logo-scope";
    static constexpr const char* kScopeSymbol = "target";

    // The apply behind a menu click: DockManager::applyPreset with no cooldown bypass, revision 0,
    // forced. Names are not unique: `id` is the preset clicked, `name` only what messages show.
    // Replaceable for tests.
    using PresetApplier = std::function<void(const std::vector<std::string>& apps,
                                             const std::vector<DockItemDescriptor>& items, const std::string& name,
                                             const std::optional<platform::Uuid>& id)>;

    struct Dependencies {
        AppSettings* settings = nullptr;                 // AppSettings::shared() when absent
        platform::MainQueue* mainQueue = nullptr;        // MainQueue::shared() when absent
        platform::NotificationCenter* center = nullptr;  // the default centre when absent
        // Runs the background part of an apply; ThreadPool::shared() when absent.
        std::function<void(std::function<void()>)> background;
        PresetApplier applier;                           // DockManager::applyPreset when absent
        // Whether an image resource or symbol exists in the bundle (for the fallbacks).
        std::function<bool(const std::string&)> hasImage;
    };

    static MenuBarManager& shared();

    MenuBarManager(ShellServices services, Dependencies dependencies);
    ~MenuBarManager();
    MenuBarManager(const MenuBarManager&) = delete;
    MenuBarManager& operator=(const MenuBarManager&) = delete;

    // ---- Set-up ------------------------------------------------------------------------------
    void setServices(ShellServices services);
    void setStatusBar(std::shared_ptr<StatusBar> bar);
    void setWindows(std::shared_ptr<AppWindows> windows);
    void setApplicationControl(std::shared_ptr<ApplicationControl> application);
    std::shared_ptr<ApplicationControl> applicationControl() const { return application_; }
    void setImageLookup(std::function<bool(const std::string&)> hasImage) { deps_.hasImage = std::move(hasImage); }

    platform::ManagedObjectContext* viewContext() const { return viewContext_; }
    void setViewContext(platform::ManagedObjectContext* context);
    // Follows each save of the view context (of any context while none is set) in the menu.
    void observeContextSaves();

    // ---- Status item -------------------------------------------------------------------------
    // Both hop to the main queue; callable from any thread.
    void showStatusItem();
    void hideStatusItem();
    StatusItem* statusItem() const { return statusItem_.get(); }
    // Reads the menu's preset rows and has the status bar make the menu on the main queue before
    // the status item is made, so the item shows it at once (a later save or shortcut change has
    // the rows read again).
    void readPresetRowsAhead();
    // Posts `work` to the main queue once the status item is shown with its menu (at once when it
    // is), or once the item is hidden before it showed: start-up work that is not to keep the
    // item or its menu from appearing (main thread).
    void afterStatusItemShown(std::function<void()> work);
    bool isScopeIndicatorVisible() const { return isScopeIndicatorVisible_; }
    const std::optional<StatusImage>& originalIcon() const { return originalIcon_; }

    // Rebuilds icon and menu (later, on the main queue).
    void refreshMenuBar();
    // Updates the icon only (later, on the main queue).
    void refreshMenuBarAppearance();

    // The menu for the current store, as the status item gets it, read afresh (main thread).
    StatusMenu buildMenu();
    // The presets the menu lists, in its order, read in part (id and name).
    static platform::FetchRequest presetsRequest();
    // The logo named by "menuBarLogo", else the "dock.rectangle" symbol.
    StatusImage statusItemLogo() const;
    StatusImage scopeIndicatorImage() const;

    // ---- Actions (main thread) ---------------------------------------------------------------
    // Runs what a menu row does.
    void perform(const StatusMenuItem& item);
    void applyPreset(const std::shared_ptr<DockPreset>& preset);
    // Makes the descriptors (on the main queue when called elsewhere) and applies on this thread.
    void applyPresetInBackground(const std::vector<std::string>& apps,
                                 const std::vector<std::shared_ptr<DockFolderStack>>& folderStacks,
                                 const std::string& presetName, const std::optional<platform::Uuid>& presetId);

    void showApp();
    void showSettingsWindow(const std::optional<SettingsCategory>& category = std::nullopt);
    void showImportWizard(const std::string& linkURL);
    void quitApp();

    void handleScopeModeChange(const platform::Notification& notification);
    void showScopeIndicator();
    void hideScopeIndicator();

private:
    // A preset's row with the values that place it in the menu.
    struct PresetRow {
        StatusMenuItem item; // item.representedPreset is the preset
        platform::AttributeValue order;
        platform::AttributeValue createdAt;
    };
    // The menu's order: "order" ascending, then the newest first, then as stored.
    static bool precedes(const PresetRow& a, const PresetRow& b);

    void createStatusItem();
    void updateStatusItemImage();
    // The rows read ahead are used while still current; otherwise they are read afresh.
    void installMenu(bool rowsReadAhead = false);
    // After a save: the icon now, the rows of the presets it touched in a later turn.
    void followSave(platform::ContextChanges changes);
    void applySavedChanges(const platform::ContextChanges& changes);
    void readPresetRows();
    std::optional<PresetRow> presetRow(const std::shared_ptr<DockPreset>& preset);
    StatusMenu menuFromRows() const;
    AppSettings& settings() const;
    platform::MainQueue& mainQueue() const;
    platform::NotificationCenter& center() const;

    ShellServices services_;
    Dependencies deps_;
    std::shared_ptr<StatusBar> statusBar_;
    std::shared_ptr<AppWindows> windows_ = std::make_shared<AppWindows>();
    std::shared_ptr<ApplicationControl> application_ = std::make_shared<ApplicationControl>();

    std::unique_ptr<StatusItem> statusItem_;
    platform::ManagedObjectContext* viewContext_ = nullptr;
    platform::ObserverToken notificationObserver_;
    platform::ObserverToken shortcutsObserver_;
    platform::ObserverToken scopeModeObserver_;
    std::optional<StatusImage> originalIcon_;
    bool isScopeIndicatorVisible_ = false;
    bool menuInstalled_ = false;
    // The preset rows as last read and followed since, in the menu's order; current while
    // presetRowsCurrent_ (read for this view context and followed through each of its saves).
    std::vector<PresetRow> presetRows_;
    bool presetRowsCurrent_ = false;
    std::vector<std::function<void()>> afterShown_;
    // Main-queue work holds this weakly, so it does nothing once the manager is gone.
    std::shared_ptr<MenuBarManager*> alive_;
};

} // namespace tarnwick
