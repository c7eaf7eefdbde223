// Finding a preset by name or store key and applying it: the skip rule, the choice of writer,
// the shared last-applied record and the closing of other applications.
#include "cli/core/TarnwickCoreBridge.h"

#include "cli/core/Interruption.h"

#include "core/docktiles/DockWritePlan.h"
#include "core/model/DockTransaction.h"
#include "core/model/PresetApplyState.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Bundle.h"

namespace tarnwick {

namespace {

std::string stoppedBy(int signal)
{
    return std::string("❌ Stopped by ") + cli::signalName(signal);
}

PresetApplyState sharedApplyState()
{
    return PresetApplyState(PresetApplyState::sharedDefaults(platform::Bundle::main().bundleIdentifier()));
}

} // namespace

// Reading and putting back the preferences run within a Dock command's limit and are never
// stopped by an interruption: putting the preferences back is what an interruption asks for.
std::optional<std::string> TarnwickCoreBridge::exportDockPreferences() const
{
    return DockWrite::systemHooks().exportPreferences();
}

bool TarnwickCoreBridge::restoreDockPreferences(const std::string& exported) const
{
    return DockWrite::systemHooks().restorePreferences(exported);
}

void TarnwickCoreBridge::recoverInterruptedWrite() const
{
    if (auto recovery = DockWrite::recover(sharedApplyState, DockWrite::systemHooks()))
        say((recovery->outcome == DockWrite::Recovery::Outcome::notPutBack ? "⚠️ " : "") + recovery->text());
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
        if (platform::namedBy(preset.name, name)) { // as stored, or as `list` spells it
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

    const PresetApplyState state = sharedApplyState();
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

    // One write at a time, whichever program writes; one cut short earlier is put back first.
    DockWrite::Request request{{uuid, preset.name}, sharedApplyState, DockWrite::systemHooks(), DockWrite::kLockWait,
                               cli::interruptionDescriptor()};
    request.places = *applications;
    for (const auto& item : *items) {
        if (!item.path.empty())
            request.places.push_back(item.path);
        if (item.url)
            request.places.push_back(*item.url);
    }
    DockWriter writer;
    writer.writeCommands = [&] {
        if (native) {
            say("Using native macOS defaults method as requested.");
            return writeWithDefaults(*applications, *items);
        }
        return dockutil ? writeWithDockutil(*applications, *items, *dockutil) : writeWithDefaults(*applications, *items);
    };
    writer.restartDock = [&] {
        return restartDockAfterWrite(dockutil ? docktiles::WriteMethod::dockutil : docktiles::WriteMethod::defaultsImport);
    };
    DockTransaction::Parameters steps;
    steps.interrupted = [] { return cli::interruptingSignal() != 0; };
    steps.recovered = [this](const DockWrite::Recovery& recovery) {
        say((recovery.outcome == DockWrite::Recovery::Outcome::notPutBack ? "⚠️ " : "") + recovery.text());
    };
    // Stopped while the Dock restarted: the preferences hold the whole preset, so the restart is
    // seen through and the preset recorded, as the Dock shows it.
    steps.finishingRestart = [this] { say(stoppedBy(cli::interruptingSignal()) + " while the Dock was restarting."); };
    const auto outcome = DockTransaction::run(std::move(request), writer, steps);

    switch (outcome.result) {
    case DockTransaction::Outcome::Result::refused:
        if (const int signal = cli::interruptingSignal())
            say(stoppedBy(signal) + " before the Dock was written: nothing was changed.");
        else
            say("❌ " + outcome.refusal->text());
        return false;
    case DockTransaction::Outcome::Result::rolledBack:
        if (outcome.interrupted)
            say(stoppedBy(cli::interruptingSignal()) + " while the Dock was being written.");
        switch (outcome.undo) {
        case DockWrite::Undo::putBack: say("The Dock was left as it was."); break;
        case DockWrite::Undo::leftAsArranged:
            say("The Dock has changed since this apply began, so it was left as you arranged it.");
            break;
        case DockWrite::Undo::notPutBack:
            say("⚠️ The Dock's preferences could not be put back; the Dock may show part of the preset at its next "
                "restart. Tarnwick puts them back at its next start.");
            break;
        }
        return false;
    case DockTransaction::Outcome::Result::committed:
        break;
    }

    if (!outcome.recorded) {
        // The Dock shows the preset, but nothing says so: the skip rule and the other program would
        // go by the record of the preset before.
        say("❌ The Dock shows '" + preset.name + "', but it could not be recorded as applied: "
            + sharedApplyState().defaults.file().string() + " could not be written.");
        return false;
    }
    if (!outcome.restartFinished)
        say("Preset applied successfully.");
    // The Dock shows the preset now; only the closing of other applications is left undone.
    if (const int signal = cli::interruptingSignal()) {
        say(stoppedBy(signal) + " after the Dock was written: the Dock shows '" + preset.name
            + "', which is recorded as applied; no application was closed.");
        return true;
    }
    closeAppsNotInPreset(*applications);
    return true;
}

} // namespace tarnwick
