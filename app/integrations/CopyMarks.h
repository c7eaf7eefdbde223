#pragma once
// The "copied" marks of the copy buttons. Each copy sets its mark and schedules its own reset
// 2.0 s later on the main queue; resets are never cancelled, so two copies 1.5 s apart end the
// mark 2.0 s after the first. A reset that falls due after its owner is gone does nothing.
#include "app/integrations/Pasteboard.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::integrations {

inline constexpr std::chrono::milliseconds kCopiedMarkDuration{2000};

// One button's mark (the alias, reload and example commands).
class CopyMark {
public:
    CopyMark(platform::MainQueue& queue, std::shared_ptr<Pasteboard> pasteboard, std::function<void()> changed);
    ~CopyMark();
    void copy(const std::string& text);
    bool isCopied() const { return state_->copied; }

private:
    struct State {
        bool copied = false;
        std::function<void()> changed;
    };
    platform::MainQueue& queue_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<State> state_;
};

// The Deep Links section's two marks: the app link's, and the id of the preset copied last.
class DeepLinkMarks {
public:
    DeepLinkMarks(platform::MainQueue& queue, std::shared_ptr<Pasteboard> pasteboard, std::function<void()> changed);
    ~DeepLinkMarks();

    void copyOpenLink();
    // Does nothing at all when the preset has no link (neither id nor name).
    void copyPresetLink(const std::optional<platform::Uuid>& id, const std::optional<std::string>& name);

    bool copiedOpenLink() const { return state_->copiedOpenLink; }
    const std::optional<platform::Uuid>& copiedPresetID() const { return state_->copiedPresetID; }
    // A row shows "Copied!" only while the marker holds its own id.
    bool isPresetCopied(const std::optional<platform::Uuid>& id) const
    {
        return id && state_->copiedPresetID && *state_->copiedPresetID == *id;
    }

private:
    struct State {
        bool copiedOpenLink = false;
        std::optional<platform::Uuid> copiedPresetID;
        std::function<void()> changed;
    };
    platform::MainQueue& queue_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::integrations
