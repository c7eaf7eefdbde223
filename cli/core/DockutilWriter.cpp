// Writing the Dock through dockutil, the Dock's restart after a write, and the shell runner of
// every Dock command. Each value that goes into a command line is single-quoted, so nothing a
// preset holds can run as shell code.
#include "cli/core/TarnwickCoreBridge.h"

#include "cli/core/DockEntryText.h"
#include "cli/core/Interruption.h"
#include "core/model/DockWrite.h"
#include "core/docktiles/DockWritePlan.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

#include <algorithm>
#include <filesystem>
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
    // Also a failed, stopped or timed-out command may have written: the journal learns what it left.
    const bool kept = DockWrite::stepWritten();
    if (!result.started()) {
        say("❌ Could not run Dock command: " + *result.startError);
        return false;
    }
    if (!kept) {
        say("❌ Could not write " + DockWrite::journalFile().string() + ": the apply stopped before its next step.");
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

bool TarnwickCoreBridge::writeWithDockutil(const std::vector<std::string>& applications,
                                           const std::vector<DockItemRow>& items, const std::string& dockutilPath) const
{
    using docktiles::AppStep;
    using docktiles::ItemStep;
    const auto plan = docktiles::planDockWrite(applications, docktiles::planItems(items), docktiles::WriteMethod::dockutil,
                                               docktiles::PlanRules::tool);

    say("Clearing existing persistent apps and folders...");
    if (!runDockCommand(shellQuote(dockutilPath) + " --remove all --no-restart"))
        return false;

    say("Adding apps and spacers...");
    for (const auto& step : plan.apps) {
        if (step.action == AppStep::Action::unreadable) {
            say("WARNING: Could not parse app URL: " + step.entry);
        } else if (step.action == AppStep::Action::unpassable) {
            say(docktiles::unpassableLine(step.entry, false));
            return false;
        } else if (const auto command = docktiles::dockutilCommand(step, dockutilPath)) {
            if (!runDockCommand(command->commandLine))
                return false;
            say(command->doneLine);
        }
    }

    say("Adding dock items...");
    for (const auto& step : plan.items) {
        const DockItemRow& item = items[step.index];
        switch (step.action) {
        case ItemStep::Action::unknownType:
            say("WARNING: Unknown item type: " + item.itemType + ", skipping");
            break;
        case ItemStep::Action::noAddress:
            say(cli::noAddressLine(step.label));
            break;
        case ItemStep::Action::unpassable:
            say(docktiles::unpassableLine(item.path.empty() ? step.location : item.path,
                                          item.itemType == "url"));
            return false;
        case ItemStep::Action::noLocation: // the tool passes these over without a word
        case ItemStep::Action::heldLink:   // written below, once dockutil is done
            break;
        case ItemStep::Action::folder:
        case ItemStep::Action::file:
        case ItemStep::Action::link: {
            const auto command = docktiles::dockutilCommand(step, dockutilPath);
            if (!runDockCommand(command->commandLine))
                return false;
            say(command->doneLine);
            break;
        }
        }
    }

    // Links dockutil cannot add ("mailto:", a bare host, one without a label...), written with
    // `defaults` each in its place among the other half's tiles. Never a silent drop: a link that
    // stays off the Dock is named, and the rest still goes on.
    const auto held = plan.heldLinks();
    const auto why = docktiles::writeHeldLinks(
        held, [this] { return exportDockPreferences(); },
        [this](const std::string& contents) { return restoreDockPreferences(contents); });
    if (!DockWrite::stepWritten()) {
        say("❌ Could not write " + DockWrite::journalFile().string() + ": the apply stopped before its next step.");
        return false;
    }
    for (const auto& link : held)
        say(why ? "⚠️ Left out of the Dock: URL " + docktiles::quoteEscaped(link.url) + " — " + *why
                : "Added URL with defaults: " + docktiles::quoteEscaped(link.url)
                      + (link.label ? " with label: " + docktiles::quoteEscaped(*link.label) : " without a label"));
    return true;
}

bool TarnwickCoreBridge::restartDockAfterWrite(docktiles::WriteMethod method) const
{
    if (method == docktiles::WriteMethod::dockutil)
        say("Restarting Dock...");
    if (!runDockCommand(shellQuote(platform::paths::systemProgram("/usr/bin/killall").string()) + " Dock"))
        return false;
    // So the new Dock is up before anyone reads it.
    platform::Clock::shared()->sleepFor(std::chrono::seconds(1));
    return true;
}

} // namespace tarnwick
