#pragma once
// What a write of a preset does with each of its entries and items, decided in one place for the
// application's Dock writers and the command-line tool's: which tiles dockutil adds, which go into
// the Dock's preferences through `defaults import`, and which are left out, and why. A writer
// carries out the plan, runs its commands its own way and words its own console lines; the
// command lines, the tiles and the lines both programs say alike are built here.
//
// The two programs read a preset's locations by rules of their own (PlanRules); everything else
// is planned alike. A link is never dropped without a word: one without a label is written as a
// link tile without one (the Dock shows its address), through `defaults import` even where
// dockutil is used, since dockutil would make up a label of its own; one without an address is
// left out and named by its label.
#include "core/docktiles/DockutilLinks.h"
#include "platform/plist/PlistValue.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::docktiles {

enum class PlanRules {
    // A location's escapes are removed once; a folder or file without `path` is found by `url`.
    application,
    // The escapes are removed twice (a stored location may be encoded twice): dockutil leaves out
    // an application whose second removal fails, the defaults import keeps it. Only `path` locates
    // a folder or file.
    tool,
};

enum class WriteMethod { dockutil, defaultsImport };

// One right-half item of a preset, as either program reads it from its store.
struct PlanItem {
    std::string itemType; // "folder", "file" or "url"; any other type is unknown
    std::optional<std::string> path;
    std::optional<std::string> url;
    std::optional<std::string> label;
    std::string displayAs;
    std::string showAs;
    std::string sortOrder;
};

// The items of a preset as the planner reads them, from either program's item type (which both
// name their fields alike); a `path` that is always present is read as present.
template <class Item>
std::vector<PlanItem> planItems(const std::vector<Item>& items)
{
    std::vector<PlanItem> planned;
    planned.reserve(items.size());
    for (const Item& item : items)
        planned.push_back({.itemType = item.itemType,
                           .path = item.path,
                           .url = item.url,
                           .label = item.label,
                           .displayAs = item.displayAs,
                           .showAs = item.showAs,
                           .sortOrder = item.sortOrder});
    return planned;
}

enum class EntryKind { application, spacer, smallSpacer };
// "tarnwick-small-spacer" anywhere in an entry makes a small spacer, else "tarnwick-spacer" a spacer.
EntryKind entryKind(std::string_view entry);

// The Dock's label of an application at `path`: its bundle's name with every ".app" removed
// ("Myle" for My.apple.app).
std::string applicationName(std::string_view path);

struct AppStep {
    enum class Action {
        application, // dockutil adds `path`; the defaults import writes a tile holding `entry`
        spacer,
        smallSpacer,
        unreadable, // the entry or its escapes cannot be read: left out with a warning
        unpassable, // dockutil: its path holds a NUL byte, which no command line carries; the write stops
    };
    Action action = Action::unreadable;
    std::string entry;                // as the preset stores it
    std::string path;                 // application, unpassable: the application's file path
    std::string name;                 // application: the Dock's label, the bundle's name without ".app"
    std::optional<std::string> after; // dockutil spacer: the path of the application before it

    bool operator==(const AppStep&) const = default;
};

struct ItemStep {
    enum class Action {
        folder,
        file,
        link,        // added by dockutil, or a tile of the defaults import
        heldLink,    // dockutil: written with `defaults import` once dockutil is done, at `position`
        noLocation,  // a folder or file without a location that can be read: skipped
        noAddress,   // a link without its address: no tile can show it; left out, named by its label
        unpassable,  // dockutil: a value holds a NUL byte; the write stops
        unknownType, // skipped
    };
    Action action = Action::unknownType;
    std::size_t index = 0;             // the item's place in the preset
    std::string location;              // folder, file: the location read; link: its address
    std::string path;                  // dockutil folder, file, unpassable: the file path passed
    std::optional<std::string> label;  // link: as stored; folder, file: the tile's label (dockutil:
                                       // only a folder whose name another folder shares)
    std::string displayAs;             // folder: as stored
    std::string showAs;
    std::string sortOrder;             // dockutil: without spaces
    std::size_t position = 0;          // heldLink: its index among the Dock's other half

    bool operator==(const ItemStep&) const = default;
};

struct DockWritePlan {
    std::vector<AppStep> apps;
    std::vector<ItemStep> items;

    // The heldLink steps, in order.
    std::vector<HeldLink> heldLinks() const;

    bool operator==(const DockWritePlan&) const = default;
};

DockWritePlan planDockWrite(const std::vector<std::string>& apps, const std::vector<PlanItem>& items,
                            WriteMethod method, PlanRules rules);

// dockutil: the command line of a step that adds a tile (an application, spacer, folder, file or
// link the plan gives dockutil; none for any other step) and the line said once it succeeded.
// `dockutil` is the program's path; every value is a single-quoted shell word.
struct DockutilCommand {
    std::string commandLine;
    std::string doneLine;
};
std::optional<DockutilCommand> dockutilCommand(const AppStep& step, std::string_view dockutil);
std::optional<DockutilCommand> dockutilCommand(const ItemStep& step, std::string_view dockutil);

// What goes between the single quotes of a shell word (each "'" written as '\'' ), as the
// writers' console lines show a value.
std::string quoteEscaped(std::string_view value);

// The line naming an unpassable step's entry or item; `shown` is how the preset stores it.
std::string unpassableLine(std::string_view shown, bool isLink);

// The defaults import's two tile arrays of a plan, saying through `say` what each entry and each
// tile added became. Each item left out of the other half (noLocation, noAddress, unknownType)
// goes to `leftOut` in its turn, for the writer to word.
using SayLine = std::function<void(const std::string&)>;
platform::PlistArray defaultsAppTiles(const DockWritePlan& plan, const SayLine& say);
platform::PlistArray defaultsOtherTiles(const DockWritePlan& plan, const SayLine& say,
                                        const std::function<void(const ItemStep&)>& leftOut);

} // namespace tarnwick::docktiles
