/*
 * Puts a preset on the Dock and does the work that follows. Requests by value, name or id meet in
 * submit(), where the coordinator starts, queues, merges or ignores them; a caller told to run
 * drains the queue through performApply(), on its own thread or a pool thread. A pass checks the
 * cooldown, takes one snapshot of the preset on the main queue, may skip, writes through a
 * DockTransaction, then notifies and starts the app actions and the Pelloray step. Activity tokens
 * count this work, so finishBeforeQuit() can refuse new requests and wait for the rest.
 */
#include "app/apply/DockApplyEngine.h"

#include "app/actions/PresetActionRunner.h"
#include "app/dock/DockManager.h"
#include "app/dock/DockWriteFailure.h"
#include "app/presets/AppNoteManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/appsettings/AppSettings.h"
#include "core/model/PresetApplyState.h"
#include "core/model/PresetSwitchContext.h"
#include "platform/process/QuitDeadline.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/log/Console.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/usernotifications/UserNotificationCenter.h"

#include <cstdio>
#include <poll.h>
#include <limits>

namespace tarnwick {

using platform::console;
using platform::MainQueue;

namespace {

// Marks that no apply has happened yet. It has to be tested before any subtraction, since a clock
// reading minus the smallest 64-bit value can overflow.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

// Formats seconds for the log: 1.26 becomes "1.3". snprintf() cuts off what does not fit the
// buffer.
std::string oneDecimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

const platform::Logger& log() { return DockManager::logger(); }

// Builds the state over the standard defaults at each call. The function itself, not one result,
// is handed to DockWrite, which can thus build the state when it needs it.
PresetApplyState applyState() { return PresetApplyState(platform::UserDefaults::standard()); }

// A Boolean setting read straight from the standard defaults, as the command-line tool may have
// written it.
bool defaultsFlag(const std::string& key)
{
    auto defaults = platform::UserDefaults::standard();
    // Synchronizing first brings in what another process wrote since this one last read the
    // defaults.
    defaults.synchronize();
    return defaults.boolForKey(key);
}

} // namespace

namespace {

// Returns the owning pointer by reference so that resetShared() can put another engine in its
// place.
std::unique_ptr<DockApplyEngine>& sharedEngine()
{
    // Never destroyed: a request that reaches it while the process exits is refused, not run
    // on an engine that is gone.
    static platform::NoDestructor<std::unique_ptr<DockApplyEngine>> engine(std::make_unique<DockApplyEngine>());
    return *engine;
}

} // namespace

DockApplyEngine& DockApplyEngine::shared() { return *sharedEngine(); }

// Replacing the engine destroys the old one. References obtained from shared() and runs that
// captured the old engine must be finished with before this is called. The new engine has no last
// apply, so its first request meets no cooldown.
void DockApplyEngine::resetShared(DockApplyEnvironment environment)
{
    sharedEngine() = std::make_unique<DockApplyEngine>(std::move(environment));
}

// App actions get a serial queue of their own, so the actions of two presets applied in quick
// succession run one after the other, in the order of the applies.
DockApplyEngine::DockApplyEngine(DockApplyEnvironment environment)
    : environment_(std::move(environment)),
      actionRuns_(std::make_shared<platform::SerialQueue>("com.ovrin.tarnwick.appActions")),
      lastApplyWall_(kNever), lastApplySteady_(kNever)
{
}

// Takes no lock, so it belongs before the first apply and not beside one running on another
// thread.
void DockApplyEngine::setEnvironment(DockApplyEnvironment environment) { environment_ = std::move(environment); }

// Counts one piece of work for as long as a copy of the returned token lives. Once
// finishBeforeQuit() has closed the engine, new work gets null and must be refused. Work that
// belongs to an apply already counted passes true and is still let in, so a quit also waits for
// that apply's later steps.
std::shared_ptr<void> DockApplyEngine::beginActivity(bool partOfApplyUnderWay)
{
    std::lock_guard lock(activity_->mutex);
    if (activity_->closed && !partOfApplyUnderWay)
        return nullptr;
    ++activity_->running;
    // The pointer serves only as a non-null marker; the custom deleter does the counting. It holds
    // its own reference to the activity record, so a token released on another thread after the
    // engine is gone still finds the mutex and the counter.
    return std::shared_ptr<void>(activity_.get(), [activity = activity_](void*) {
        std::lock_guard again(activity->mutex);
        --activity->running;
    });
}

// Closes the engine to new requests, then waits up to the limit for the counted work. An apply
// that has started its app actions can count as two, its own token and that of the action run, and
// both must be released. Answers false when the limit passes first; the engine stays closed either
// way.
bool DockApplyEngine::finishBeforeQuit(platform::Clock::Duration limit)
{
    std::size_t running = 0;
    {
        // Closing and reading the count happen under one lock, so a request is either counted here
        // or refused; none slips in between.
        std::lock_guard lock(activity_->mutex);
        activity_->closed = true;
        running = activity_->running;
    }
    if (running == 0)
        return true;
    log().log("Quit waits for the Dock apply under way to end");
    // An apply hops to the main queue (its preset, the auto-save, completions): the main queue
    // keeps running meanwhile.
    const bool ended = MainQueue::shared().runUntil(
        [activity = activity_] {
            std::lock_guard lock(activity->mutex);
            return activity->running == 0;
        },
        limit);
    if (!ended)
        log().error("Quitting while a Dock apply is still under way");
    return ended;
}

DockPresetManager& DockApplyEngine::presets() const
{
    // As in the accessors below, a collaborator missing from the environment falls back to the
    // shared one, so a single one can be replaced without supplying the others.
    return environment_.presets ? *environment_.presets : DockPresetManager::shared();
}

AppNoteManager& DockApplyEngine::notes() const
{
    return environment_.notes ? *environment_.notes : AppNoteManager::shared();
}

AppSettings& DockApplyEngine::settings() const
{
    return environment_.settings ? *environment_.settings : AppSettings::shared();
}

DockBackend& DockApplyEngine::dock() const
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<DockBackend> engineBackend;
    return environment_.dock ? *environment_.dock : *engineBackend;
}

std::shared_ptr<platform::Clock> DockApplyEngine::clock() const
{
    return environment_.clock ? environment_.clock : platform::Clock::shared();
}

std::chrono::system_clock::time_point DockApplyEngine::lastApplyTime() const
{
    const std::int64_t ticks = lastApplyWall_.load();
    // "Never" is the reference date, which every reader can subtract from without overflow.
    if (ticks == kNever)
        return platform::dateFromReferenceSeconds(0);
    // The number was stored by stampApplyTime() as a raw tick count of the wall clock, so it goes
    // back into a duration without conversion.
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks));
}

double DockApplyEngine::secondsSinceLastApply() const
{
    // On the steady clock, as the cooldown: a wall clock set back must not hold switches back.
    const std::int64_t last = lastApplySteady_.load();
    // Before the first apply the answer is the time since the reference date, which reads as long
    // ago and not as just now.
    if (last == kNever)
        return std::chrono::duration<double>(clock()->wallNow() - lastApplyTime()).count();
    const auto since = clock()->now() - platform::Clock::TimePoint(platform::Clock::Duration(last));
    return std::chrono::duration<double>(since).count();
}

// ---- Entry and coordinator -----------------------------------------------------------------

void ApplyWaiters::add(ApplyCompletion completion)
{
    // An empty completion is dropped here, so submit() can pass on whatever its caller gave.
    if (!completion)
        return;
    std::lock_guard lock(mutex_);
    // The outcome is checked and the completion stored under the same lock that finish() takes. A
    // completion therefore either joins the list before finish() empties it or sees the outcome
    // and is posted at once; it cannot be stranded in between.
    if (outcome_) {
        MainQueue::shared().post([completion = std::move(completion), outcome = *outcome_] { completion(outcome); });
        return;
    }
    completions_.push_back(std::move(completion));
}

// The first outcome stands and later calls do nothing, so a completion is not answered twice. The
// list is swapped out under the lock and posted after it is released. Completions run from the
// main queue, not inside this call.
void ApplyWaiters::finish(const ApplyOutcome& outcome)
{
    std::vector<ApplyCompletion> waiting;
    {
        std::lock_guard lock(mutex_);
        if (outcome_)
            return;
        outcome_ = outcome;
        waiting.swap(completions_);
    }
    for (auto& completion : waiting)
        MainQueue::shared().post([completion = std::move(completion), outcome] { completion(outcome); });
}

// Runs on the calling thread: when the request may start at once, this returns after it and the
// requests queued behind it have run.
bool DockApplyEngine::applyPreset(ApplyRequest request, std::uint64_t expectedRevision, bool force,
                                  ApplyCompletion completion)
{
    return submit(std::move(request), expectedRevision, force, std::move(completion), false);
}

// Differs from applyPreset() in handing the run to a pool thread, so the caller does not wait for
// the Dock.
bool DockApplyEngine::startApply(ApplyRequest request, std::uint64_t expectedRevision, bool force,
                                 ApplyCompletion completion)
{
    return submit(std::move(request), expectedRevision, force, std::move(completion), true);
}

// True means that the request was accepted, joined to another or queued, not that the Dock has
// changed; a request later stopped by the cooldown also gives true. False means it was refused,
// because of a quit or by the coordinator. The completion carries the real result, and each branch
// either finishes the waiters or leaves them to the run that will.
bool DockApplyEngine::submit(ApplyRequest request, std::uint64_t expectedRevision, bool force,
                             ApplyCompletion completion, bool onWorker)
{
    // The name is copied before the request is moved into the queued entry, and the waiters are
    // shared before that entry is moved into the coordinator. The branches below still need both.
    const std::string name = request.presetName;
    QueuedApply queued{std::move(request)};
    auto waiters = queued.waiters;
    // Held while this caller, or the worker it hands the run to, runs the queue; a request merged
    // into another's is that one's.
    const auto underWay = beginActivity();
    if (!underWay) {
        log().log("applyPreset REFUSED: '{}' — Tarnwick is quitting", name);
        waiters->add(std::move(completion));
        waiters->finish({ApplyResult::refused});
        return false;
    }
    auto submitted = coordinator_.submit(std::move(queued), expectedRevision, force);
    using Outcome = DockApplyCoordinator<QueuedApply>::Outcome;
    switch (submitted.outcome) {
    case Outcome::ignored:
        waiters->add(std::move(completion));
        waiters->finish({ApplyResult::refused});
        return false;
    case Outcome::coalesced:
        log().log("applyPreset COALESCED: duplicate request for '{}'", name);
        // The request it joined answers for both (at once when it has already finished).
        submitted.other->waiters->add(std::move(completion));
        return true;
    case Outcome::queued:
        log().log("applyPreset QUEUED: '{}' will run after the active Dock mutation", name);
        waiters->add(std::move(completion));
        // The newer request has pushed out one that was still waiting. That one will not run, so
        // its callers are answered here; otherwise their completions would never come.
        if (submitted.other)
            submitted.other->waiters->finish({ApplyResult::superseded});
        return true;
    // Whoever gets this outcome has to drain the queue: requests that arrive meanwhile are queued
    // in the expectation that this run will pick them up.
    case Outcome::runNow:
        waiters->add(std::move(completion));
        if (onWorker) {
            // The activity token goes with the run: a quit waits for it as for one run here.
            platform::ThreadPool::shared().post([this, underWay, first = std::move(*submitted.request)]() mutable {
                drainApplyQueue(std::move(first));
            });
            return true;
        }
        drainApplyQueue(std::move(*submitted.request));
        return true;
    }
    return true;
}

// Runs the given request and then whatever finishPass() hands over, until nothing is left. From
// the second pass on a request counts as a follow-up: if B is queued while A is being written, B
// starts well within A's cooldown and would be dropped without that mark.
void DockApplyEngine::drainApplyQueue(QueuedApply request)
{
    bool isFollowUp = false;
    std::optional<QueuedApply> next = std::move(request);
    while (next) {
        const ApplyOutcome outcome = performApply(next->request, isFollowUp);
        // The pass ends before its callers learn the outcome: a request they send in answer is a
        // new one (held by the cooldown), not a follow-up of this pass.
        auto finished = std::move(next->waiters);
        next = coordinator_.finishPass();
        finished->finish(outcome);
        isFollowUp = true;
    }
}

bool DockApplyEngine::applyPresetByName(const std::string& name, bool bypassCooldown)
{
    return submitByName(name, bypassCooldown, false);
}

bool DockApplyEngine::startApplyByName(const std::string& name, bool bypassCooldown)
{
    return submitByName(name, bypassCooldown, true);
}

// Looks the preset up by name and submits its contents without a completion. False means an
// unknown name or a refused request; how the run ended is seen only in the log, the console and
// the notices.
bool DockApplyEngine::submitByName(const std::string& name, bool bypassCooldown, bool onWorker)
{
    struct Found {
        bool exists = false;
        std::optional<platform::Uuid> id;
        std::vector<std::string> apps;
        std::vector<DockItemDescriptor> items;
    };
    // The lookup runs on the main queue and brings back plain values, so the preset object and its
    // stacks are not used outside that queue. An unknown name leaves exists false, which differs
    // from a preset that is found but has no apps.
    Found found = MainQueue::shared().runSync([&] {
        Found f;
        auto preset = presets().fetchPresetByName(name);
        if (!preset)
            return f;
        f.exists = true;
        f.id = preset->id();
        f.apps = presets().decodeApps(*preset);
        for (const auto& stack : preset->folderStacksArray())
            f.items.push_back(DockItemDescriptor::fromStoredItem(*stack));
        return f;
    });
    if (!found.exists) {
        // An unknown name would otherwise ask the writers for an empty Dock.
        console("❌ No preset named '" + name + "'; nothing was applied");
        log().error("applyPresetByName REFUSED: no preset named '{}'", name);
        return false;
    }
    console("Applying preset: " + name);
    console("Found " + std::to_string(found.apps.size()) + " apps");
    console("Found " + std::to_string(found.items.size()) + " dock items");
    // The preset found goes by id from here: its contents and its record stay one preset's even
    // when another takes the name meanwhile.
    return submit({std::move(found.apps), std::move(found.items), name, bypassCooldown, found.id}, 0, true, {},
                  onWorker);
}

// Works as the lookup by name does, but runs on the calling thread in each case. The id goes into
// the request, so resolvePreset() later finds this same preset even if it has been renamed.
bool DockApplyEngine::applyPresetByID(const platform::Uuid& id, bool bypassCooldown)
{
    std::optional<ApplyRequest> request = MainQueue::shared().runSync([&]() -> std::optional<ApplyRequest> {
        auto preset = presets().fetchPresetByID(id);
        if (!preset)
            return std::nullopt;
        ApplyRequest r;
        // A preset without a name goes on with an empty one; its id still identifies it.
        r.presetName = preset->name().value_or("");
        r.apps = presets().decodeApps(*preset);
        for (const auto& stack : preset->folderStacksArray())
            r.dockItems.push_back(DockItemDescriptor::fromStoredItem(*stack));
        r.bypassCooldown = bypassCooldown;
        r.presetId = id;
        return r;
    });
    if (!request) {
        console("❌ No preset with id " + id.string() + "; nothing was applied");
        log().error("applyPresetByID REFUSED: no preset with id {}", id.string());
        return false;
    }
    console("Applying preset: " + request->presetName);
    console("Found " + std::to_string(request->apps.size()) + " apps");
    console("Found " + std::to_string(request->dockItems.size()) + " dock items");
    return applyPreset(std::move(*request), 0, true);
}

// ---- One apply -------------------------------------------------------------------------------

AppliedPresetSnapshot DockApplyEngine::resolvePreset(const ApplyRequest& request)
{
    // Adds to the request what only the preset store knows: id, current name, Pelloray settings
    // and app actions. The apps and items stay those of the request and are not read again. All of
    // it is read in one visit to the main queue, so an edit made there cannot fall between two
    // reads.
    return MainQueue::shared().runSync([&] {
        AppliedPresetSnapshot snapshot;
        snapshot.name = request.presetName;
        snapshot.apps = request.apps;
        snapshot.items = request.dockItems;
        auto preset = request.presetId ? presets().fetchPresetByID(*request.presetId)
                                       : presets().fetchPresetByName(request.presetName);
        // A missing preset does not stop the apply: the request's apps and items are still
        // written. The snapshot then has no id, so the skip rule cannot match it, and no Pelloray
        // settings.
        if (!preset)
            return snapshot;
        snapshot.found = true;
        snapshot.id = preset->id();
        // Only a lookup by id can meet a changed name. If "Work" was renamed "Office" after the
        // request was made, the messages and the record say "Office".
        if (request.presetId)
            snapshot.name = preset->name().value_or(request.presetName);
        snapshot.pellorayOnly = preset->pellorayOnlyMode();
        if (auto json = preset->pellorayConfig())
            snapshot.pelloray = PellorayConfiguration::decode(*json);
        snapshot.appActions = preset->appActions();
        return snapshot;
    });
}

// Runs one request to its outcome on the current thread. The checks go from cheap to costly, and
// the cooldown and skip returns leave the last apply time alone, so a refused click does not
// lengthen the wait. Post-apply work starts only on the two paths that answer applied.
ApplyOutcome DockApplyEngine::performApply(const ApplyRequest& request, bool isFollowUp)
{
    const std::string& name = request.presetName;
    log().log("applyPreset '{}' apps={} items={} bypassCooldown={} thread={}", name, request.apps.size(),
              request.dockItems.size(), request.bypassCooldown,
              MainQueue::isMainThread() ? "main" : "background");

    // Cooldown, on the steady clock.
    if (const std::int64_t last = lastApplySteady_.load(); last != kNever) {
        const auto since = clock()->now() - platform::Clock::TimePoint(platform::Clock::Duration(last));
        const double elapsed = std::chrono::duration<double>(since).count();
        const double cooldown = DockManager::kApplyCooldownSeconds;
        // With a cooldown of 2 seconds and 0.5 elapsed, for example, the request is held and its
        // outcome carries the 1.5 seconds left, so the caller can show them. A follow-up pass or a
        // request that asks to bypass goes on.
        if (elapsed < cooldown) {
            if (!isFollowUp && !request.bypassCooldown) {
                const std::string remaining = oneDecimal(cooldown - elapsed);
                console(cooldownMessage(cooldown - elapsed));
                log().log("applyPreset SKIPPED: '{}' blocked by cooldown remaining={}s", name, remaining);
                return {ApplyResult::cooldown, cooldown - elapsed};
            }
            console("Bypassing apply cooldown for preset '" + name + "'");
            log().debug("applyPreset bypassing cooldown for '{}' elapsed={}s", name, oneDecimal(elapsed));
        }
    }

    // From here on the apply works on this one value of its preset.
    const AppliedPresetSnapshot preset = resolvePreset(request);

    // Skip-if-same.
    if (defaultsFlag(PresetApplyState::skipIfSamePresetKey)) {
        const auto lastID = applyState().lastAppliedID();
        // Both ids must be known. A preset that was not found or a record without an id is applied
        // in full, since names alone do not prove that it is the same preset.
        if (preset.id && lastID && *preset.id == *lastID) {
            bool skip = true;
            // The record can be out of date when the Dock was changed by other means, so the live
            // apps are compared too. Only the apps count here, not the other items. A Dock that
            // cannot be read leaves the skip in force, with a warning. A Pelloray-only preset
            // wrote nothing to the Dock, so there is nothing to compare.
            if (!preset.pellorayOnly) {
                auto live = dock().readCurrentDock();
                if (!live) {
                    console("Warning: could not verify dock state before skip. " + live.error().message());
                } else if (!PresetApplyState::appsMatch(live->apps, preset.apps)) {
                    console("Dock no longer matches preset '" + preset.name + "' — reapplying despite skip setting");
                    log().log("applyPreset: '{}' marked active but Dock contents differ (stale state) — reapplying "
                              "instead of skipping",
                              preset.name);
                    skip = false;
                }
            }
            if (skip) {
                // The companion docks are still brought in line although the Dock is left alone.
                // App actions and the switch context are not run for a skipped preset.
                applyPellorayIntegration(preset);
                console("Skipping preset apply - '" + preset.name
                        + "' is already the active preset (skip setting enabled)");
                log().log("applyPreset SKIPPED: '{}' already active (skipApplyIfSamePreset enabled) — Dock unchanged",
                          preset.name);
                return {ApplyResult::alreadyActive};
            }
        }
    }

    // The preset being left, taken before anything is recorded.
    auto presetBeingLeft = [&] {
        // A lambda, because the two paths need it at different moments: at once in Pelloray-only
        // mode, and inside the write lock otherwise. Read after the new preset is recorded, it
        // would name that preset as the one being left.
        const PresetApplyState state = applyState();
        return LastContextSwitchInfo{state.lastAppliedName(), state.lastAppliedID(), preset.name, preset.id};
    };

    // This path takes no write lock, since the Dock is not touched. It also leaves out the
    // auto-save and the closing of other apps.
    if (preset.pellorayOnly) {
        const LastContextSwitchInfo context = presetBeingLeft();
        console("[Tarnwick] Pelloray-only mode active for '" + preset.name + "' — skipping system dock changes");
        log().log("applyPreset: Pelloray-only mode for '{}' — skipping ALL system Dock changes by design", preset.name);
        recordAppliedPreset(preset);
        runPostApplyWork(preset, context);
        return {ApplyResult::applied};
    }

    // One Dock write at a time, whichever program writes: the preset being left and the Dock the
    // auto-save keeps are read once no other write can change them.
    DockWrite::Request writeRequest{{preset.id, preset.name}, applyState, dockWriteHooks(), DockWrite::kLockWait,
                                    platform::QuitDeadline::quitDescriptor()};
    // Collects the places the preset refers to: the apps, then the path and the URL of each item
    // where present. Two apps and one item that has both give four entries.
    writeRequest.places = preset.apps;
    for (const auto& item : preset.items) {
        if (item.path)
            writeRequest.places.push_back(*item.path);
        if (item.url)
            writeRequest.places.push_back(*item.url);
    }
    // Filled in by the locked step and read by later steps and after the run. The steps capture
    // these locals by reference, which holds because run() gives its outcome before this function
    // goes on.
    LastContextSwitchInfo context;
    std::optional<PendingDockAutoSave> pendingAutoSave;
    DockTransaction::Parameters steps;
    steps.interrupted = &DockApplyEngine::quitRequested;
    steps.recovered = [this](const DockWrite::Recovery& recovery) { reportRecovery(recovery); };
    steps.locked = [&] {
        context = presetBeingLeft();
        // The auto-save is prepared while the old Dock can still be read, but stored only in the
        // written step. A write that fails thus leaves the previous preset's contents as they
        // were.
        if (settings().autoSaveCurrentDockToLastPreset())
            pendingAutoSave =
                prepareAutoSave(context.previousPresetName, context.previousPresetId, preset.name, preset.id);
    };
    steps.finishingRestart = [&] {
        console("Quit requested while the Dock restarted for preset '" + preset.name + "'; finishing the restart");
    };
    steps.written = [&] {
        // Reached only when the preset is in the Dock's preferences. Links that had to be left out
        // are reported here and do not turn the apply into a failure. The cooldown starts from
        // this point, not from the time of the request.
        dockPreferencesUnsettled_ = false;
        if (auto leftOut = DockWriteFailure::takeLeftOut(); !leftOut.empty())
            reportLeftOut(preset.name, leftOut);
        if (pendingAutoSave)
            persistAutoSaveOnMain(*pendingAutoSave, preset.name);
        stampApplyTime();
    };
    // The preferences kept and the apply marked before the Dock is touched; a process killed midway
    // leaves the journal, which the next start puts back.
    const auto outcome = DockTransaction::run(std::move(writeRequest), dockWriter(preset), steps);
    // Both failures return before the notification below, so observers of a finished apply do not
    // hear of a preset that is not on the Dock.
    switch (outcome.result) {
    case DockTransaction::Outcome::Result::refused:
        reportRefusedWrite(preset.name, *outcome.refusal);
        return {ApplyResult::writeFailed};
    case DockTransaction::Outcome::Result::rolledBack:
        reportRolledBackWrite(preset, outcome.undo);
        log().error("applyPreset FAILED: '{}' — state and post-apply work were not updated", preset.name);
        return {ApplyResult::writeFailed};
    case DockTransaction::Outcome::Result::committed:
        break;
    }

    // Set anew by each committed write, so a later apply that is recorded clears the mark of an
    // earlier one that was not.
    lastApplyUnrecorded_ = !outcome.recorded;
    if (!outcome.recorded)
        reportUnrecordedApply(preset.name);
    // Posted for an unrecorded apply too, since the Dock does show the preset.
    platform::NotificationCenter::defaultCenter().post(DockManager::presetDidApplyNotification,
                                                       platform::UserInfo{{"presetName", preset.name}});
    if (defaultsFlag("closeOtherApps")) {
        // The preset being left decides whether apps are closed, and the new preset's apps are
        // passed as the ones to keep. The context taken under the write lock is used, because the
        // record may already name the new preset.
        if (shouldCloseOtherApps(context.previousPresetId))
            closeAppsNotInPreset(preset.apps);
        else
            console("Skipping app closure - leaving excluded preset: " + context.previousPresetName.value_or("unknown"));
    }
    runPostApplyWork(preset, context);
    return {ApplyResult::applied};
}

// Sends the transaction's backup, rollback and restart through dock(), so a replaced backend sees
// these as well as the writes. The hooks capture the engine and must not outlive it.
DockWrite::Hooks DockApplyEngine::dockWriteHooks() const
{
    DockWrite::Hooks hooks;
    hooks.exportPreferences = [this] { return dock().exportPreferences(); };
    hooks.restorePreferences = [this](const std::string& exported) { return dock().restorePreferences(exported); };
    hooks.restartDock = [this] { return dock().restartDock(); };
    return hooks;
}

bool DockApplyEngine::quitRequested()
{
    const int fd = platform::QuitDeadline::quitDescriptor();
    if (fd < 0)
        return false;
    pollfd ready{fd, POLLIN, 0};
    // A zero timeout makes this a glance that does not block. Nothing is read from the descriptor,
    // so a quit once signalled is still seen by the next call. An error from poll() gives a
    // negative value and counts as no quit.
    return ::poll(&ready, 1, 0) > 0;
}

// Handles a write that an earlier process left unfinished, with the same state and hooks as a live
// apply. Without a result from recover() nothing is reported.
void DockApplyEngine::recoverInterruptedWrite()
{
    if (auto recovery = DockWrite::recover(applyState, dockWriteHooks()))
        reportRecovery(*recovery);
}

// Shared by recoverInterruptedWrite() and by an apply that comes upon an unfinished write, so both
// tell the user the same.
void DockApplyEngine::reportRecovery(const DockWrite::Recovery& recovery)
{
    console(recovery.text());
    log().log("Dock write of '{}' found cut short: {}", recovery.owner.name, recovery.text());
    if (recovery.outcome == DockWrite::Recovery::Outcome::committed)
        return; // the Dock shows what the user chose: nothing to tell
    postNotice("tarnwick-apply-put-back-", "Tarnwick put the Dock back", recovery.text());
}

void DockApplyEngine::reportRefusedWrite(const std::string& name, const DockWrite::Refusal& refusal)
{
    console("applyPreset REFUSED: '" + name + "' — " + refusal.text());
    log().error("applyPreset REFUSED: '{}' — {}", name, refusal.text());
    // A cancelled write is noted in the console and the log only; the other reasons also get a
    // desktop notice.
    if (refusal.reason != DockWrite::Refusal::Reason::cancelled)
        postNotice("tarnwick-apply-refused-", "Couldn't apply '" + name + "'", refusal.text());
}

// The Dock shows the preset, but the record still names the one before: the user hears it, since
// the skip rule and the update shortcut go by the record (both refuse until an apply is recorded).
void DockApplyEngine::reportUnrecordedApply(const std::string& name)
{
    const std::string text = "The Dock shows '" + name + "', but it could not be recorded as applied: "
                           + applyState().defaults.file().string() + " could not be written.";
    console("applyPreset UNRECORDED: " + text);
    log().error("applyPreset UNRECORDED: {}", text);
    postNotice("tarnwick-apply-unrecorded-", "Applied '" + name + "' without recording it", text);
}

// The console is not where the user looks: a failed write is told on screen, by the desktop's
// notice and, through the notification, by the main window's toast.
void DockApplyEngine::reportFailedWrite(const std::string& name, const std::optional<std::string>& item)
{
    platform::UserInfo info{{"presetName", name}};
    // The key is present only when the failing item is known, so a receiver has to allow for its
    // absence.
    if (item)
        info.set("item", *item);
    platform::NotificationCenter::defaultCenter().post(DockWriteFailure::notification, info);

    postNotice("tarnwick-apply-failed-", "Couldn't apply '" + name + "'", DockWriteFailure::text(name, item));
}

// Told as a failure is: the desktop's notice and, through the notification, the main window's
// toast.
void DockApplyEngine::reportLeftOut(const std::string& name, const std::vector<std::string>& items)
{
    // One text serves both the notification and the desktop notice, so the two cannot differ.
    const std::string text = DockWriteFailure::leftOutText(name, items);
    platform::NotificationCenter::defaultCenter().post(DockWriteFailure::leftOutNotification,
                                                       platform::UserInfo{{"presetName", name}, {"text", text}});

    postNotice("tarnwick-apply-left-out-", "Applied '" + name + "' without some links", text);
}

// A fresh UUID gives each notice its own identifier, while the prefix still tells its kind. If the
// notice cannot be shown, the error goes to the console and there is no second attempt.
void DockApplyEngine::postNotice(const std::string& identifierPrefix, const std::string& title, const std::string& body)
{
    platform::UserNotificationRequest request;
    request.identifier = identifierPrefix + platform::Uuid::generate().string();
    request.content.title = title;
    request.content.body = body;
    request.content.defaultSound = true;
    auto& notices = environment_.notices ? *environment_.notices : platform::UserNotificationCenter::current();
    notices.add(std::move(request), [](std::optional<std::string> error) {
        if (error)
            console("Error showing notification: " + *error);
    });
}

// ---- After the Dock was written ------------------------------------------------------------

void DockApplyEngine::stampApplyTime()
{
    // Two clocks are kept for two uses: the wall time is for reading as a date, the steady time
    // for measuring. If the wall clock is set back an hour, the cooldown still ends when it
    // should.
    lastApplyWall_.store(clock()->wallNow().time_since_epoch().count());
    lastApplySteady_.store(clock()->now().time_since_epoch().count());
}

// Used where no transaction runs and keeps the record. The state is stored before the notification
// goes out, so an observer that reads the record finds the new preset.
void DockApplyEngine::recordAppliedPreset(const AppliedPresetSnapshot& preset)
{
    stampApplyTime();
    applyState().recordSuccessfulApply(preset.id, preset.name);
    platform::NotificationCenter::defaultCenter().post(DockManager::presetDidApplyNotification,
                                                       platform::UserInfo{{"presetName", preset.name}});
}

// Starts the app actions in the background, then does the Pelloray step and the relocation request
// without waiting for them. The context has to be passed in: by now the record names the new
// preset, not the one left.
void DockApplyEngine::runPostApplyWork(const AppliedPresetSnapshot& preset, const LastContextSwitchInfo& context)
{
    logAppActions(preset);
    // The run holds one pool thread while it lasts; the run itself works on other pool threads.
    std::shared_ptr<AppActionRunner> actions = environment_.actions;
    // A runner given in the environment wins. Otherwise, with a preset store given, a runner is
    // built over that same store, so actions are not looked up in the shared one. The shared
    // runner is used when neither is given.
    if (!actions && environment_.presets) {
        PresetActionRunnerEnvironment over;
        over.presets = environment_.presets;
        actions = std::make_shared<PresetActionRunner>(over);
    } else if (!actions) {
        actions = PresetActionRunner::shared();
    }
    // The job takes copies of the name, id and apps, because the snapshot ends with the apply
    // while the job may still be waiting behind an earlier one. Its token is taken with true: a
    // quit may have closed the engine meanwhile, yet this belongs to an apply already counted.
    actionRuns_->post([actions, name = preset.name, id = preset.id, apps = preset.apps, context,
                       underWay = beginActivity(true)]() mutable {
        actions->executeActionsForPreset(name, apps, id);
        // The context request is posted once the action call has returned, so its observers act
        // after that call. The token is released only after this post.
        MainQueue::shared().post([context] { postPresetSwitchContextRequest(context); });
        underWay.reset();
    });
    applyPellorayIntegration(preset);
    auto lockDock = environment_.lockDock ? environment_.lockDock : LockDockControl::sharedMonitor();
    lockDock->scheduleAutoRelocateIfNeeded("Preset switch");
}

void DockApplyEngine::logAppActions(const AppliedPresetSnapshot& preset)
{
    console("\n--- APP ACTION LOGGING ---");
    console("Preset: " + preset.name);
    console("Checking actions for " + std::to_string(preset.apps.size()) + " apps:");
    // Without the stored preset its actions are unknown, which is a different message from a
    // preset that has none.
    if (preset.found)
        DockPresetManager::logActions(preset.appActions, preset.apps);
    else
        console("❌ Could not find preset '" + preset.name + "' for action logging");
    console("--- END ACTION LOGGING ---\n");
}

void DockApplyEngine::postPresetSwitchContextRequest(const LastContextSwitchInfo& context)
{
    // The new preset's name is present in each request, while the other keys are set only when
    // known. On a first apply, with nothing recorded before, both previous-preset keys are
    // missing.
    platform::UserInfo info;
    info.set(LastContextNotificationKeys::newPresetName, context.newPresetName);
    if (context.newPresetId)
        info.set(LastContextNotificationKeys::newPresetID, *context.newPresetId);
    if (context.previousPresetName)
        info.set(LastContextNotificationKeys::previousPresetName, *context.previousPresetName);
    if (context.previousPresetId)
        info.set(LastContextNotificationKeys::previousPresetID, *context.previousPresetId);
    platform::NotificationCenter::defaultCenter().post(NotificationNames::tarnwickPresetSwitchContextRequested,
                                                       std::move(info));
}

// Answers none for a missing preset, for a preset without settings and for settings that do not
// decode. Only the first prints a line of its own here; sendPelloray() reports the lack of a
// configuration.
std::optional<PellorayConfiguration> DockApplyEngine::pellorayConfigurationForPreset(const std::string& presetName)
{
    auto preset = presets().fetchPresetByName(presetName);
    if (!preset) {
        console("[Tarnwick] ⚠️ Cannot find preset '" + presetName + "' for Pelloray integration");
        return std::nullopt;
    }
    auto json = preset->pellorayConfig();
    return json ? PellorayConfiguration::decode(*json) : std::nullopt;
}

namespace {

bool pellorayIntegrationEnabled(AppSettings& settings)
{
    // Either setting is enough to turn the step on.
    if (settings.integrateWithPelloray() || settings.pellorayWyrloEnabled())
        return true;
    console("[Tarnwick] Pelloray integration disabled, skipping");
    return false;
}

void reportMissingPellorayPreset(const std::string& presetName)
{
    console("[Tarnwick] ⚠️ Cannot find preset '" + presetName + "' for Pelloray integration");
}

} // namespace

// For callers that have only a name. The preset is read on the main thread or through the main
// queue, but the commands are sent from the calling thread.
void DockApplyEngine::applyPellorayIntegration(const std::string& presetName)
{
    if (!pellorayIntegrationEnabled(settings()))
        return;
    if (MainQueue::isMainThread()) {
        // On the main thread a missing preset ends the step with its own line.
        auto preset = presets().fetchPresetByName(presetName);
        if (!preset) {
            reportMissingPellorayPreset(presetName);
            return;
        }
        auto json = preset->pellorayConfig();
        sendPelloray(presetName, json ? PellorayConfiguration::decode(*json) : std::nullopt);
        return;
    }
    // Elsewhere the lookup answers none for a missing preset, which then has no configuration.
    auto configuration = MainQueue::shared().runSync([&] { return pellorayConfigurationForPreset(presetName); });
    sendPelloray(presetName, configuration);
}

// Uses what resolvePreset() already read, so this overload needs no visit to the main queue and
// shows the same preset as the rest of the apply.
void DockApplyEngine::applyPellorayIntegration(const AppliedPresetSnapshot& preset)
{
    if (!pellorayIntegrationEnabled(settings()))
        return;
    if (!preset.found) {
        reportMissingPellorayPreset(preset.name);
        // Off the main thread the step goes on to sendPelloray(), which adds its line about the
        // missing configuration and stops, as the overload by name does. Nothing is sent in either
        // case.
        if (MainQueue::isMainThread())
            return;
    }
    sendPelloray(preset.name, preset.pelloray);
}

void DockApplyEngine::sendPelloray(const std::string& presetName,
                                   const std::optional<PellorayConfiguration>& configuration)
{
    if (!configuration) {
        console("[Tarnwick] No Pelloray configuration for preset '" + presetName + "'");
        return;
    }
    console("[Tarnwick] 📡 Applying Pelloray integration for preset '" + presetName + "'");
    console("[Tarnwick] - Showing " + std::to_string(configuration->visibleDockIds.size()) + " dock(s)");
    console("[Tarnwick] - Hiding " + std::to_string(configuration->hiddenDockIds.size()) + " dock(s)");
    // Without an integration nothing goes to the companion application, so nothing is claimed.
    if (!environment_.pelloray)
        return;
    // The source text names the origin of the change: for a preset called Work it is
    // "preset:Work".
    environment_.pelloray->apply(*configuration, "preset:" + presetName);
    console("[Tarnwick] ✅ Pelloray integration commands sent");
}

// Sends the companion docks' settings of the recorded preset again without touching the Dock, the
// record or the cooldown. With nothing recorded it does nothing.
void DockApplyEngine::reapplyPellorayForLastAppliedPreset()
{
    const PresetApplyState state = applyState();
    const auto name = state.lastAppliedName();
    const auto id = state.lastAppliedID();
    if (!id) {
        // A record without an id (an older one) has only its name to go by.
        if (name)
            applyPellorayIntegration(*name);
        return;
    }
    // The recorded id is the preset on the Dock; another of the same name has other docks.
    ApplyRequest request;
    // The request carries only a name and an id, and its empty app list does no harm because the
    // Pelloray step does not read it. The name matters if the preset has since been deleted: the
    // message about the missing preset then uses it.
    request.presetName = name.value_or("");
    request.presetId = id;
    applyPellorayIntegration(resolvePreset(request));
}

} // namespace tarnwick
