#pragma once
// The status item's menu as a plain model: what each row shows and does, without a toolkit.
// The Qt adapter turns it into a QMenu; tests compare it row by row.
#include "app/ports/ShellServices.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

class DockPreset;

enum class StatusMenuAction { none, showApp, switchPreset, relocateLockedDock, checkForUpdates, showSettings, quitApp };

// One run of an attributed title.
struct TitleRun {
    enum class Colour { label, secondaryLabel };
    std::string text;
    double pointSize = 14; // in the menu-bar font
    Colour colour = Colour::label;
    bool operator==(const TitleRun&) const = default;
};

struct StatusMenuItem {
    enum class Kind { item, separator };
    Kind kind = Kind::item;
    std::string title;
    // Set when the title is attributed (name, then the shortcut); `title` stays the plain name.
    std::vector<TitleRun> attributedTitle;
    // The key equivalent, taken with Command ("q").
    std::string keyEquivalent;
    bool enabled = true;
    StatusMenuAction action = StatusMenuAction::none;
    // The preset a switchPreset row applies.
    std::shared_ptr<DockPreset> representedPreset;

    bool isSeparator() const { return kind == Kind::separator; }
};

using StatusMenu = std::vector<StatusMenuItem>;

// The shortcut's text: one glyph per modifier, in the order ⌘ ⌥ ⇧ ⌃, then the key text.
std::string shortcutDisplayText(const PresetShortcut& shortcut);

// The rows before the preset items ("Show App", separator, "Tarnwick Presets", separator).
StatusMenu statusMenuHead();
// The rows after them (separator, "Relocate Locked Dock", "Check for Updates", "Settings", "Quit").
StatusMenu statusMenuTail();
// The row of one preset; none (after its console line) for a preset without id.
std::optional<StatusMenuItem> presetMenuItem(const std::shared_ptr<DockPreset>& preset, ShortcutLookup& shortcuts);

} // namespace tarnwick
