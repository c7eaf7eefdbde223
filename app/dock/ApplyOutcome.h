#pragma once
// What became of one submitted Dock mutation, for callers that answer someone once the Dock has
// (or has not) changed: App Intents report it to the Shortcuts app.
#include <functional>
#include <string>

namespace tarnwick {

enum class ApplyResult {
    applied,       // the Dock was written (or a companion-only preset was recorded)
    alreadyActive, // skip-if-same: the preset was already on the Dock
    cooldown,      // held back by the cooldown; cooldownRemaining says how long
    writeFailed,   // the writer failed; the Dock was put back where it could be
    superseded,    // a newer request replaced it while it was pending
    refused,       // its expected revision was no longer current
};

struct ApplyOutcome {
    ApplyResult result = ApplyResult::applied;
    // Seconds of cooldown left, with cooldown.
    double cooldownRemaining = 0;

    bool succeeded() const { return result == ApplyResult::applied || result == ApplyResult::alreadyActive; }
    friend bool operator==(const ApplyOutcome&, const ApplyOutcome&) = default;
};

// The engine's console text for a request held back by the cooldown: "Please wait 2.5 seconds
// before applying another preset" (one decimal).
std::string cooldownMessage(double secondsRemaining);

// Called once, on the main queue.
using ApplyCompletion = std::function<void(const ApplyOutcome&)>;

} // namespace tarnwick
