#pragma once
// The menu of the application's Dock tile: "Show App", the header "Tarnwick Presets" and one row
// per preset (with its shortcut), built afresh from the store on every request, on the main
// thread. Its rows are those of the status menu (same model, titles and glyphs); choosing a
// preset runs the status menu's background apply.
//
// The Dock asks over the single-instance socket: menuJSON() answers with the menu as JSON,
//   {"menu": <serial>, "items": [{"title", "enabled", "separator", "shortcut"}]}
// and choose() takes the serial and the row's index back. A choice from an older menu than the
// last one handed out is ignored, so a late click never applies a preset that has moved.
#include "app/shell/StatusMenu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick {

class MenuBarManager;
namespace platform {
class ManagedObjectContext;
}

// applicationDockMenu: prints its lines and builds the menu.
StatusMenu applicationDockMenu(platform::ManagedObjectContext* context, ShortcutLookup& shortcuts);
// The menu itself (its own console lines included).
StatusMenu buildDockMenu(platform::ManagedObjectContext* context, ShortcutLookup& shortcuts);

class DockMenuController {
public:
    // `context` gives the delegate's view context (nullptr until start-up has set it).
    DockMenuController(MenuBarManager& menuBar, std::function<platform::ManagedObjectContext*()> context,
                       std::shared_ptr<ShortcutLookup> shortcuts);

    // Main thread.
    std::string menuJSON();
    // Main thread. Runs the row's action: showApp, or the preset's apply (switchDockPreset:).
    void choose(std::uint64_t menuSerial, std::size_t index);

    static std::string toJSON(const StatusMenu& menu, std::uint64_t serial);

private:
    MenuBarManager& menuBar_;
    std::function<platform::ManagedObjectContext*()> context_;
    std::shared_ptr<ShortcutLookup> shortcuts_;
    StatusMenu last_;
    std::uint64_t serial_ = 0;
};

} // namespace tarnwick
