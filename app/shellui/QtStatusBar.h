#pragma once
// The status item as a tray icon (StatusNotifierItem when the session bus has a watcher, else an
// XEmbed icon docked into the system tray). A primary click opens the menu, as on the Mac.
#include "app/shell/StatusItem.h"

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tarnwick {

class QtStatusMenu;

class QtStatusBar final : public StatusBar {
public:
    // `perform` runs a chosen row (MenuBarManager::perform).
    explicit QtStatusBar(std::function<void(const StatusMenuItem&)> perform);
    ~QtStatusBar() override;
    std::unique_ptr<StatusItem> createItem() override;
    void prepareMenu(const StatusMenu& menu) override;

    // The menu of the item made last (tests and the tray's own popup).
    static QMenu* currentMenu();
    static QSystemTrayIcon* currentTrayIcon();

private:
    std::function<void(const StatusMenuItem&)> perform_;
    // Made by prepareMenu, taken by the next item.
    std::unique_ptr<QtStatusMenu> prepared_;
};

} // namespace tarnwick
