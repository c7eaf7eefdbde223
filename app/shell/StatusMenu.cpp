/*
 * Builds the rows of the status menu as plain values: a fixed head, one row per preset and a fixed
 * tail, which the caller joins in that order. A row carries an action and, for a preset, the
 * preset itself, so a click needs no lookup by title.
 */
#include "app/shell/StatusMenu.h"

#include "core/model/DockPreset.h"
#include "platform/hotkeys/KeyCodes.h"
#include "platform/log/Console.h"

namespace tarnwick {

namespace {

StatusMenuItem separator()
{
    StatusMenuItem item;
    item.kind = StatusMenuItem::Kind::separator;
    return item;
}

StatusMenuItem row(std::string title, StatusMenuAction action, std::string key = {})
{
    StatusMenuItem item;
    item.title = std::move(title);
    item.action = action;
    item.keyEquivalent = std::move(key);
    return item;
}

} // namespace

std::string shortcutDisplayText(const PresetShortcut& shortcut)
{
    namespace flags = platform::modifier_flags;
    // Each flag is tested by itself, so the glyph order stays fixed: Command and Shift with key
    // text "K" give ⌘⇧K, and no modifier gives just "K".
    std::string text;
    if (shortcut.modifierFlags & flags::kCommand)
        text += "\u2318";
    if (shortcut.modifierFlags & flags::kOption)
        text += "\u2325";
    if (shortcut.modifierFlags & flags::kShift)
        text += "\u21E7";
    if (shortcut.modifierFlags & flags::kControl)
        text += "\u2303";
    return text + shortcut.keyText;
}

StatusMenu statusMenuHead()
{
    StatusMenuItem header = row("Tarnwick Presets", StatusMenuAction::none);
    // Disabled because it is a caption; its action is none.
    header.enabled = false;
    return {row("Show App", StatusMenuAction::showApp), separator(), header, separator()};
}

StatusMenu statusMenuTail()
{
    return {separator(), row("Relocate Locked Dock", StatusMenuAction::relocateLockedDock),
            row("Check for Updates", StatusMenuAction::checkForUpdates), row("Settings", StatusMenuAction::showSettings),
            row("Quit", StatusMenuAction::quitApp, "q")};
}

std::optional<StatusMenuItem> presetMenuItem(const std::shared_ptr<DockPreset>& preset, ShortcutLookup& shortcuts)
{
    auto id = preset->id();
    // The shortcut lookup goes by id, so a preset without one gets no row, whereas a missing name
    // only gets a placeholder title.
    if (!id) {
        platform::console("Warning: Preset named '" + preset->name().value_or("Unnamed") +
                              "' has a nil ID. Skipping menu item.");
        return std::nullopt;
    }
    StatusMenuItem item = row(preset->name().value_or("Unnamed Preset"), StatusMenuAction::switchPreset);
    if (auto shortcut = shortcuts.shortcutForPreset(*id)) {
        // For "Work" with ⌘1 the runs are "Work" plus two spaces at 14 points and "⌘1" at 12.
        // Without a shortcut the list stays empty.
        item.attributedTitle = {{item.title + "  ", 14, TitleRun::Colour::label},
                                {shortcutDisplayText(*shortcut), 12, TitleRun::Colour::secondaryLabel}};
    }
    item.representedPreset = preset;
    return item;
}

} // namespace tarnwick
