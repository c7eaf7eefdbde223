// Finding a preset by name or store key and applying it: the skip rule, the choice of writer,
// the shared last-applied record and the closing of other applications.
#include "cli/core/TarnwickCoreBridge.h"

#include "cli/core/Interruption.h"

#include "core/model/PresetApplyState.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"

namespace tarnwick {

namespace {

// Reads or puts back the Dock's preferences, within a Dock command's limit. Never stopped by an
// interruption: putting the preferences back is what an interruption asks for.
platform::ProcessResult runDefaults(std::vector<std::string> args, std::optional<std::string> input = std::nullopt)
{
    platform::ProcessRequest request;
    request.program = platform::paths::systemProgram("/usr/bin/defaults");
    request.args = std::move(args);
    request.stdinText = std::move(input);
    request.timeLimit = kDockCommandTimeLimit;
    request.interruptDelay = kDockCommandSignalGrace;
    request.killDelay = kDockCommandSignalGrace;
    return platform::ProcessRunner().run(request);
}

std::string stoppedBy(int signal)
{
    return std::string("❌ Stopped by ") + cli::signalName(signal);
}

} // namespace

std::optional<std::string> TarnwickCoreBridge::exportDockPreferences() const
{
    auto exported = runDefaults({"export", "com.apple.dock", "-"});
    if (!exported.succeeded())
        return std::nullopt;
    return std::move(exported.out);
}

bool TarnwickCoreBridge::restoreDockPreferences(const std::string& exported) const
{
    return runDefaults({"import", "com.apple.dock", "-"}, exported).succeeded();
}

void TarnwickCoreBridge::say(std::string_view line) const
{
    out_ << line << '\n';
}

bool TarnwickCoreBridge::applyPresetNamed(const std::string& name, bool native, bool skipIfActive) const
{
    return applyPresetNamed(fetchPresetList(), name, native, skipIfActive);
}

bool TarnwickCoreBridge::applyPresetNamed(const std::vector<Preset>& presets, const std::string& name, bool native,
                                          bool skipIfActive) const
{
    const Preset* match = nullptr;
    int matches = 0;
    for (const auto& preset : presets)
        if (platform::equalCanonical(preset.name, name)) {
            match = &preset;
            ++matches;
        }
    if (matches != 1) {
        say("❌ Preset name was not found or is ambiguous. Use list and apply --id to select a preset.");
        return false;
    }
    return applyPresetRecord(*match, native, skipIfActive);
}

bool TarnwickCoreBridge::applyPresetWithID(std::int64_t key, bool native, bool skipIfActive) const
{
    return applyPresetWithID(fetchPresetList(), key, native, skipIfActive);
}

bool TarnwickCoreBridge::applyPresetWithID(const std::vector<Preset>& presets, std::int64_t key, bool native,
                                           bool skipIfActive) const
{
    for (const auto& preset : presets)
        if (preset.id == key)
            return applyPresetRecord(preset, native, skipIfActive);
    say("❌ Could not find preset with ID " + std::to_string(key));
    return false;
}

bool TarnwickCoreBridge::applyPresetRecord(const Preset& preset, bool native, bool skipIfActive) const
{
    auto applications = fetchPresetApps(preset.id);
    auto items = fetchPresetDockItems(preset.id);
    if (!applications || !items) {
        say("❌ Could not read preset contents.");
        return false;
    }

    PresetApplyState state(PresetApplyState::sharedDefaults(platform::Bundle::main().bundleIdentifier()));
    const auto uuid = preset.uuid();
    if (state.shouldSkip(uuid, skipIfActive, *applications, [this] { return readCurrentDockApps(); })) {
        say("Skipped: preset '" + preset.name + "' is already active.");
        return true;
    }

    if (applications->empty() && items->empty()) {
        say("❌ Preset is empty. Nothing to apply.");
        return false;
    }

    std::optional<std::string> dockutil;
    if (!native)
        dockutil = findDockutil();
    if (const int signal = cli::interruptingSignal()) {
        say(stoppedBy(signal) + " before the Dock was written: nothing was changed.");
        return false;
    }

    // A writer that stops midway (a failed command, or the tool interrupted) leaves the
    // preferences half-written while the running Dock still shows what it showed; they are put
    // back so the two agree again.
    const auto before = exportDockPreferences();
    // The application's auto-save stores nothing while an apply is marked: a tool killed midway
    // leaves the Dock holding this preset while the record still names the one before.
    const auto applyMark = state.beginApply(uuid, preset.name);
    bool written = false;
    if (native) {
        say("Using native macOS defaults method as requested.");
        written = applyWithDefaults(*applications, *items);
    } else if (dockutil) {
        written = applyWithDockutil(*applications, *items, *dockutil);
    } else {
        written = applyWithDefaults(*applications, *items);
    }
    if (!written) {
        if (const int signal = cli::interruptingSignal())
            say(stoppedBy(signal) + " while the Dock was being written.");
        if (before && restoreDockPreferences(*before)) {
            say("The Dock was left as it was.");
            if (applyMark)
                state.endApply(*applyMark);
        } else {
            say("⚠️ The Dock's preferences could not be put back; the Dock may show part of the preset at its next restart.");
        }
        return false;
    }

    if (applyMark)
        state.recordSuccessfulApply(uuid, preset.name, *applyMark);
    else
        state.recordSuccessfulApply(uuid, preset.name);
    // The Dock shows the preset now; only the closing of other applications is left undone.
    if (const int signal = cli::interruptingSignal()) {
        say(stoppedBy(signal) + " after the Dock was written: the preset is applied, no application was closed.");
        return true;
    }
    closeAppsNotInPreset(*applications);
    return true;
}

} // namespace tarnwick
