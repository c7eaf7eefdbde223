#include "core/docktiles/DockWritePlan.h"

#include "core/docktiles/DockTiles.h"
#include "core/docktiles/FolderView.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"
#include "platform/process/ProcessRunner.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace tarnwick::docktiles {

namespace {

using platform::shellQuote;

// The URL's path without its escapes (once or twice, by the rules) and without a closing "/".
std::optional<std::string> decodedPath(const platform::Url& url, PlanRules rules)
{
    auto path = platform::percentDecode(url.percentEncodedPath());
    if (path && rules == PlanRules::tool)
        path = platform::percentDecode(*path);
    if (path && path->size() > 1 && path->back() == '/')
        path->pop_back();
    return path;
}

std::optional<std::string> decodedPath(std::string_view text, PlanRules rules)
{
    auto url = platform::Url::parse(text);
    if (!url)
        return std::nullopt;
    return decodedPath(*url, rules);
}

// The defaults import writes an application whose escapes do not come off, under the path as
// far as they did.
std::string pathAsFarAsItDecodes(const platform::Url& url, PlanRules rules)
{
    if (auto path = decodedPath(url, rules))
        return *path;
    if (rules == PlanRules::tool)
        if (auto once = decodedPath(url, PlanRules::application))
            return *once;
    return url.percentEncodedPath();
}

std::string_view withoutClosingSlashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::string lastComponent(std::string_view path)
{
    path = withoutClosingSlashes(path);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos || path == "/" ? path : path.substr(slash + 1));
}

std::string parentName(std::string_view path)
{
    path = withoutClosingSlashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return slash == 0 ? "/" : lastComponent(path.substr(0, slash));
}

// The name the Dock gives a folder or file, from a URL string or a plain path.
std::string lastComponentOfLocation(const std::string& location)
{
    if (auto url = platform::Url::parse(location); url && !url->scheme().empty())
        return url->lastPathComponent();
    return lastComponent(location);
}

bool holdsNul(std::string_view value) { return value.find('\0') != std::string_view::npos; }

} // namespace

std::string applicationName(std::string_view path)
{
    std::string name = lastComponent(path);
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app", at))
        name.erase(at, 4);
    return name;
}

EntryKind entryKind(std::string_view entry)
{
    if (entry.find("tarnwick-small-spacer") != std::string_view::npos)
        return EntryKind::smallSpacer;
    if (entry.find("tarnwick-spacer") != std::string_view::npos)
        return EntryKind::spacer;
    return EntryKind::application;
}

std::string quoteEscaped(std::string_view value)
{
    std::string quoted = shellQuote(value);
    return quoted.substr(1, quoted.size() - 2);
}

std::vector<HeldLink> DockWritePlan::heldLinks() const
{
    std::vector<HeldLink> held;
    for (const auto& step : items)
        if (step.action == ItemStep::Action::heldLink)
            held.push_back({step.position, step.location, step.label});
    return held;
}

namespace {

std::vector<AppStep> appSteps(const std::vector<std::string>& apps, WriteMethod method, PlanRules rules)
{
    const bool dockutil = method == WriteMethod::dockutil;
    std::vector<AppStep> steps;
    std::optional<std::string> previous; // dockutil: the last application added
    for (const auto& entry : apps) {
        AppStep step{.entry = entry};
        if (const auto kind = entryKind(entry); kind != EntryKind::application) {
            step.action = kind == EntryKind::spacer ? AppStep::Action::spacer : AppStep::Action::smallSpacer;
            if (dockutil)
                step.after = previous;
            steps.push_back(std::move(step));
            continue;
        }
        const auto url = platform::Url::parse(entry);
        const auto path = url ? decodedPath(*url, rules) : std::nullopt;
        if (!url || (dockutil && (!path || path->empty()))) {
            step.action = AppStep::Action::unreadable;
        } else if (!dockutil) {
            step.action = AppStep::Action::application;
            step.path = pathAsFarAsItDecodes(*url, rules);
        } else if (holdsNul(*path)) {
            step.action = AppStep::Action::unpassable;
            step.path = *path;
        } else {
            step.action = AppStep::Action::application;
            step.path = *path;
            previous = *path;
        }
        if (step.action == AppStep::Action::application)
            step.name = applicationName(step.path);
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<ItemStep> itemSteps(const std::vector<PlanItem>& items, WriteMethod method, PlanRules rules)
{
    const bool dockutil = method == WriteMethod::dockutil;
    std::vector<ItemStep> steps;
    auto locationOf = [rules](const PlanItem& item) {
        return item.path || rules == PlanRules::tool ? item.path : item.url;
    };
    // dockutil tells folders that share a name apart by their parent folders.
    std::map<std::string, int> folderNames;
    if (dockutil)
        for (const auto& item : items)
            if (const auto location = locationOf(item); item.itemType == "folder" && location)
                if (const auto path = decodedPath(*location, rules); path && !path->empty())
                    ++folderNames[lastComponent(*path)];

    std::size_t placed = 0; // dockutil: tiles of the other half so far, held links included
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PlanItem& item = items[i];
        ItemStep step{.index = i};
        const bool folder = item.itemType == "folder";
        if (folder || item.itemType == "file") {
            const auto location = locationOf(item);
            const auto path = location && dockutil ? decodedPath(*location, rules) : std::nullopt;
            if (!location || (dockutil && (!path || path->empty()))) {
                step.action = ItemStep::Action::noLocation;
                step.location = location.value_or("");
                steps.push_back(std::move(step));
                continue;
            }
            step.location = *location;
            step.action = folder ? ItemStep::Action::folder : ItemStep::Action::file;
            if (folder) {
                step.displayAs = item.displayAs;
                step.showAs = item.showAs;
                step.sortOrder = item.sortOrder;
            }
            if (!dockutil) {
                step.label = item.label.value_or(lastComponentOfLocation(*location));
            } else if (holdsNul(*path)) {
                step.action = ItemStep::Action::unpassable;
                step.path = *path;
            } else {
                step.path = *path;
                std::erase(step.sortOrder, ' ');
                if (const std::string name = lastComponent(*path); folder && folderNames[name] > 1)
                    step.label = name + " (" + parentName(*path) + ")";
                ++placed;
            }
        } else if (item.itemType == "url") {
            step.label = item.label;
            step.location = item.url.value_or("");
            if (!item.url) {
                step.action = ItemStep::Action::noAddress;
            } else if (!dockutil) {
                step.action = ItemStep::Action::link;
            } else if (holdsNul(*item.url) || holdsNul(item.label.value_or(""))) {
                step.action = ItemStep::Action::unpassable;
            } else if (item.label && dockutilTakesLink(*item.url)) {
                step.action = ItemStep::Action::link;
                ++placed;
            } else {
                step.action = ItemStep::Action::heldLink;
                step.position = placed++;
            }
        } else {
            step.action = ItemStep::Action::unknownType;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

} // namespace

DockWritePlan planDockWrite(const std::vector<std::string>& apps, const std::vector<PlanItem>& items,
                            WriteMethod method, PlanRules rules)
{
    return {appSteps(apps, method, rules), itemSteps(items, method, rules)};
}

std::optional<DockutilCommand> dockutilCommand(const AppStep& step, std::string_view dockutil)
{
    const std::string program = shellQuote(dockutil);
    switch (step.action) {
    case AppStep::Action::spacer:
    case AppStep::Action::smallSpacer: {
        const std::string type = step.action == AppStep::Action::smallSpacer ? "small-spacer" : "spacer";
        std::string command = program + " --add '' --type " + type + " --section apps";
        if (step.after)
            command += " --after " + shellQuote(*step.after);
        return DockutilCommand{command + " --no-restart",
                               "Added " + type + " after " + (step.after ? quoteEscaped(*step.after) : "start of dock")};
    }
    case AppStep::Action::application:
        return DockutilCommand{program + " --add " + shellQuote(step.path) + " --no-restart",
                               "Added app: " + quoteEscaped(step.path)};
    case AppStep::Action::unreadable:
    case AppStep::Action::unpassable:
        break;
    }
    return std::nullopt;
}

std::optional<DockutilCommand> dockutilCommand(const ItemStep& step, std::string_view dockutil)
{
    const std::string add = shellQuote(dockutil) + " --add ";
    switch (step.action) {
    case ItemStep::Action::folder: {
        std::string command = add + shellQuote(step.path) + " --view " + shellQuote(step.showAs) + " --display "
            + shellQuote(step.displayAs) + " --sort " + shellQuote(step.sortOrder);
        if (step.label)
            command += " --label " + shellQuote(*step.label);
        return DockutilCommand{command + " --no-restart",
                               "Added folder with settings: " + quoteEscaped(step.path) + " ("
                                   + (step.label ? "label: " + *step.label + ", " : std::string()) + "view: "
                                   + step.showAs + ", display: " + step.displayAs + ", sort: " + step.sortOrder + ")"};
    }
    case ItemStep::Action::file:
        return DockutilCommand{add + shellQuote(step.path) + " --type file --no-restart",
                               "Added file: " + quoteEscaped(step.path)};
    case ItemStep::Action::link:
        if (!step.label)
            break;
        return DockutilCommand{add + shellQuote(step.location) + " --label " + shellQuote(*step.label) + " --no-restart",
                               "Added URL: " + quoteEscaped(step.location) + " with label: " + quoteEscaped(*step.label)};
    case ItemStep::Action::heldLink:
    case ItemStep::Action::noLocation:
    case ItemStep::Action::noAddress:
    case ItemStep::Action::unpassable:
    case ItemStep::Action::unknownType:
        break;
    }
    return std::nullopt;
}

std::string unpassableLine(std::string_view shown, bool isLink)
{
    return "❌ Cannot pass " + std::string(shown) + " to dockutil: " + (isLink ? "it holds" : "its path holds")
        + " a NUL byte (%00), which no command line can carry";
}

platform::PlistArray defaultsAppTiles(const DockWritePlan& plan, const SayLine& say)
{
    platform::PlistArray tiles;
    for (std::size_t i = 0; i < plan.apps.size(); ++i) {
        const AppStep& step = plan.apps[i];
        const std::string index = std::to_string(i);
        switch (step.action) {
        case AppStep::Action::spacer:
            tiles.push_back(spacerTile(TileKind::Spacer));
            say("Added spacer at index " + index);
            break;
        case AppStep::Action::smallSpacer:
            tiles.push_back(spacerTile(TileKind::SmallSpacer));
            say("Added small spacer at index " + index);
            break;
        case AppStep::Action::application: {
            std::error_code error;
            if (std::filesystem::exists(step.path, error)) {
                tiles.push_back(applicationTile(step.entry, step.name, "", newTileGUID()));
                say("Added app: " + step.name + " at index " + index + " with URL: " + step.entry);
            } else {
                // Still written: the Dock shows a placeholder the user can remove.
                say("WARNING: App does not exist at path: " + step.path);
                tiles.push_back(reducedApplicationTile(step.entry, step.name));
            }
            break;
        }
        case AppStep::Action::unreadable:
            say("WARNING: Could not create URL from: " + step.entry);
            break;
        case AppStep::Action::unpassable:
            break;
        }
    }
    return tiles;
}

platform::PlistArray defaultsOtherTiles(const DockWritePlan& plan, const SayLine& say,
                                        const std::function<void(const ItemStep&)>& leftOut)
{
    platform::PlistArray tiles;
    for (const ItemStep& step : plan.items) {
        switch (step.action) {
        case ItemStep::Action::folder:
            say("Processing folder stack: " + step.location);
            if (auto note = unknownFolderViewNote(step.location, step.displayAs, step.showAs, step.sortOrder))
                say(*note);
            tiles.push_back(directoryTile(step.location, step.label.value_or(""), displayAsCode(step.displayAs),
                                                 showAsCode(step.showAs), arrangementCode(step.sortOrder)));
            say("Added folder stack to array: " + step.location);
            break;
        case ItemStep::Action::file:
            say("Processing file item: " + step.location);
            tiles.push_back(documentTile(step.location, step.label.value_or("")));
            say("Added file to array: " + step.location);
            break;
        case ItemStep::Action::link:
            say("Processing URL item: " + step.location
                + (step.label ? " with label: " + *step.label : std::string(" without a label")));
            tiles.push_back(urlTile(step.location, step.label));
            say("Added URL to array: " + step.location);
            break;
        case ItemStep::Action::noLocation:
        case ItemStep::Action::noAddress:
        case ItemStep::Action::unknownType:
            leftOut(step);
            break;
        case ItemStep::Action::heldLink:
        case ItemStep::Action::unpassable:
            break;
        }
    }
    return tiles;
}

} // namespace tarnwick::docktiles
