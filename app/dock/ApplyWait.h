#pragma once
// Waiting for an apply under way before the live Dock is captured. While an apply writes the
// Dock (this process's or the command-line tool's: both mark it in the shared record), the Dock's
// preferences hold a half-written preset and the record still names the preset before; a capture
// taken then stores the half into the wrong preset. Every capture waits for the mark to go.
//
// A capture that is stored reads the Dock as a writer writes it: under the Dock-write lock
// (DockWrite), which first puts back what a writer that is gone left half-written.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

struct ApplyWait {
    // How long a capture waits for an apply, and how often it looks. A mark still there after
    // the limit belongs to a writer that was killed midway: its Dock may show anything.
    static constexpr std::chrono::seconds kLimit{30};
    static constexpr std::chrono::milliseconds kInterval{100};

    struct Handlers {
        // Once, when the capture has to wait: the name of the preset being applied.
        std::function<void(const std::string& presetName)> waiting;
        // Instead of `then`, when the apply is still marked after kLimit.
        std::function<void(const std::string& presetName)> gaveUp;
        // readDockToStore only, instead of `read`: the Dock's preferences still hold a write
        // that could not be put back; one sentence for the user.
        std::function<void(const std::string& why)> refused;
    };

    // Runs `then` once no apply is marked as under way: at once when none is, else on the main
    // queue, looking every kInterval. Nothing more runs once `owner` is gone, so dropping it
    // cancels the wait.
    static void whenNoApplyRuns(std::weak_ptr<void> owner, std::function<void()> then, Handlers handlers);

    // For a capture that is stored. Once no program holds the Dock-write lock (waiting as
    // whenNoApplyRuns waits, without blocking the main queue), takes it as a writer does: a
    // write whose writer is gone is put back first and told as the apply engine tells it. `read`
    // runs while the lock is held, so no write changes the Dock or the record meanwhile; what it
    // returns runs once the lock is released (storing, which may itself lead to a write). Call
    // on the main thread; at once when no write is under way.
    static void readDockToStore(std::weak_ptr<void> owner, std::function<std::function<void()>()> read,
                                Handlers handlers);

    // The apply marked as under way now, by its preset's name; none when no apply is.
    static std::optional<std::string> applyUnderWay();
};

} // namespace tarnwick
