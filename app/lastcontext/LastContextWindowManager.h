#pragma once
// The single owner of the Last Context popup. It answers each preset switch
// (tarnwickPresetSwitchContextRequested) with a prompt for a note on the preset left, the note
// of the preset entered, or nothing, as six settings decide; it opens the same popup as an
// editor for the settings page (presentEditor); it fills the view model, shows and hides the
// panel, runs the auto-close countdown on the steady clock, and writes notes into presets.
//
// Notes typed into a prompt or editor are not lost: when the next switch replaces the popup or
// the countdown closes it, changed, non-empty text is saved into its preset first. Close and
// Escape discard, as the user chose. A failed save restores the preset's three fields, keeps
// the popup open and shows "Could not save the note: <error>".
//
// Main thread only.
#include "app/lastcontext/LastContextPresenter.h"
#include "app/lastcontext/LastContextViewModel.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Uuid.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/ObjectID.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

class AppSettings;
class DockPreset;
class DockPresetManager;

class LastContextWindowManager {
public:
    enum class PopupKind { outgoingPrompt, incomingDisplay, editing };

    // A copy of the entered preset's note, taken at switch time.
    struct IncomingContextPayload {
        std::string presetName;
        std::optional<std::string> status;
        std::optional<std::string> nextSteps;
        std::optional<platform::Date> updatedAt;
    };

    struct Environment {
        // Draws the panel and runs the countdown's timer; none: nothing is drawn or timed.
        std::shared_ptr<LastContextPresenter> presenter;
        // Steady time for the countdown, wall time for the note's date; none: Clock::shared().
        std::shared_ptr<platform::Clock> clock;
        // The store and the settings; none: the shared instances.
        std::function<DockPresetManager&()> presets;
        std::function<AppSettings&()> settings;
        // The user's "reduce motion"; none: "reduceMotion" of com.apple.universalaccess, read at
        // each use.
        std::function<bool()> reduceMotion;
        // Where switches are heard; none: the default centre.
        platform::NotificationCenter* center = nullptr;
    };

    static constexpr double kDefaultAutoCloseSeconds = 30.0;
    static constexpr double kMinimumAutoCloseSeconds = 5.0;
    static constexpr std::chrono::milliseconds kTickInterval{100};

    // The process's manager, made on first use with the presenter set by setSharedPresenter.
    static LastContextWindowManager& shared();
    // Before the first shared(): the application's Qt presenter.
    static void setSharedPresenter(std::shared_ptr<LastContextPresenter> presenter);

    explicit LastContextWindowManager(Environment environment);
    ~LastContextWindowManager();
    LastContextWindowManager(const LastContextWindowManager&) = delete;
    LastContextWindowManager& operator=(const LastContextWindowManager&) = delete;

    LastContextViewModel& viewModel() { return viewModel_; }
    std::optional<PopupKind> currentPopupKind() const { return currentPopupKind_; }
    const std::optional<IncomingContextPayload>& pendingIncomingContext() const { return pendingIncomingContext_; }
    double autoCloseDuration() const { return autoCloseDuration_; }
    bool isCountingDown() const { return autoCloseTimer_ != nullptr; }
    LastContextPanelHost* panel() const { return panel_.get(); }

    // Follows the switch notification from now on; a second call does nothing.
    void startObserving();
    // The settings page's "Edit": opens the editor of `preset` when the feature is on.
    void presentEditor(DockPreset& preset);

    // The notification's reading and the decision, on the main thread.
    void handlePresetSwitchContext(const platform::Notification& notification);
    void handlePresetSwitch(const std::optional<platform::Uuid>& previousPresetID,
                            const std::optional<std::string>& previousPresetName,
                            const std::optional<platform::Uuid>& newPresetID, const std::string& newPresetName);

    // The popup view's callbacks.
    void closeAndShowPendingIncoming();
    void saveLastContext();
    void pauseAutoClose();
    void resumeAutoClose();

    void closePopup(std::function<void()> completion = nullptr);

private:
    AppSettings& settings() const;
    DockPresetManager& presets() const;
    bool reduceMotion() const;
    std::shared_ptr<platform::Clock> clock() const;

    void showOutgoingPrompt(DockPreset& outgoing, const std::string& incomingPresetName);
    void showIncomingContext(const IncomingContextPayload& payload);
    void fill(LastContextViewModel::PresentationMode mode, std::optional<std::string> outgoingName,
              std::string incomingName, std::optional<std::string> status, std::optional<std::string> nextSteps,
              std::optional<platform::Date> updatedAt, bool showPrompt, bool showIncoming, bool autoClose,
              bool autoFocus, const std::string& text);
    void present(bool allowsKey, bool countDown);

    // Saves changed, non-empty text of an open prompt or editor before it goes away unasked.
    void keepUnsavedEdits();
    // Writes the trimmed text into the preset and saves its context. Nothing when the preset is
    // gone; the error text when the save failed (the fields are then put back).
    std::optional<std::string> writeNote(const std::string& text);

    void preparePanel(bool allowsKey);
    void positionPanel();
    void showPanel(bool activate);
    void hidePanel(std::function<void()> completion);
    void resetAutoCloseState();
    void startAutoCloseTimer();
    void handleAutoCloseTick();
    LastContextCallbacks callbacks();
    template<class F>
    std::function<void()> weakly(F f);

    Environment environment_;
    LastContextViewModel viewModel_;
    std::unique_ptr<LastContextPanelHost> panel_;
    platform::ObserverToken observer_;
    std::unique_ptr<RepeatingTimer> autoCloseTimer_;
    std::optional<platform::Clock::TimePoint> autoCloseStartDate_;
    double autoCloseRemaining_ = 0;
    double autoCloseDuration_ = kDefaultAutoCloseSeconds;
    std::optional<platform::ObjectID> outgoingPresetObjectID_;
    std::optional<PopupKind> currentPopupKind_;
    std::optional<IncomingContextPayload> pendingIncomingContext_;
    // Callbacks handed out hold this weakly.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

// The countdown length a setting gives: at least 5 seconds; a non-finite value counts as 30.
double lastContextAutoCloseDuration(double setting);

} // namespace tarnwick
