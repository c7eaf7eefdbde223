/*
 * Runs one start-up apply as a chain of short main-queue turns instead of a blocking wait.
 * startRun() takes the selection and a deadline and posts pass(), which resolves the preset and
 * then applies it, gives up with a message, or pauses and calls itself again with the same
 * selection, revision and deadline. pass() and its callbacks end a run through finish(). Queued
 * callbacks hold alive_ weakly, so they do nothing once the coordinator is destroyed.
 */
#include "app/shell/StartupPresetCoordinator.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/appsettings/AppSettings.h"
#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "core/pelloray/PresetPellorayConfiguration.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

StartupPresetCoordinator& StartupPresetCoordinator::shared()
{
    // Kept for the whole run: its queued work may still run at exit.
    static auto* coordinator = new StartupPresetCoordinator();
    return *coordinator;
}

StartupPresetCoordinator::StartupPresetCoordinator(Collaborators collaborators, platform::MainQueue* queue)
    : c_(std::move(collaborators)), mainQueue_(queue), alive_(std::make_shared<StartupPresetCoordinator*>(this))
{
    if (!c_.selection)
        c_.selection = [] { return AppSettings::shared().startupPresetID(); };
    if (!c_.resolve)
        c_.resolve = &StartupPresetCoordinator::resolvePreset;
    if (!c_.integrationReady)
        c_.integrationReady = [] {
            auto integration = TarnwickIntegration::shared();
            integration->loadAvailableDocks();
            return integration->isReadyForStartup();
        };
    if (!c_.revision)
        c_.revision = [] { return DockManager::currentApplyRevision(); };
    if (!c_.apply)
        c_.apply = &StartupPresetCoordinator::applyPreset;
    if (!c_.pause) {
        // The token is captured besides `this` because the delayed callback may run after the
        // coordinator is destroyed; `resume` is then dropped. A task cancelled during the wait
        // still resumes, with false, so that pass() can finish it.
        std::weak_ptr<StartupPresetCoordinator*> weak = alive_;
        c_.pause = [this, weak](std::shared_ptr<Task> task, std::function<void(bool)> resume) {
            mainQueue().postAfter(kPauseInterval, [weak, task, resume = std::move(resume)] {
                if (weak.lock())
                    resume(!task->cancelled);
            });
        };
    }
    // Reads the queue's own clock, so a coordinator given its own queue also takes its deadline
    // from there.
    if (!c_.now)
        c_.now = [this] { return mainQueue().clock()->now(); };
}

StartupPresetCoordinator::~StartupPresetCoordinator()
{
    if (task_)
        task_->cancelled = true;
}

platform::MainQueue& StartupPresetCoordinator::mainQueue() const
{
    return mainQueue_ ? *mainQueue_ : platform::MainQueue::shared();
}

std::shared_ptr<StartupPresetCoordinator::Task> StartupPresetCoordinator::startRun()
{
    if (didStart_)
        return task_;
    // Set before the checks, so a start that finds no selection or an earlier apply also uses up
    // the single run; later calls then return the null task_.
    didStart_ = true;
    std::string selection = c_.selection();
    if (selection.empty())
        return nullptr;
    // Only revision 0, with no apply accepted yet, lets the run begin; pass() gets the same 0 as
    // the revision it must still find.
    if (c_.revision() != 0)
        return nullptr;
    isPending_ = true;
    task_ = std::make_shared<Task>();
    std::weak_ptr<StartupPresetCoordinator*> weak = alive_;
    const auto deadline =
        c_.now() + std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(timeout));
    mainQueue().post([weak, task = task_, selection, deadline] {
        if (auto self = weak.lock())
            (*self)->pass(task, selection, 0, deadline);
    });
    return task_;
}

// Clears the pending state at once, while the run sees the cancelled flag at its next check. An
// apply already handed over is not recalled, and its completion still calls finish().
void StartupPresetCoordinator::stop()
{
    if (task_)
        task_->cancelled = true;
    isPending_ = false;
}

bool StartupPresetCoordinator::stillWanted(const std::shared_ptr<Task>& task, const std::string& selection,
                                           std::uint64_t revision) const
{
    return !task->cancelled && c_.selection() == selection && c_.revision() == revision;
}

void StartupPresetCoordinator::pass(std::shared_ptr<Task> task, std::string selection, std::uint64_t revision,
                                    platform::Clock::TimePoint deadline)
{
    if (!stillWanted(task, selection, revision))
        return finish(task);
    auto id = platform::Uuid::parse(selection);
    std::optional<Preset> preset = id ? c_.resolve(*id) : std::nullopt;
    if (!preset) {
        setMessage(kUnavailableMessage);
        return finish(task);
    }
    const bool ready = !preset->requiresPelloray || c_.integrationReady();
    std::weak_ptr<StartupPresetCoordinator*> weak = alive_;
    if (ready) {
        // Checked again because the resolve and readiness calls ran since the first check, and the
        // run may have been cancelled or overtaken meanwhile.
        if (!stillWanted(task, selection, revision))
            return finish(task);
        c_.apply(*id, revision, [weak, task, revision](bool applied) {
            auto self = weak.lock();
            if (!self)
                return;
            StartupPresetCoordinator& me = **self;
            // A refusal with the revision unchanged is a real failure. If it went from 0 to 1,
            // another apply overtook this one and no message is shown.
            if (!applied && me.c_.revision() == revision)
                me.setMessage(kApplyFailedMessage);
            me.finish(task);
        });
        return;
    }
    // Tested after readiness, so an integration found ready on the last look still leads to an
    // apply, even past the deadline.
    if (c_.now() >= deadline) {
        setMessage(kPellorayNotReadyMessage);
        return finish(task);
    }
    c_.pause(task, [weak, task, selection, revision, deadline](bool slept) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!slept)
            return (*self)->finish(task);
        (*self)->pass(task, selection, revision, deadline);
    });
}

void StartupPresetCoordinator::finish(const std::shared_ptr<Task>& task)
{
    task->finished = true;
    if (task == task_)
        isPending_ = false;
}

void StartupPresetCoordinator::setMessage(std::string text)
{
    message_ = text;
    changes_.post(kMessageChangedNotification);
    logger_.notice("{}", text);
}

std::optional<StartupPresetCoordinator::Preset> StartupPresetCoordinator::resolvePreset(const platform::Uuid& id)
{
    auto preset = DockPresetManager::shared().fetchPresetByID(id);
    if (!preset || !preset->name())
        return std::nullopt;
    AppSettings& settings = AppSettings::shared();
    const bool integrationOn = settings.integrateWithPelloray() || settings.pellorayWyrloEnabled();
    // With both integration settings off the preset needs no wait, even if it carries a Pelloray
    // configuration.
    const bool usesPelloray = pellorayConfiguration(*preset).has_value() || preset->pellorayOnlyMode();
    return Preset{id, *preset->name(), integrationOn && usesPelloray};
}

void StartupPresetCoordinator::applyPreset(const platform::Uuid& id, std::uint64_t revision,
                                           std::function<void(bool)> completion)
{
    auto preset = DockPresetManager::shared().fetchPresetByID(id);
    auto name = preset ? preset->name() : std::nullopt;
    auto text = preset ? preset->apps() : std::nullopt;
    // Parsing without exceptions turns malformed text into a discarded value, which is no array
    // and so fails like missing text.
    auto json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    std::vector<std::string> apps;
    bool decoded = name && json.is_array();
    for (const auto& entry : decoded ? json : nlohmann::json::array()) {
        // One entry that is no string rejects the whole list: ["a", 3] applies nothing, while []
        // passes as an empty list.
        if (!entry.is_string()) {
            decoded = false;
            break;
        }
        apps.push_back(entry.get<std::string>());
    }
    if (!decoded)
        return completion(false);
    // Built before the hop, so the pool thread gets finished descriptors and not the preset's
    // stack objects.
    std::vector<DockItemDescriptor> descriptors;
    for (const auto& stack : preset->folderStacksArray())
        descriptors.push_back(DockManager::makeDockItemDescriptor(*stack));
    platform::ThreadPool::shared().post([apps = std::move(apps), descriptors = std::move(descriptors), name = *name, id,
                                         revision, completion = std::move(completion)] {
        const bool accepted = DockManager::applyPreset(apps, descriptors, name, true, revision, false, id);
        platform::MainQueue::shared().post([completion, accepted] { completion(accepted); });
    });
}

} // namespace tarnwick
