// Writing a preset with dockutil, one command per tile, and finding an installed dockutil.
#include "app/dock/DockManager.h"

#include "app/dock/DockEntries.h"
#include "app/dock/DockWriteFailure.h"

#include "core/model/DockWrite.h"
#include "core/docktiles/DockutilLinks.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

#include <algorithm>
#include <map>
#include <unistd.h>

namespace tarnwick {

namespace {

using platform::console;

// A value as it appears in a command line: `quoted` is the whole shell word, `escaped` the text
// between its outer quotes, which is what the console lines show.
struct ShellValue {
    std::string quoted;
    std::string escaped;

    explicit ShellValue(const std::string& value)
        : quoted(platform::shellQuote(value)), escaped(quoted.substr(1, quoted.size() - 2))
    {
    }
};

// A location of a folder or file descriptor: `path`, else `url`, parsed and unescaped.
std::optional<std::filesystem::path> itemLocation(const DockItemDescriptor& item)
{
    const auto& text = item.path ? item.path : item.url;
    if (!text)
        return std::nullopt;
    auto url = platform::Url::parse(*text);
    if (!url)
        return std::nullopt;
    auto path = unescapedPath(*url);
    if (!path)
        return std::nullopt;
    return std::filesystem::path(*path);
}

// A NUL byte ends every command line where it stands, so a value holding one cannot be passed;
// `item` is the entry as the preset stores it.
bool canPass(const std::string& value, const std::string& item)
{
    if (value.find('\0') == std::string::npos)
        return true;
    console("❌ Cannot pass " + item + " to dockutil: its path holds a NUL byte (%00), which no command line can carry");
    return false;
}

// A command for one preset entry or item failed: noted for the user's notice.
bool failed(const std::string& item)
{
    DockWriteFailure::noteItem(item);
    return false;
}

bool isExecutableFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

bool addApplications(const std::string& dockutil, const std::vector<std::string>& apps)
{
    std::optional<std::string> previous; // escaped path of the last application added
    for (const auto& entry : apps) {
        if (auto spacer = spacerKindOf(entry); spacer != SpacerKind::none) {
            std::string kind = spacer == SpacerKind::smallSpacer ? "small-spacer" : "spacer";
            std::string command = dockutil + " --add '' --type " + kind + " --section apps";
            if (previous)
                command += " --after '" + *previous + "'";
            command += " --no-restart";
            if (!DockManager::runDockCommand(command))
                return failed(entry);
            console("Added " + kind + " after " + previous.value_or("start of dock"));
            continue;
        }
        auto url = platform::Url::parse(entry);
        auto path = url ? unescapedPath(*url) : std::nullopt;
        if (!path) {
            console("WARNING: Could not parse app URL: " + entry);
            continue;
        }
        if (!canPass(*path, entry))
            return failed(entry);
        ShellValue app(*path);
        if (!DockManager::runDockCommand(dockutil + " --add " + app.quoted + " --no-restart"))
            return failed(entry);
        console("Added app: " + app.escaped);
        previous = app.escaped;
    }
    return true;
}

// `held`: the links dockutil cannot add, with their places among the other half's tiles.
bool addItems(const std::string& dockutil, const std::vector<DockItemDescriptor>& dockItems,
              std::vector<docktiles::HeldLink>& held)
{
    std::size_t placed = 0; // tiles of the other half so far, held links included
    // Folders sharing a name get their parent folder's name in the label, so they can be told apart.
    std::map<std::string, int> folderNames;
    for (const auto& item : dockItems) {
        if (item.itemType != "folder")
            continue;
        if (auto location = itemLocation(item))
            ++folderNames[location->filename().string()];
    }

    for (const auto& item : dockItems) {
        if (item.itemType == "folder") {
            auto location = itemLocation(item);
            if (!location) {
                console("Skipping folder stack with invalid path: " + item.path.value_or("nil"));
                continue;
            }
            if (!canPass(location->string(), item.path.value_or(item.url.value_or(""))))
                return failed(item.path.value_or(item.url.value_or("")));
            ShellValue path(location->string());
            std::string sort = item.sortOrder;
            sort.erase(std::remove(sort.begin(), sort.end(), ' '), sort.end());
            // Preset values may come from imported files: every one is a quoted shell word.
            std::string command = dockutil + " --add " + path.quoted + " --view " + platform::shellQuote(item.showAs)
                + " --display " + platform::shellQuote(item.displayAs) + " --sort " + platform::shellQuote(sort);
            std::string name = location->filename().string();
            std::string settings = "view: " + item.showAs + ", display: " + item.displayAs + ", sort: " + sort + ")";
            if (folderNames[name] > 1) {
                std::string label = name + " (" + location->parent_path().filename().string() + ")";
                command += " --label " + platform::shellQuote(label) + " --no-restart";
                if (!DockManager::runDockCommand(command))
                    return failed(item.path.value_or(item.url.value_or("")));
                ++placed;
                console("Added folder with settings: " + path.escaped + " (label: " + label + ", " + settings);
            } else {
                command += " --no-restart";
                if (!DockManager::runDockCommand(command))
                    return failed(item.path.value_or(item.url.value_or("")));
                ++placed;
                console("Added folder with settings: " + path.escaped + " (" + settings);
            }
        } else if (item.itemType == "file") {
            auto location = itemLocation(item);
            if (!location) {
                console("Skipping file with invalid path: " + item.path.value_or("nil"));
                continue;
            }
            if (!canPass(location->string(), item.path.value_or(item.url.value_or(""))))
                return failed(item.path.value_or(item.url.value_or("")));
            ShellValue path(location->string());
            if (!DockManager::runDockCommand(dockutil + " --add " + path.quoted + " --type file --no-restart"))
                return failed(item.path.value_or(item.url.value_or("")));
            ++placed;
            console("Added file: " + path.escaped);
        } else if (item.itemType == "url") {
            if (!item.url || !item.label) {
                console("Skipping URL with missing URL or label");
                // No tile can be written without both: the user learns which link stayed off.
                if (item.url)
                    DockWriteFailure::noteLeftOut(*item.url);
                continue;
            }
            if (!docktiles::dockutilTakesLink(*item.url)) {
                // Written into the preferences after dockutil's commands, in this place.
                held.push_back({placed++, *item.url, *item.label});
                console("Holding back URL for dockutil, to be written with defaults: " + *item.url);
                continue;
            }
            if (!canPass(*item.url, *item.url) || !canPass(*item.label, "the label of " + *item.url))
                return failed(*item.url);
            ShellValue url(*item.url);
            ShellValue label(*item.label);
            if (!DockManager::runDockCommand(dockutil + " --add " + url.quoted + " --label " + label.quoted
                                             + " --no-restart"))
                return failed(*item.url);
            ++placed;
            console("Added URL: " + url.escaped + " with label: " + label.escaped);
        } else {
            console("Unknown item type: " + item.itemType + ", skipping");
        }
    }
    return true;
}

// Writes the held links into the Dock's preferences, each in its place among the tiles dockutil
// added. Links that cannot be written this way are left out of this apply and noted for the
// user; the rest of the preset stays written.
void writeHeldLinks(const std::vector<docktiles::HeldLink>& held)
{
    if (held.empty())
        return;
    auto leaveOut = [&](const std::string& why) {
        for (const auto& link : held) {
            console("Left out of this apply: URL " + link.url + " — " + why);
            DockWriteFailure::noteLeftOut(link.url);
        }
        DockManager::logger().error("dockutil apply: {} link(s) left out: {}", held.size(), why);
    };
    const auto exported = DockManager::exportDockPreferences();
    if (!exported) {
        leaveOut("the Dock's preferences could not be exported");
        return;
    }
    const auto contents = docktiles::preferencesWithHeldLinks(*exported, held);
    if (!contents) {
        leaveOut(contents.error());
        return;
    }
    // Imported as the restore of a failed write imports: only the other half is replaced.
    if (!DockManager::restoreDockPreferences(*contents)) {
        leaveOut("defaults import failed");
        return;
    }
    for (const auto& link : held)
        console("Added URL with defaults: " + link.url + " with label: " + link.label);
}

} // namespace

bool DockManager::applyPresetUsingDockutil(const std::vector<std::string>& apps,
                                           const std::vector<DockItemDescriptor>& dockItems,
                                           const std::string& presetName, const std::string& dockutilPath)
{
    // The program's own path is quoted like every other value: a bundle may sit in any folder.
    std::string dockutil = platform::shellQuote(dockutilPath);

    console("Applying preset using dockutil: " + presetName);
    console("Clearing existing persistent apps and folders via dockutil...");
    if (!runDockCommand(dockutil + " --remove all --no-restart"))
        return false;

    console("Adding apps and spacers via dockutil...");
    if (!addApplications(dockutil, apps))
        return false;

    console("Adding dock items via dockutil...");
    std::vector<docktiles::HeldLink> held;
    if (!addItems(dockutil, dockItems, held))
        return false;
    writeHeldLinks(held);

    console("Restarting Dock via killall...");
    DockWrite::restartingDock();
    if (!runDockCommand("killall Dock"))
        return false;
    platform::Clock::shared()->sleepFor(kRestartSettleTime);
    console("applyPresetUsingDockutil finished for preset: " + presetName);
    return true;
}

std::optional<std::string> DockManager::bundledDockutil()
{
    auto resource = platform::paths::mainBundle() / "Contents" / "Resources" / "dockutil";
    std::error_code error;
    if (!std::filesystem::exists(resource, error))
        return std::nullopt;
    return resource.string();
}

std::optional<std::string> DockManager::locateDockutil()
{
    for (const char* fixed : {"/opt/homebrew/bin/dockutil", "/usr/local/bin/dockutil"}) {
        auto candidate = platform::paths::systemPath(fixed);
        if (isExecutableFile(candidate)) {
            console("dockutil found via direct path: " + candidate.string());
            return candidate.string();
        }
    }

    console("dockutil not found in common paths, checking PATH using 'command -v'...");
    auto lookup = runProcess(platform::paths::systemProgram("/bin/zsh"), {"-l", "-c", "command -v dockutil"});
    std::string found = platform::isValidUtf8(lookup.standardOutput) ? platform::trimmed(lookup.standardOutput)
                                                                     : std::string();
    if (lookup.exitStatus == 0 && !found.empty() && isExecutableFile(found)) {
        console("dockutil found via PATH ('command -v'): " + found);
        return found;
    }
    console("dockutil check via PATH failed or path not executable: '" + found + "'");
    return std::nullopt;
}

} // namespace tarnwick
