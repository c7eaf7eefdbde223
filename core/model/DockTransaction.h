#pragma once
// One apply's write of the Dock, the same in the application and the command-line tool: the
// Dock-write lock and journal (DockWrite), the writer's commands, the Dock's restart, then the
// commit or the roll-back.
//
// The order is the routine's, never the writer's. Only once every command of the writer has
// succeeded (the preferences hold the whole preset) is the Dock's restart announced and run; from
// there an interruption finishes the restart and the write is committed, as the Dock shows the
// preset. Before it, a failed or interrupted write is put back.
//
//   DockWriter writer{[&] { return writeTiles(); }, [&] { return killallDock(); }};
//   const auto outcome = DockTransaction::run(request, writer, {.interrupted = ...});
#include "core/model/DockWrite.h"

#include <functional>
#include <optional>

namespace tarnwick {

// What a writer does to put a preset on the Dock.
struct DockWriter {
    // Writes the preset into the Dock's preferences, command after command, each followed by
    // DockWrite::stepWritten() whatever its outcome. Never restarts the Dock. False when a
    // command failed or was stopped; the commands after it are not run.
    std::function<bool()> writeCommands;
    // `killall Dock` once the commands are written, and the wait for the new Dock. False when it
    // failed or was stopped.
    std::function<bool()> restartDock;
};

class DockTransaction {
public:
    // What differs between the programs; every member may be left empty.
    struct Parameters {
        // How the program learns it was asked to stop: the tool's terminal signals, the
        // application's quit. Its Dock commands stop then, so the writer fails.
        std::function<bool()> interrupted;
        // Told, as soon as the lock is taken, of an earlier write that was cut short.
        std::function<void(const DockWrite::Recovery&)> recovered;
        // With the lock held, before the apply is marked: what the caller reads while no other
        // program can change the Dock (the application's preset being left and its auto-save).
        std::function<void()> locked;
        // The interruption stopped the writer's restart: the Dock is restarted again.
        std::function<void()> finishingRestart;
        // The Dock restarted with the preset, before the record: what the caller does while the
        // lock still keeps the other program out (the application stores its auto-save).
        std::function<void()> written;
    };

    struct Outcome {
        enum class Result {
            refused,    // nothing was written: `refusal` says why
            rolledBack, // the writer failed or was stopped before the restart: `undo` says how the Dock was left
            committed,  // the Dock restarted with the preset and the write was committed
        };
        Result result = Result::refused;
        std::optional<DockWrite::Refusal> refusal;
        DockWrite::Undo undo = DockWrite::Undo::notPutBack;
        // An interruption was seen when the write ended (rolled back or finished).
        bool interrupted = false;
        // The writer's restart was stopped by the interruption and the Dock restarted again.
        bool restartFinished = false;
        // Committed, and the preset recorded as applied.
        bool recorded = false;
    };

    // Takes the lock (waiting as request.wait allows), starts the write, runs the writer and
    // ends the write, committed or rolled back.
    static Outcome run(DockWrite::Request request, const DockWriter& writer, const Parameters& parameters);
};

} // namespace tarnwick
