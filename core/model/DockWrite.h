#pragma once
// One write of the Dock's preferences at a time, across the programs that write them (the
// application and the command-line tool), and a write that can be put back, as a database treats
// its rollback journal.
//
// A writer takes the Dock-write lock (an flock on a file in Tarnwick's folder) for the whole write
// and, before its first change, writes a journal beside the in-progress mark: the Dock's
// preferences as they were and the preset being written. The journal goes before the lock is
// released, so a journal whose lock is free was left by a writer that is gone (killed, or the
// machine went down): the next start of either program, or the next write, puts the preferences
// back and restarts the Dock (recover). Once the Dock was asked to restart with the new
// preferences the write is committed: the journal is marked so, the preset recorded as applied and
// the journal removed; a committed journal found later is recorded, never rolled back.
//
//   auto write = DockWrite::acquire(request);   // waits for another writer, or refuses
//   ... read what the write depends on: no other program changes the Dock meanwhile ...
//   if (auto refused = (*write)->start()) ...   // the preferences kept, the journal written
//   ... the writer's commands; the Dock's restart calls DockWrite::restartingDock() first ...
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
        // `defaults import com.apple.dock -` of what exportPreferences gave.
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
    };

    // What was found of an earlier write whose writer is gone.
    struct Recovery {
        enum class Outcome {
            rolledBack,  // the preferences were put back and the Dock restarted
            committed,   // it had restarted the Dock: recorded as applied
            notPutBack,  // the preferences could not be put back; tried again at the next start or write
        };
        Outcome outcome = Outcome::rolledBack;
        DockWriteOwner owner;
        // One sentence for the user.
        std::string text() const;
    };

    struct Refusal {
        enum class Reason {
            busy,      // another writer holds the lock past the wait
            cancelled, // the caller was asked to stop while it waited
            noCopy,    // the preferences before could not be kept, so nothing is written
        };
        Reason reason = Reason::busy;
        // The write under way, when known (busy).
        std::optional<DockWriteOwner> holder;
        // One sentence for the user.
        std::string text() const;
    };

    // Takes the lock (waiting up to request.wait) and puts back a write whose writer is gone
    // (`recovered` learns of it). Held until the write ends or the object goes. When that write's
    // preferences still cannot be put back, this write keeps them as its copy of what was there.
    static Expected<std::unique_ptr<DockWrite>, Refusal> acquire(Request request,
                                                                std::optional<Recovery>* recovered = nullptr);
    // Keeps the preferences as they are, marks the apply as under way and writes the journal;
    // nothing of the Dock may be touched before this succeeds. On a refusal the lock is released.
    std::optional<Refusal> start();

    // At the start of a program: a journal left by a writer that is gone is put back (or recorded,
    // past the restart). Costs one stat() when there is none; never waits for a live writer.
    static std::optional<Recovery> recover(const std::function<PresetApplyState()>& state, const Hooks& hooks);

    // Whether some program holds the lock now (a write is under way); no waiting.
    static bool writeUnderWay();

    // The writer is about to restart the Dock: from here an interrupted write of this process is
    // finished and committed, not put back. Any thread.
    static void restartingDock() noexcept;

    DockWrite(const DockWrite&) = delete;
    DockWrite& operator=(const DockWrite&) = delete;
    // A write neither committed nor rolled back is rolled back.
    ~DockWrite();

    const DockWriteOwner& owner() const { return owner_; }
    // The in-progress mark's token; none when the mark could not be written.
    const std::optional<std::string>& mark() const { return mark_; }
    // restartingDock() was called during this write.
    bool restartAsked() const { return restartAsked_.load(); }

    // The Dock restarted with the new preferences: records the preset as applied (removing the
    // mark in the same write), removes the journal, releases the lock. False when the record
    // could not be written (the write is committed all the same).
    bool commit();
    // For a write stopped after restartingDock(): the preferences hold the whole preset, so the
    // Dock is restarted again, never cut short, and the write counts as done: a Dock that was
    // itself starting (nothing for killall to end) reads them too. The caller then commits.
    void finishRestart();
    // Puts the preferences back (restarting the Dock when asked), removes the mark and the
    // journal, releases the lock. False when the preferences could not be put back: the journal
    // then stays for the next start to try again, and the mark with it.
    bool rollBack(bool restartDock = false);

    static std::filesystem::path lockFile();
    static std::filesystem::path journalFile();

private:
    DockWrite(Request request, int lockFd);
    void release();

    DockWriteOwner owner_;
    std::function<PresetApplyState()> state_;
    Hooks hooks_;
    int lockFd_ = -1;
    std::optional<std::string> mark_;
    std::string preferences_;
    std::atomic<bool> restartAsked_{false};
    bool started_ = false;
    bool open_ = true;
};

} // namespace tarnwick
