/*
 * Runs the Last Context popup: a preset switch arrives as a notification, and the manager decides
 * between a prompt for the preset being left, the note of the one being entered, both in turn, or
 * closing the popup. Showing a popup sets its kind and target, fills the shared view model, then
 * presents a panel and perhaps a countdown. The panel's callbacks and the countdown lead back into
 * saving and closing. Edits must be written before the popup is refilled or closed, because
 * refilling replaces the text and closing forgets which preset it belongs to.
 */
#include "app/lastcontext/LastContextWindowManager.h"

#include "app/presets/DockPresetManager.h"
#include "app/appsettings/AppSettings.h"
#include "core/model/DockPreset.h"
#include "core/model/PresetSwitchContext.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarnwick {

namespace {

// Returned by reference so that setSharedPresenter can replace the pointer in place.
std::shared_ptr<LastContextPresenter>& sharedPresenter()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<std::shared_ptr<LastContextPresenter>> presenter;
    return *presenter;
}

// An exception while reading the preference counts as motion allowed.
bool universalAccessReduceMotion()
{
    try {
        platform::UserDefaults access("com.apple.universalaccess");
        access.synchronize();
        return access.boolForKey("reduceMotion");
    } catch (const std::exception&) {
        return false;
    }
}

std::string saveFailureLine(const std::string& error) { return "Could not save the note: " + error; }

} // namespace

// Non-finite settings are replaced before the minimum is applied, because infinity would pass
// through max unchanged and the countdown would not end.
double lastContextAutoCloseDuration(double setting)
{
    if (!std::isfinite(setting))
        setting = LastContextWindowManager::kDefaultAutoCloseSeconds;
    return std::max(LastContextWindowManager::kMinimumAutoCloseSeconds, setting);
}

LastContextWindowManager& LastContextWindowManager::shared()
{
    // The environment is built once, on the first call, from the presenter set by then, so
    // setSharedPresenter has to run before anything calls shared().
    static platform::NoDestructor<LastContextWindowManager> instance(Environment{sharedPresenter()});
    return *instance;
}

void LastContextWindowManager::setSharedPresenter(std::shared_ptr<LastContextPresenter> presenter)
{
    sharedPresenter() = std::move(presenter);
}

LastContextWindowManager::LastContextWindowManager(Environment environment) : environment_(std::move(environment)) {}

LastContextWindowManager::~LastContextWindowManager()
{
    // Observing stops first so that no new switch comes in, then the timer. The panel goes before
    // the members are destroyed because it was made with a reference to viewModel_.
    observer_.reset();
    autoCloseTimer_.reset();
    panel_.reset();
}

// An environment hook takes precedence over the shared object, and is asked again on each call.
AppSettings& LastContextWindowManager::settings() const
{
    return environment_.settings ? environment_.settings() : AppSettings::shared();
}

DockPresetManager& LastContextWindowManager::presets() const
{
    return environment_.presets ? environment_.presets() : DockPresetManager::shared();
}

bool LastContextWindowManager::reduceMotion() const
{
    return environment_.reduceMotion ? environment_.reduceMotion() : universalAccessReduceMotion();
}

std::shared_ptr<platform::Clock> LastContextWindowManager::clock() const
{
    return environment_.clock ? environment_.clock : platform::Clock::shared();
}

// Wraps a callback so that it does nothing once lifetime_ is gone. Panels and timers may hold the
// result longer than the manager lives, and the raw this inside f is used only after that check.
template<class F>
std::function<void()> LastContextWindowManager::weakly(F f)
{
    return [alive = std::weak_ptr<int>(lifetime_), f = std::move(f)] {
        if (alive.lock())
            f();
    };
}

LastContextCallbacks LastContextWindowManager::callbacks()
{
    // Filled by position, so the order must stay that of LastContextCallbacks: close, save, pause,
    // resume.
    return LastContextCallbacks{
        weakly([this] { closeAndShowPendingIncoming(); }),
        weakly([this] { saveLastContext(); }),
        weakly([this] { pauseAutoClose(); }),
        weakly([this] { resumeAutoClose(); }),
    };
}

// ---- Observing ---------------------------------------------------------------------------------

void LastContextWindowManager::startObserving()
{
    // A second call registers nothing, so one switch is not handled twice.
    if (observer_)
        return;
    auto& center = environment_.center ? *environment_.center : platform::NotificationCenter::defaultCenter();
    observer_ = center.addObserver(
        NotificationNames::tarnwickPresetSwitchContextRequested,
        [this, alive = std::weak_ptr<int>(lifetime_)](const platform::Notification& n) {
            // On the main thread the switch is handled before the post returns. From other threads
            // it is queued, since the view model may be used on the main thread only; the queued
            // step holds its own copy of the notification and checks lifetime_ when it runs.
            if (platform::MainQueue::isMainThread()) {
                if (alive.lock())
                    handlePresetSwitchContext(n);
                return;
            }
            platform::MainQueue::shared().post([this, alive, n] {
                if (alive.lock())
                    handlePresetSwitchContext(n);
            });
        });
}

void LastContextWindowManager::handlePresetSwitchContext(const platform::Notification& notification)
{
    const auto& info = notification.userInfo;
    auto uuid = [&](const std::string& key) -> std::optional<platform::Uuid> {
        if (const auto* v = info.get<platform::Uuid>(key))
            return *v;
        return std::nullopt;
    };
    // Absent IDs and previous name are passed on as nullopt, while an absent new name becomes
    // "Preset".
    handlePresetSwitch(uuid(LastContextNotificationKeys::previousPresetID),
                       info.string(LastContextNotificationKeys::previousPresetName),
                       uuid(LastContextNotificationKeys::newPresetID),
                       info.string(LastContextNotificationKeys::newPresetName).value_or("Preset"));
}

// ---- Deciding ----------------------------------------------------------------------------------

void LastContextWindowManager::handlePresetSwitch(const std::optional<platform::Uuid>& previousPresetID,
                                                  const std::optional<std::string>& previousPresetName,
                                                  const std::optional<platform::Uuid>& newPresetID,
                                                  const std::string& newPresetName)
{
    // Comes first, even when the feature is off, because every path below either refills the view
    // model or clears the target preset, and the open popup's edits could then no longer be saved.
    keepUnsavedEdits();
    AppSettings& s = settings();
    if (!s.lastContextEnabled()) {
        closePopup();
        return;
    }
    // A note still waiting from an earlier switch belongs to a preset that is no longer the one
    // being entered.
    pendingIncomingContext_.reset();

    auto find = [this](const std::optional<platform::Uuid>& id,
                       const std::optional<std::string>& name) -> std::shared_ptr<DockPreset> {
        // The ID decides when there is one: if it finds no preset, the name is not tried.
        if (id)
            return presets().fetchPresetByID(*id);
        if (name)
            return presets().fetchPresetByName(*name);
        return nullptr;
    };
    auto outgoing = find(previousPresetID, previousPresetName);
    auto incoming = find(newPresetID, newPresetName);

    // Without a found outgoing preset there is nowhere to store a note, so no prompt is made.
    const bool prompt = s.lastContextPromptOnSwitch() && outgoing;
    // Tested on the joined text, so a note made only of whitespace counts as none.
    const bool hasNote = incoming && !joinedLastContextNote(incoming->lastContextStatus(),
                                                            incoming->lastContextNextSteps()).empty();
    const bool show = s.lastContextShowIncomingContext() && hasNote;
    if (!prompt && !show) {
        closePopup();
        return;
    }

    IncomingContextPayload payload;
    // The stored name wins over the one in the notification, which serves when the preset is not
    // found or has no name.
    payload.presetName = incoming && incoming->name() ? *incoming->name() : newPresetName;
    if (incoming) {
        payload.status = incoming->lastContextStatus();
        payload.nextSteps = incoming->lastContextNextSteps();
        payload.updatedAt = incoming->lastContextUpdatedAt();
    }
    if (prompt) {
        // When both apply, the prompt comes first and the note waits here: going from A to B asks
        // about A, and closing that prompt shows B's note. It is set before showOutgoingPrompt,
        // which leaves it alone.
        pendingIncomingContext_ = show ? std::optional(payload) : std::nullopt;
        showOutgoingPrompt(*outgoing, payload.presetName);
    } else {
        showIncomingContext(payload);
    }
}

// ---- Filling and showing -----------------------------------------------------------------------

void LastContextWindowManager::fill(LastContextViewModel::PresentationMode mode,
                                    std::optional<std::string> outgoingName, std::string incomingName,
                                    std::optional<std::string> status, std::optional<std::string> nextSteps,
                                    std::optional<platform::Date> updatedAt, bool showPrompt, bool showIncoming,
                                    bool autoClose, bool autoFocus, const std::string& text)
{
    auto& vm = viewModel_;
    vm.setPresentationMode(mode);
    vm.setOutgoingPresetName(std::move(outgoingName));
    vm.setIncomingPresetName(std::move(incomingName));
    vm.setIncomingStatus(std::move(status));
    vm.setIncomingNextSteps(std::move(nextSteps));
    vm.setIncomingUpdatedAt(updatedAt);
    vm.setShouldShowOutgoingPrompt(showPrompt);
    vm.setShouldShowIncomingContext(showIncoming);
    vm.setAutoCloseEnabled(autoClose);
    vm.setShouldAutoFocusStatus(autoFocus);
    vm.setSaveError({});
    vm.setContextText(text);
    // The baseline equals the loaded text, so hasUnsavedEdits() stays false until the user changes
    // something. Setting only one of the two would make a fresh popup look edited.
    vm.initialContextText = text;
}

void LastContextWindowManager::showOutgoingPrompt(DockPreset& outgoing, const std::string& incomingPresetName)
{
    AppSettings& s = settings();
    outgoingPresetObjectID_ = outgoing.objectID();
    currentPopupKind_ = PopupKind::outgoingPrompt;
    fill(LastContextViewModel::PresentationMode::switchingOutgoing, outgoing.name(), incomingPresetName, std::nullopt,
         std::nullopt, std::nullopt, true, false, s.lastContextAutoCloseEnabled(), s.lastContextAutoFocusStatus(),
         joinedLastContextNote(outgoing.lastContextStatus(), outgoing.lastContextNextSteps()));
    // Must be set before present(), which copies it into the remaining time.
    autoCloseDuration_ = lastContextAutoCloseDuration(s.lastContextAutoCloseSeconds());
    present(true, true);
}

void LastContextWindowManager::showIncomingContext(const IncomingContextPayload& payload)
{
    AppSettings& s = settings();
    // This display has nothing to save; with no target, writeNote returns without writing.
    outgoingPresetObjectID_.reset();
    currentPopupKind_ = PopupKind::incomingDisplay;
    // The payload has to be a separate copy, as it is for both callers. A reference into
    // pendingIncomingContext_ would be left dangling here.
    pendingIncomingContext_.reset();
    fill(LastContextViewModel::PresentationMode::incomingDisplay, std::nullopt, payload.presetName, payload.status,
         payload.nextSteps, payload.updatedAt, false, true, s.lastContextAutoCloseEnabled(), false, {});
    autoCloseDuration_ = lastContextAutoCloseDuration(s.lastContextAutoCloseSeconds());
    present(false, true);
}

void LastContextWindowManager::presentEditor(DockPreset& preset)
{
    if (!settings().lastContextEnabled())
        return;
    // Has to run before the next line replaces the target, or the old popup's text would be
    // written to this preset.
    keepUnsavedEdits();
    outgoingPresetObjectID_ = preset.objectID();
    currentPopupKind_ = PopupKind::editing;
    pendingIncomingContext_.reset();
    // Auto-close is off for the editor, which also makes pauseAutoClose and resumeAutoClose do
    // nothing.
    fill(LastContextViewModel::PresentationMode::editing, preset.name(), preset.name().value_or("Preset"),
         preset.lastContextStatus(), preset.lastContextNextSteps(), preset.lastContextUpdatedAt(), true, false, false,
         true, joinedLastContextNote(preset.lastContextStatus(), preset.lastContextNextSteps()));
    present(true, false);
}

void LastContextWindowManager::present(bool allowsKey, bool countDown)
{
    // This also stops the previous popup's timer, which matters for the editor as it starts none
    // of its own. The panel is then made and placed before it is shown, and the countdown starts
    // last.
    resetAutoCloseState();
    preparePanel(allowsKey);
    positionPanel();
    showPanel(allowsKey);
    if (countDown)
        startAutoCloseTimer();
}

// ---- Closing and saving ------------------------------------------------------------------------

void LastContextWindowManager::closePopup(std::function<void()> completion)
{
    // All state is cleared before the panel hides, because the completion may open the next popup
    // and set these same fields. Clearing them afterwards would wipe out that popup's state.
    autoCloseTimer_.reset();
    autoCloseStartDate_.reset();
    outgoingPresetObjectID_.reset();
    pendingIncomingContext_.reset();
    currentPopupKind_.reset();
    hidePanel(std::move(completion));
}

void LastContextWindowManager::closeAndShowPendingIncoming()
{
    // Copied out before closePopup clears it, then carried by value until the panel has been
    // hidden. Only a prompt has a note waiting behind it.
    std::optional<IncomingContextPayload> pending;
    if (currentPopupKind_ == PopupKind::outgoingPrompt)
        pending = pendingIncomingContext_;
    closePopup([this, alive = std::weak_ptr<int>(lifetime_), pending] {
        if (pending && alive.lock())
            showIncomingContext(*pending);
    });
}

// Stores the text in the target preset and returns an error line only when the save itself fails.
// With no target, or one that can't be fetched as a DockPreset, nothing is written and the result
// is nullopt, which callers take as leave to go on.
std::optional<std::string> LastContextWindowManager::writeNote(const std::string& text)
{
    if (!outgoingPresetObjectID_)
        return std::nullopt;
    auto& context = presets().context();
    auto found = context.existingObject(*outgoingPresetObjectID_);
    if (!found)
        return std::nullopt;
    auto preset = std::dynamic_pointer_cast<DockPreset>(*found);
    if (!preset)
        return std::nullopt;

    const auto oldStatus = preset->lastContextStatus();
    const auto oldNextSteps = preset->lastContextNextSteps();
    const auto oldUpdatedAt = preset->lastContextUpdatedAt();
    const std::string note = platform::trimmed(text);
    if (!note.empty()) {
        // The whole text goes into the status. The editor loaded both parts joined, so next steps
        // must be cleared or they would appear twice: "A" and "B" load as one text and are stored
        // as one status.
        preset->setLastContextStatus(note);
        preset->setLastContextNextSteps(std::nullopt);
        // Wall time, since this date is stored with the note; the countdown uses now() instead.
        preset->setLastContextUpdatedAt(clock()->wallNow());
    } else {
        // Blank text removes the note together with its date.
        preset->setLastContextStatus(std::nullopt);
        preset->setLastContextNextSteps(std::nullopt);
        preset->setLastContextUpdatedAt(std::nullopt);
    }
    auto* owner = preset->managedObjectContext();
    if (!owner)
        return std::nullopt;
    auto saved = owner->save();
    if (saved)
        return std::nullopt;
    // Put the fields back, so the failed change does not ride along with a later save.
    preset->setLastContextStatus(oldStatus);
    preset->setLastContextNextSteps(oldNextSteps);
    preset->setLastContextUpdatedAt(oldUpdatedAt);
    const std::string line = saveFailureLine(saved.error().localizedDescription);
    platform::console("❌ " + line);
    return line;
}

void LastContextWindowManager::saveLastContext()
{
    // On failure the popup stays open with the text intact and shows the error, so the user can
    // try again.
    if (auto failure = writeNote(viewModel_.contextText())) {
        viewModel_.setSaveError(*failure);
        return;
    }
    closeAndShowPendingIncoming();
}

void LastContextWindowManager::keepUnsavedEdits()
{
    if (currentPopupKind_ != PopupKind::outgoingPrompt && currentPopupKind_ != PopupKind::editing)
        return;
    // Blank text is not written here, so a note is erased only by an explicit save and not by a
    // timeout or a preset switch.
    if (!viewModel_.hasUnsavedEdits() || platform::trimmed(viewModel_.contextText()).empty())
        return;
    // After a successful write the text becomes the new baseline, so another call does not write
    // it again. After a failure it still counts as unsaved.
    if (!writeNote(viewModel_.contextText()))
        viewModel_.initialContextText = viewModel_.contextText();
}

// ---- Panel -------------------------------------------------------------------------------------

void LastContextWindowManager::preparePanel(bool allowsKey)
{
    // A panel's variant is fixed when it is made, so the panel is reused only for the same kind of
    // focus. Otherwise the old one is destroyed, which closes it at once, before the new one is
    // made.
    if (panel_ && panel_->allowsKey() == allowsKey)
        return;
    panel_.reset();
    if (environment_.presenter)
        panel_ = environment_.presenter->makePanel(allowsKey, viewModel_, callbacks());
}

void LastContextWindowManager::positionPanel()
{
    if (panel_)
        panel_->moveToPointerScreen();
}

void LastContextWindowManager::showPanel(bool activate)
{
    if (panel_)
        panel_->show(activate, reduceMotion());
}

void LastContextWindowManager::hidePanel(std::function<void()> completion)
{
    if (!panel_) {
        // With no panel the completion runs at once, so a waiting note is still handled.
        if (completion)
            completion();
        return;
    }
    panel_->hide(reduceMotion(), std::move(completion));
}

// ---- Countdown ---------------------------------------------------------------------------------

void LastContextWindowManager::resetAutoCloseState()
{
    autoCloseTimer_.reset();
    autoCloseStartDate_.reset();
    // autoCloseRemaining_ is the time left when the current run of the timer began. Ticks publish
    // their result to the view model and leave this value alone.
    autoCloseRemaining_ = autoCloseDuration_;
    viewModel_.setAutoCloseRemaining(autoCloseDuration_);
    viewModel_.setAutoCloseProgress(1.0);
    viewModel_.setAutoClosePaused(false);
}

void LastContextWindowManager::startAutoCloseTimer()
{
    // Reads the flag that fill() put in the view model, so fill() must come before.
    if (!viewModel_.autoCloseEnabled())
        return;
    autoCloseTimer_.reset();
    autoCloseStartDate_ = clock()->now();
    if (environment_.presenter)
        autoCloseTimer_ = environment_.presenter->startRepeatingTimer(kTickInterval, weakly([this] {
                                                                          handleAutoCloseTick();
                                                                      }));
}

void LastContextWindowManager::handleAutoCloseTick()
{
    if (!autoCloseStartDate_)
        return;
    // Measured from the start of the run rather than by counting ticks, so late ticks don't
    // stretch the countdown. With a 10 s duration paused after 4 s, the base becomes 6; 1.5 s
    // after resuming, 4.5 s remain and progress is 0.45.
    const double elapsed = std::chrono::duration<double>(clock()->now() - *autoCloseStartDate_).count();
    double remaining = autoCloseRemaining_ - elapsed;
    // Written as a negation so that NaN becomes 0 too, as does a late tick that overshoots.
    if (!(remaining >= 0))
        remaining = 0;
    viewModel_.setAutoCloseRemaining(remaining);
    viewModel_.setAutoCloseProgress(remaining / autoCloseDuration_);
    if (remaining <= 0) {
        // The timer stops before anything else so that it can't fire again for this popup. Edits
        // are kept before closing, because closing clears the target preset.
        autoCloseTimer_.reset();
        autoCloseStartDate_.reset();
        keepUnsavedEdits();
        closeAndShowPendingIncoming();
    }
}

void LastContextWindowManager::pauseAutoClose()
{
    if (!viewModel_.autoCloseEnabled() || !autoCloseTimer_)
        return;
    // Takes the last published figure as the base for the next run. The timer check above makes a
    // second pause do nothing.
    autoCloseRemaining_ = viewModel_.autoCloseRemaining();
    autoCloseTimer_.reset();
    autoCloseStartDate_.reset();
    viewModel_.setAutoClosePaused(true);
}

void LastContextWindowManager::resumeAutoClose()
{
    // Only a paused countdown resumes; otherwise moving the start date would give back time
    // already used.
    if (!viewModel_.autoCloseEnabled() || !viewModel_.autoClosePaused())
        return;
    viewModel_.setAutoClosePaused(false);
    // The new run starts now and counts down from the base that pauseAutoClose stored, so the
    // paused time is not charged.
    autoCloseStartDate_ = clock()->now();
    autoCloseTimer_.reset();
    if (environment_.presenter)
        autoCloseTimer_ = environment_.presenter->startRepeatingTimer(kTickInterval, weakly([this] {
                                                                          handleAutoCloseTick();
                                                                      }));
}

} // namespace tarnwick
