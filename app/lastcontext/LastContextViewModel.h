#pragma once
// The Last Context popup's state, written by LastContextWindowManager and shown by the popup
// view. Observable as AppSettings is: changes() hears of every assignment of a published field
// before the value changes, on the assigning thread, under the field's name. Main thread only.
#include "platform/foundation/Date.h"
#include "platform/notify/NotificationCenter.h"

#include <optional>
#include <string>

namespace tarnwick {

class LastContextViewModel {
public:
    enum class PresentationMode { switchingOutgoing, incomingDisplay, editing };

    LastContextViewModel() = default;
    LastContextViewModel(const LastContextViewModel&) = delete;
    LastContextViewModel& operator=(const LastContextViewModel&) = delete;

    platform::NotificationCenter& changes() { return changes_; }

    PresentationMode presentationMode() const { return presentationMode_; }
    void setPresentationMode(PresentationMode v) { assign("presentationMode", presentationMode_, v); }
    // The preset being left (prompt) or edited (editor); none in the incoming display.
    const std::optional<std::string>& outgoingPresetName() const { return outgoingPresetName_; }
    void setOutgoingPresetName(std::optional<std::string> v) { assign("outgoingPresetName", outgoingPresetName_, std::move(v)); }
    const std::string& incomingPresetName() const { return incomingPresetName_; }
    void setIncomingPresetName(std::string v) { assign("incomingPresetName", incomingPresetName_, std::move(v)); }
    const std::optional<std::string>& incomingStatus() const { return incomingStatus_; }
    void setIncomingStatus(std::optional<std::string> v) { assign("incomingStatus", incomingStatus_, std::move(v)); }
    const std::optional<std::string>& incomingNextSteps() const { return incomingNextSteps_; }
    void setIncomingNextSteps(std::optional<std::string> v) { assign("incomingNextSteps", incomingNextSteps_, std::move(v)); }
    const std::optional<platform::Date>& incomingUpdatedAt() const { return incomingUpdatedAt_; }
    void setIncomingUpdatedAt(std::optional<platform::Date> v) { assign("incomingUpdatedAt", incomingUpdatedAt_, v); }
    // The editable note, bound both ways to the popup's editor.
    const std::string& contextText() const { return contextText_; }
    void setContextText(std::string v) { assign("contextText", contextText_, std::move(v)); }
    double autoCloseRemaining() const { return autoCloseRemaining_; }
    void setAutoCloseRemaining(double v) { assign("autoCloseRemaining", autoCloseRemaining_, v); }
    double autoCloseProgress() const { return autoCloseProgress_; }
    void setAutoCloseProgress(double v) { assign("autoCloseProgress", autoCloseProgress_, v); }
    bool autoClosePaused() const { return autoClosePaused_; }
    void setAutoClosePaused(bool v) { assign("autoClosePaused", autoClosePaused_, v); }
    bool autoCloseEnabled() const { return autoCloseEnabled_; }
    void setAutoCloseEnabled(bool v) { assign("autoCloseEnabled", autoCloseEnabled_, v); }
    bool shouldShowOutgoingPrompt() const { return shouldShowOutgoingPrompt_; }
    void setShouldShowOutgoingPrompt(bool v) { assign("shouldShowOutgoingPrompt", shouldShowOutgoingPrompt_, v); }
    bool shouldShowIncomingContext() const { return shouldShowIncomingContext_; }
    void setShouldShowIncomingContext(bool v) { assign("shouldShowIncomingContext", shouldShowIncomingContext_, v); }
    bool shouldAutoFocusStatus() const { return shouldAutoFocusStatus_; }
    void setShouldAutoFocusStatus(bool v) { assign("shouldAutoFocusStatus", shouldAutoFocusStatus_, v); }
    // "Could not save the note: <error>" after a failed save; empty otherwise.
    const std::string& saveError() const { return saveError_; }
    void setSaveError(std::string v) { assign("saveError", saveError_, std::move(v)); }

    // contextText as it was loaded for the current popup; not announced.
    std::string initialContextText;

    // Whether the shown note has text once trimmed.
    bool hasIncomingContext() const;
    // The shown note's two parts, trimmed, the empty ones left out, joined by a blank line.
    std::string incomingContextText() const;
    // The user changed the loaded note.
    bool hasUnsavedEdits() const { return contextText_ != initialContextText; }

private:
    template<class T, class V>
    void assign(const char* name, T& field, V&& value)
    {
        changes_.post(name);
        field = std::forward<V>(value);
    }

    platform::NotificationCenter changes_;
    PresentationMode presentationMode_ = PresentationMode::switchingOutgoing;
    std::optional<std::string> outgoingPresetName_;
    std::string incomingPresetName_;
    std::optional<std::string> incomingStatus_;
    std::optional<std::string> incomingNextSteps_;
    std::optional<platform::Date> incomingUpdatedAt_;
    std::string contextText_;
    double autoCloseRemaining_ = 0;
    double autoCloseProgress_ = 1.0;
    bool autoClosePaused_ = false;
    bool autoCloseEnabled_ = true;
    bool shouldShowOutgoingPrompt_ = false;
    bool shouldShowIncomingContext_ = false;
    bool shouldAutoFocusStatus_ = false;
    std::string saveError_;
};

// A note's two stored parts as one text: each trimmed, the empty or missing ones left out,
// joined by two newlines.
std::string joinedLastContextNote(const std::optional<std::string>& status, const std::optional<std::string>& nextSteps);

} // namespace tarnwick
