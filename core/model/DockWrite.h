#pragma once
// One write of the Dock's preferences at a time, across the programs that write them (the
// application and the command-line tool), and a write that can be put back, as a database treats
// its rollback journal.
//
// A writer takes the Dock-write lock (an flock on a file in Tarnwick's folder) for the whole write
// and, before its first change, writes a journal beside the in-progress mark: the keys of the
// Dock's preferences that the writers change (the two tile lists) as they were, the preset being
// written and, after each step, a fingerprint of those keys as the step left them. The Dock, the
// user and System Settings write the same domain, so the journal puts back only those keys, and
// only while they still hold what the writer left (before, or after one of its steps): anything
// else is someone else's arrangement, which is kept, and the journal dropped. The journal goes
// before the lock is released, so a journal whose lock is free was left by a writer that is gone
// (killed, or the machine went down): the next start of either program, or the next write, puts
// the keys back and restarts the Dock (recover). Once the Dock was asked to restart with the new
// preferences the write is committed: the journal is marked so, the preset recorded as applied and
// the journal removed; a committed journal found later is recorded, never rolled back.
//
// An apply runs it through DockTransaction, which keeps the order of the steps:
//
//   auto write = DockWrite::acquire(request);   // waits for another writer, or refuses
//   ... read what the write depends on: no other program changes the Dock meanwhile ...
//   if (auto refused = (*write)->start()) ...   // the keys kept, the mark and the journal written
//   ... the writer's commands, each followed by DockWrite::stepWritten() ...
//   ... once they all succeeded: restartingDock(), the Dock's restart ...
//   written ? (*write)->commit() : (*write)->rollBack();
#include "core/model/PresetApplyState.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/Uuid.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The preset a write puts on the Dock.
struct DockWriteOwner {
    std::optional<platform::Uuid> id;
    std::string name;
};

class DockWrite {
public:
    // How the Dock is reached; systemHooks() runs `defaults` and `killall` through the system's
    // programs, each within a Dock command's limit.
    struct Hooks {
        // `defaults export com.apple.dock -`; none when it fails.
        std::function<std::optional<std::string>()> exportPreferences;
        // `defaults import com.apple.dock -`: sets the top-level keys of the property list given
        // and leaves the others alone.
        std::function<bool(const std::string&)> restorePreferences;
        // `killall Dock`: the Dock starts again and reads its preferences.
        std::function<bool()> restartDock;
    };
    static Hooks systemHooks();

    // How long a second writer waits for the first before it refuses.
    static constexpr std::chrono::seconds kLockWait{30};

    struct Request {
        DockWriteOwner owner;
        // The record of the applied preset and the in-progress mark; made only when needed.
        std::function<PresetApplyState()> state;
        Hooks hooks;
        std::chrono::milliseconds wait = kLockWait;
        // Readable when the caller is asked to stop (a signal): the wait for the lock ends.
        int cancelFd = -1;
        // Where the tiles the write adds point (paths or URLs). A writer killed inside a command
        // leaves a state no step recorded; tile lists holding only these and the tiles before are
        // taken as such a state and put back, any other tile as the user's.
        std::vector<std::string> places = {};
    };

    // What was found of an earlier write whose writer is gone.
    struct Recovery {
        enum class Outcome {
            rolledBack,     // the tile lists were put back and the Dock restarted
            committed,      // it had restarted the Dock: recorded as applied
            notPutBack,     // the tile lists could not be put back; tried again at the next start or write
            leftAsArranged, // the Dock changed since the writer's last step: left alone, journal dropped
        };
        Outcome outcome = Outcome::rolledBack;
        DockWriteOwner owner;
        // One sentence for the user.
        std::string text() const;
    };

    struct Refusal {
        enum class Reason {
            busy,       // another writer holds the lock past the wait
            cancelled,  // the caller was asked to stop while it waited
            noCopy,     // the preferences before could not be read, so nothing is written
            notRegular, // the lock or the journal path holds something else than a regular file
            unwritable, // the lock, the in-progress mark or the journal could not be written
        };
        Reason reason = Reason::busy;
        // The write under way, when known (busy).
        std::optional<DockWriteOwner> holder;
        // The file in the way (notRegular, unwritable) and the system's word on it.
        std::filesystem::path file;
        std::string detail;
        // One sentence for the user.
        std::string text() const;
    };

    // Takes the lock (waiting up to request.wait) and puts back a write whose writer is gone
    // (`recovered` learns of it). Held until the write ends or the object goes. When that write's
    // preferences still cannot be put back, this write keeps them as its copy of what was there.
    static Expected<std::unique_ptr<DockWrite>, Refusal> acquire(Request request,
                                                                std::optional<Recovery>* recovered = nullptr);
    // Keeps the tile lists as they are, marks the apply as under way and writes the journal;
    // nothing of the Dock may be touched before this succeeds: without the mark or the journal it
    // refuses, naming the file. On a refusal the lock is released.
    std::optional<Refusal> start();

    // At the start of a program: a journal left by a writer that is gone is put back (or recorded,
    // past the restart). Costs one stat() when there is none; never waits for a live writer.
    static std::optional<Recovery> recover(const std::function<PresetApplyState()>& state, const Hooks& hooks);

    // Whether some program holds the lock now (a write is under way); no waiting.
    static bool writeUnderWay();

    // A writer's command that may have changed the Dock's preferences has ended (whatever its
    // outcome): the tile lists it left are fingerprinted into the journal, so that what the
    // write produced is told from what someone else changed. No-op when no write of this
    // process is under way or the Dock is restarting. False when the journal could not be
    // written: the writer stops there and rolls back, as a later kill would leave a state that
    // no journal names and no start puts back.
    static bool stepWritten();

    DockWrite(const DockWrite&) = delete;
    DockWrite& operator=(const DockWrite&) = delete;
    // A write neither committed nor rolled back is rolled back.
    ~DockWrite();

    const DockWriteOwner& owner() const { return owner_; }
    // The in-progress mark's token; none when the mark could not be written.
    const std::optional<std::string>& mark() const { return mark_; }

    // The Dock restarted with the new preferences: records the preset as applied (removing the
    // mark in the same write), removes the journal, releases the lock. False when the record
    // could not be written (the write is committed all the same).
    bool commit();
    // Puts the tile lists back when they still hold what this write left, restarting the Dock
    // when they had changed (it may show the half); when someone else changed them meanwhile
    // they are left so (leftAsArranged). Either way the mark and the journal go and the lock is
    // released. notPutBack when they could not be put back (or looked at): the journal then stays
    // for the next start to try again, and the mark with it.
    enum class Undo { putBack, leftAsArranged, notPutBack };
    Undo rollBack();

    static std::filesystem::path lockFile();
    static std::filesystem::path journalFile();
    // The journal a writer of `owner` leaves when it is gone right after a step: the Dock's
    // preferences were `before` (an export) and the step left them as `after`. For staging a
    // write cut short; empty when an export is no property list.
    static std::string cutShortJournal(const DockWriteOwner& owner, std::string_view before, std::string_view after);

private:
    // Only the transaction says when the Dock restarts, once the writer's commands all
    // succeeded: a writer saying so before its last command would have the steps after it go
    // unrecorded, and its half left on the Dock as someone else's.
    friend class DockTransaction;
    // The preferences hold the whole preset and the Dock is about to restart: what changes the
    // tile lists from here is the Dock's own doing, never recorded as a step.
    void restartingDock() noexcept { restartAsked_ = true; }
    // For a write stopped after restartingDock(): the Dock is restarted again, never cut short,
    // and the write counts as done: a Dock that was itself starting (nothing for killall to end)
    // reads them too. The caller then commits.
    void finishRestart();

    DockWrite(Request request, int lockFd);
    void release();
    bool recordStep();

    DockWriteOwner owner_;
    std::function<PresetApplyState()> state_;
    Hooks hooks_;
    int lockFd_ = -1;
    std::optional<std::string> mark_;
    // The tile lists before (a property list holding only those keys) and the fingerprints of
    // what the write left, the first taken at its start.
    std::string preferences_;
    std::vector<std::string> steps_;
    std::vector<std::string> places_;
    // A step whose fingerprint could not be taken: this process's own roll-back trusts it did it.
    bool stepUnknown_ = false;
    std::atomic<bool> restartAsked_{false};
    bool started_ = false;
    bool open_ = true;
};

} // namespace tarnwick
