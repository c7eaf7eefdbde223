/*
 * Puts text on the pasteboard and keeps a flag raised for a fixed time so that a button can show
 * it. The flag and the change callback live in a State that the mark owns and each queued reset
 * sees only through a weak pointer. Every change sets the flag first and then calls the callback,
 * because the callback takes no value and its receiver reads the flag back.
 */
#include "app/integrations/CopyMarks.h"

#include "app/integrations/IntegrationChoices.h"

namespace tarnwick::integrations {

CopyMark::CopyMark(platform::MainQueue& queue, std::shared_ptr<Pasteboard> pasteboard, std::function<void()> changed)
    : queue_(queue), pasteboard_(std::move(pasteboard)), state_(std::make_shared<State>())
{
    state_->changed = std::move(changed);
}

// A running reset holds State strongly for a moment; the emptied callback keeps it from calling an
// owner that is gone.
CopyMark::~CopyMark() { state_->changed = nullptr; }

void CopyMark::copy(const std::string& text)
{
    pasteboard_->copy(text);
    state_->copied = true;
    if (state_->changed)
        state_->changed();
    std::weak_ptr<State> weak = state_;
    queue_.postAfter(kCopiedMarkDuration, [weak] {
        auto state = weak.lock();
        if (!state)
            return;
        state->copied = false;
        if (state->changed)
            state->changed();
    });
}

DeepLinkMarks::DeepLinkMarks(platform::MainQueue& queue, std::shared_ptr<Pasteboard> pasteboard,
                             std::function<void()> changed)
    : queue_(queue), pasteboard_(std::move(pasteboard)), state_(std::make_shared<State>())
{
    state_->changed = std::move(changed);
}

DeepLinkMarks::~DeepLinkMarks() { state_->changed = nullptr; }

void DeepLinkMarks::copyOpenLink()
{
    pasteboard_->copy(kOpenAppLink);
    state_->copiedOpenLink = true;
    if (state_->changed)
        state_->changed();
    std::weak_ptr<State> weak = state_;
    queue_.postAfter(kCopiedMarkDuration, [weak] {
        auto state = weak.lock();
        if (!state)
            return;
        state->copiedOpenLink = false;
        if (state->changed)
            state->changed();
    });
}

void DeepLinkMarks::copyPresetLink(const std::optional<platform::Uuid>& id, const std::optional<std::string>& name)
{
    // Without a link, this returns before the pasteboard or the current mark is touched.
    auto link = presetSwitchLink(id, name);
    if (!link)
        return;
    pasteboard_->copy(*link);
    state_->copiedPresetID = id;
    if (state_->changed)
        state_->changed();
    std::weak_ptr<State> weak = state_;
    queue_.postAfter(kCopiedMarkDuration, [weak, id] {
        auto state = weak.lock();
        // Copy preset A at 0 s and B at 1 s: A's reset at 2 s finds B's id and leaves it, and B's
        // own reset clears it at 3 s.
        if (!state || state->copiedPresetID != id)
            return;
        state->copiedPresetID.reset();
        if (state->changed)
            state->changed();
    });
}

} // namespace tarnwick::integrations
