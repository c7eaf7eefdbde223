/*
 * Builds the Dock tile's menu, turns it into JSON and runs the row chosen from it. A request goes
 * from menuJSON() through applicationDockMenu() to buildDockMenu(), which fetches the presets and
 * appends their rows to the head shared with the status menu. The controller keeps the menu it
 * last handed out together with that menu's serial, and choose() looks its row up there, so the
 * two must change together. The action itself is passed on to MenuBarManager.
 */
#include "app/shell/DockMenu.h"

#include "app/shell/MenuBarManager.h"
#include "core/model/DockPreset.h"
#include "platform/log/Console.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/foundation/Text.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

using platform::console;

namespace {

StatusMenuItem lineWithoutAction(std::string title)
{
    StatusMenuItem item;
    item.title = std::move(title);
    item.enabled = false;
    return item;
}

} // namespace

StatusMenu applicationDockMenu(platform::ManagedObjectContext* context, ShortcutLookup& shortcuts)
{
    console("applicationDockMenu called - creating dock menu");
    StatusMenu menu = buildDockMenu(context, shortcuts);
    console("Dock menu created with " + std::to_string(menu.size()) + " items");
    return menu;
}

StatusMenu buildDockMenu(platform::ManagedObjectContext* context, ShortcutLookup& shortcuts)
{
    console("Creating dock menu...");
    StatusMenu menu = statusMenuHead();
    if (!context) {
        console("Warning: View context not available for dock menu preset list.");
        // The head rows do not depend on the store, so they are still handed out, followed by a
        // placeholder.
        menu.push_back(lineWithoutAction("No presets available"));
        return menu;
    }
    platform::FetchRequest request = DockPreset::fetchRequest();
    // The flag means ascending: lowest order first and, among equal orders, the newest preset
    // first. MenuBarManager::presetsRequest() sorts the same way; change both, or the two menus
    // list the presets differently.
    request.sortDescriptors = {{"order", true}, {"createdAt", false}};
    auto presets = context->fetch<DockPreset>(request);
    if (!presets) {
        console("Error fetching presets for dock menu: " + presets.error().description());
        menu.push_back(lineWithoutAction("Error loading presets"));
    } else {
        console("Found " + std::to_string(presets->size()) + " presets for dock menu");
        if (presets->empty())
            menu.push_back(lineWithoutAction("No presets available"));
        for (const auto& preset : *presets) {
            if (!preset->id()) {
                console("Warning: Preset named '" + preset->name().value_or("Unnamed") +
                        "' has a nil ID. Skipping for dock menu.");
                continue;
            }
            console("Adding preset to dock menu: " + preset->name().value_or("Unnamed Preset"));
            if (auto item = presetMenuItem(preset, shortcuts))
                menu.push_back(std::move(*item));
        }
    }
    console("Dock menu creation completed with " + std::to_string(menu.size()) + " total items");
    return menu;
}

DockMenuController::DockMenuController(MenuBarManager& menuBar, std::function<platform::ManagedObjectContext*()> context,
                                       std::shared_ptr<ShortcutLookup> shortcuts)
    : menuBar_(menuBar), context_(std::move(context)), shortcuts_(std::move(shortcuts))
{
    // menuJSON() dereferences the lookup without a check, so a null one is replaced here.
    if (!shortcuts_)
        shortcuts_ = std::make_shared<ShortcutLookup>();
}

std::string DockMenuController::toJSON(const StatusMenu& menu, std::uint64_t serial)
{
    nlohmann::json items = nlohmann::json::array();
    // Separators and disabled rows are written too: choose() uses a row's position in this array
    // as its index into last_, and leaving one out would shift the rows after it.
    for (const auto& item : menu) {
        // The Dock draws the title as given: a name goes spelled as the preset list and the tool
        // spell it, its control characters and reordering marks written out.
        nlohmann::json row{{"title", platform::spelledName(item.title)},
                           {"enabled", item.enabled},
                           {"separator", item.isSeparator()}};
        // The smaller, secondary run of an attributed title: the shortcut.
        if (item.attributedTitle.size() > 1)
            row["shortcut"] = item.attributedTitle.back().text;
        items.push_back(std::move(row));
    }
    return nlohmann::json{{"menu", serial}, {"items", std::move(items)}}.dump();
}

std::string DockMenuController::menuJSON()
{
    // The context is asked for on each request, so one set after construction is picked up.
    last_ = applicationDockMenu(context_ ? context_() : nullptr, *shortcuts_);
    return toJSON(last_, ++serial_);
}

void DockMenuController::choose(std::uint64_t menuSerial, std::size_t index)
{
    // After two requests serial_ is 2, and a choice carrying 1 is dropped. Before the first
    // request a serial of 0 would match, but last_ is empty and the index test stops it.
    if (menuSerial != serial_ || index >= last_.size())
        return;
    // A copy, so the row and its preset survive if last_ is replaced while the action runs.
    const StatusMenuItem item = last_[index];
    switch (item.action) {
    case StatusMenuAction::showApp:
        menuBar_.showApp();
        break;
    case StatusMenuAction::switchPreset:
        if (item.representedPreset)
            menuBar_.applyPreset(item.representedPreset);
        break;
    default:
        break;
    }
}

} // namespace tarnwick
