// Writing the Dock through dockutil, and the shell runner of every Dock command. Each value that
// goes into a command line is single-quoted, so nothing a preset holds can run as shell code.
#include "cli/core/TarnwickCoreBridge.h"

#include "cli/core/DockEntryText.h"
#include "cli/core/Interruption.h"
#include "core/model/DockWrite.h"
#include "core/docktiles/DockutilLinks.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;
using platform::shellQuote;

namespace {

bool isExecutableFile(const fs::path& path)
{
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// zsh with the two arguments "-c" and the command line; both output streams are kept. A
// terminal's signal to the tool stops it (it runs in a process group of its own, which the
// terminal does not signal).
platform::ProcessResult runThroughZsh(const std::string& commandLine,
                                      std::optional<std::chrono::milliseconds> timeLimit = std::nullopt)
{
    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram("/bin/zsh");
    request.args = {"-c", commandLine};
    request.cancelFd = cli::interruptionDescriptor();
    // Killed with the tool: a Dock command must not write on once the next start puts the Dock back.
    request.endWithCaller = true;
    if (timeLimit) {
        request.timeLimit = timeLimit;
        request.interruptDelay = kDockCommandSignalGrace;
        request.killDelay = kDockCommandSignalGrace;
        // A program the command left running may hold the pipes open: take what has arrived.
        request.outputGrace = kDockCommandSignalGrace;
    }
    return platform::ProcessRunner().run(request);
}

// Bytes that are not UTF-8 become U+FFFD, as a lenient decoder shows them.
std::string lenientUtf8(const std::string& bytes)
{
    if (platform::isValidUtf8(bytes))
        return bytes;
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        std::string_view piece(bytes.data() + i, std::min(length, bytes.size() - i));
        if (lead < 0x80 || (piece.size() == length && platform::isValidUtf8(piece))) {
            out += piece;
            i += piece.size();
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A NUL byte ends every command line where it stands, so a value holding one cannot be passed.
bool holdsNul(const std::string& value) { return value.find('\0') != std::string::npos; }

} // namespace

std::optional<std::string> TarnwickCoreBridge::findDockutil() const
{
    for (const char* fixed : {"/opt/homebrew/bin/dockutil", "/usr/local/bin/dockutil"}) {
        auto candidate = platform::paths::systemPath(fixed);
        if (isExecutableFile(candidate))
            return candidate.string();
    }
    // A login shell, so the user's own PATH counts.
    std::string found = platform::trimmed(
        runLookupCommand(shellQuote(platform::paths::systemProgram("/bin/zsh").string()) + " -l -c \"command -v dockutil\""));
    if (!found.empty() && isExecutableFile(found))
        return found;
    auto bundled = platform::paths::mainBundle() / "Contents" / "Resources" / "dockutil";
    if (isExecutableFile(bundled))
        return bundled.string();
    return std::nullopt;
}

std::string TarnwickCoreBridge::runLookupCommand(const std::string& commandLine) const
{
    auto result = runThroughZsh(commandLine);
    if (!result.started()) {
        say("Error executing shell command: " + *result.startError);
        return {};
    }
    std::string output = result.out + result.err;
    return platform::isValidUtf8(output) ? output : std::string();
}

bool TarnwickCoreBridge::runDockCommand(const std::string& commandLine) const
{
    // Once the tool was asked to stop, no further command starts; the caller says why.
    if (cli::interruptingSignal() != 0)
        return false;
    auto result = runThroughZsh(commandLine, kDockCommandTimeLimit);
    if (!result.started()) {
        say("❌ Could not run Dock command: " + *result.startError);
        return false;
    }
    if (result.cancelled)
        return false;
    if (result.timedOut) {
        say("❌ Dock command failed: timed out after " + std::to_string(kDockCommandTimeLimit.count() / 1000)
            + " seconds: " + commandLine);
        return false;
    }
    if (result.succeeded())
        return true;
    say("❌ Dock command failed: " + lenientUtf8(result.out + result.err));
    return false;
}

bool TarnwickCoreBridge::applyWithDockutil(const std::vector<std::string>& applications,
                                           const std::vector<DockItemRow>& items, const std::string& dockutilPath) const
{
    const std::string dockutil = shellQuote(dockutilPath);

    say("Clearing existing persistent apps and folders...");
    if (!runDockCommand(dockutil + " --remove all --no-restart"))
        return false;

    say("Adding apps and spacers...");
    std::optional<std::string> previous; // the last application added, as a path
    for (const auto& entry : applications) {
        const auto kind = cli::entryKind(entry);
        if (kind != cli::EntryKind::application) {
            const std::string type = kind == cli::EntryKind::smallSpacer ? "small-spacer" : "spacer";
            std::string command = dockutil + " --add '' --type " + type + " --section apps";
            if (previous)
                command += " --after " + shellQuote(*previous);
            if (!runDockCommand(command + " --no-restart"))
                return false;
            say("Added " + type + " after " + (previous ? cli::quoteEscaped(*previous) : "start of dock"));
            continue;
        }
        auto path = cli::twiceDecodedPath(entry);
        if (!path) {
            say("WARNING: Could not parse app URL: " + entry);
            continue;
        }
        if (holdsNul(*path)) {
            say("❌ Cannot pass " + entry + " to dockutil: its path holds a NUL byte (%00), which no command line can carry");
            return false;
        }
        if (!runDockCommand(dockutil + " --add " + shellQuote(*path) + " --no-restart"))
            return false;
        say("Added app: " + cli::quoteEscaped(*path));
        previous = *path;
    }

    say("Adding dock items...");
    // Folders that share a name are told apart by their parent folder's name.
    std::map<std::string, int> folderNames;
    for (const auto& item : items)
        if (item.itemType == "folder")
            if (auto path = cli::twiceDecodedPath(item.path))
                ++folderNames[cli::lastPathComponent(*path)];

    // Links dockutil cannot add ("mailto:", a bare host...), written with `defaults` once dockutil
    // is done, each in its place among the other half's tiles.
    std::vector<docktiles::HeldLink> held;
    std::size_t placed = 0;
    for (const auto& item : items) {
        const auto decodedPath = cli::twiceDecodedPath(item.path);
        if ((decodedPath && holdsNul(*decodedPath)) || (item.url && holdsNul(*item.url))
            || (item.label && holdsNul(*item.label))) {
            say("❌ Cannot pass " + (item.path.empty() ? item.url.value_or("") : item.path)
                + " to dockutil: it holds a NUL byte (%00), which no command line can carry");
            return false;
        }
        if (item.itemType == "folder") {
            auto path = cli::twiceDecodedPath(item.path);
            if (!path)
                continue;
            std::string sort = item.sortOrder;
            std::erase(sort, ' ');
            std::optional<std::string> label;
            const std::string name = cli::lastPathComponent(*path);
            if (folderNames[name] > 1)
                label = name + " (" + cli::lastPathComponent(cli::deletingLastPathComponent(*path)) + ")";
            std::string command = dockutil + " --add " + shellQuote(*path) + " --view " + shellQuote(item.showAs)
                + " --display " + shellQuote(item.displayAs) + " --sort " + shellQuote(sort);
            if (label)
                command += " --label " + shellQuote(*label);
            if (!runDockCommand(command + " --no-restart"))
                return false;
            ++placed;
            const std::string settings = "view: " + item.showAs + ", display: " + item.displayAs + ", sort: " + sort + ")";
            say("Added folder with settings: " + cli::quoteEscaped(*path) + " ("
                + (label ? "label: " + *label + ", " : std::string()) + settings);
        } else if (item.itemType == "file") {
            auto path = cli::twiceDecodedPath(item.path);
            if (!path)
                continue;
            if (!runDockCommand(dockutil + " --add " + shellQuote(*path) + " --type file --no-restart"))
                return false;
            ++placed;
            say("Added file: " + cli::quoteEscaped(*path));
        } else if (item.itemType == "url") {
            if (!item.url || !item.label)
                continue;
            if (!docktiles::dockutilTakesLink(*item.url)) {
                held.push_back({placed++, *item.url, *item.label});
                continue;
            }
            if (!runDockCommand(dockutil + " --add " + shellQuote(*item.url) + " --label " + shellQuote(*item.label)
                                + " --no-restart"))
                return false;
            ++placed;
            say("Added URL: " + cli::quoteEscaped(*item.url) + " with label: " + cli::quoteEscaped(*item.label));
        } else {
            say("WARNING: Unknown item type: " + item.itemType + ", skipping");
        }
    }

    if (!held.empty()) {
        // Never a silent drop: a link that stays off the Dock is named, and the rest still goes on.
        std::optional<std::string> why;
        if (const auto exported = exportDockPreferences(); !exported)
            why = "the Dock's preferences could not be exported";
        else if (const auto contents = docktiles::preferencesWithHeldLinks(*exported, held); !contents)
            why = contents.error();
        else if (!restoreDockPreferences(*contents))
            why = "defaults import failed";
        for (const auto& link : held)
            say(why ? "⚠️ Left out of the Dock: URL " + cli::quoteEscaped(link.url) + " — " + *why
                    : "Added URL with defaults: " + cli::quoteEscaped(link.url) + " with label: "
                          + cli::quoteEscaped(link.label));
    }

    say("Restarting Dock...");
    if (!restartDock())
        return false;
    waitForDock();
    say("Preset applied successfully.");
    return true;
}

bool TarnwickCoreBridge::restartDock() const
{
    DockWrite::restartingDock();
    return runDockCommand(shellQuote(platform::paths::systemProgram("/usr/bin/killall").string()) + " Dock");
}

void TarnwickCoreBridge::waitForDock() const
{
    platform::Clock::shared()->sleepFor(std::chrono::seconds(1));
}

} // namespace tarnwick
