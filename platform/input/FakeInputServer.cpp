#include "platform/input/FakeInputServer.h"

#include <algorithm>

namespace tarnwick::platform {

struct FakeInputServer::State {
    mutable std::mutex lock;
    bool tapsCanBeCreated = true;
    bool eventsCanBeCreated = true;
    std::optional<DisplayPoint> pointer = DisplayPoint{0, 0};
    bool pointerReadable = true;
    std::map<pid_t, std::optional<std::vector<DisplayPoint>>> windows;
    std::vector<PointerAction> actions;
    std::vector<Tap*> taps; // oldest first
    int hideLevel = 0;
    std::function<void(DisplayPoint)> warpHook;
};

class FakeInputServer::Tap final : public EventTap {
public:
    Tap(std::shared_ptr<State> state, PointerEventMask mask, Callback callback)
        : state_(std::move(state)), mask_(mask), callback_(std::move(callback))
    {
        std::lock_guard guard(state_->lock);
        state_->taps.push_back(this);
    }
    ~Tap() override
    {
        std::lock_guard guard(state_->lock);
        std::erase(state_->taps, this);
    }

    void setEnabled(bool enabled) override
    {
        std::lock_guard guard(state_->lock);
        enabled_ = enabled;
    }
    bool isEnabled() const override
    {
        std::lock_guard guard(state_->lock);
        return enabled_;
    }
    bool isValid() const override
    {
        std::lock_guard guard(state_->lock);
        return valid_;
    }
    void setWatchedRegions(std::vector<DisplayRect> regions) override
    {
        std::lock_guard guard(state_->lock);
        regions_ = std::move(regions);
    }

    std::shared_ptr<State> state_;
    PointerEventMask mask_;
    Callback callback_;
    bool enabled_ = true;
    bool valid_ = true;
    std::vector<DisplayRect> regions_;
};

FakeInputServer::FakeInputServer() : state_(std::make_shared<State>()) {}

FakeInputServer::~FakeInputServer() = default;

void FakeInputServer::setTapsCanBeCreated(bool can)
{
    std::lock_guard guard(state_->lock);
    state_->tapsCanBeCreated = can;
}

void FakeInputServer::setPointerLocation(std::optional<DisplayPoint> location)
{
    std::lock_guard guard(state_->lock);
    state_->pointer = location;
}

void FakeInputServer::setPointerReadable(bool readable)
{
    std::lock_guard guard(state_->lock);
    state_->pointerReadable = readable;
}

void FakeInputServer::setEventsCanBeCreated(bool can)
{
    std::lock_guard guard(state_->lock);
    state_->eventsCanBeCreated = can;
}

void FakeInputServer::setWindowPositions(pid_t pid, std::optional<std::vector<DisplayPoint>> positions)
{
    std::lock_guard guard(state_->lock);
    state_->windows[pid] = std::move(positions);
}

void FakeInputServer::setWarpHook(std::function<void(DisplayPoint)> hook)
{
    std::lock_guard guard(state_->lock);
    state_->warpHook = std::move(hook);
}

std::optional<PointerEvent> FakeInputServer::sendEvent(const PointerEvent& event)
{
    std::vector<EventTap::Callback> callbacks;
    {
        std::lock_guard guard(state_->lock);
        bool isNotice = event.type == pointerevent::tapDisabledByTimeout
            || event.type == pointerevent::tapDisabledByUserInput;
        for (auto it = state_->taps.rbegin(); it != state_->taps.rend(); ++it) {
            Tap* tap = *it;
            if (tap->valid_ && (isNotice || (tap->enabled_ && (tap->mask_ & pointerEventMaskBit(event.type)))))
                callbacks.push_back(tap->callback_);
        }
    }
    std::optional<PointerEvent> current = event;
    for (auto& callback : callbacks) {
        current = callback(*current);
        if (!current)
            return std::nullopt;
    }
    if (current->type == pointerevent::mouseMoved || current->type == pointerevent::leftMouseDragged
        || current->type == pointerevent::rightMouseDragged || current->type == pointerevent::otherMouseDragged) {
        std::lock_guard guard(state_->lock);
        state_->pointer = current->location;
    }
    return current;
}

void FakeInputServer::invalidateTaps()
{
    std::lock_guard guard(state_->lock);
    for (Tap* tap : state_->taps)
        tap->valid_ = false;
}

std::vector<PointerAction> FakeInputServer::actions() const
{
    std::lock_guard guard(state_->lock);
    return state_->actions;
}

void FakeInputServer::clearActions()
{
    std::lock_guard guard(state_->lock);
    state_->actions.clear();
}

int FakeInputServer::tapCount() const
{
    std::lock_guard guard(state_->lock);
    return static_cast<int>(state_->taps.size());
}

int FakeInputServer::enabledTapCount() const
{
    std::lock_guard guard(state_->lock);
    return static_cast<int>(std::count_if(state_->taps.begin(), state_->taps.end(),
                                          [](const Tap* t) { return t->enabled_; }));
}

std::vector<DisplayRect> FakeInputServer::watchedRegions() const
{
    std::lock_guard guard(state_->lock);
    std::vector<DisplayRect> regions;
    for (const Tap* tap : state_->taps) {
        if (tap->enabled_)
            regions.insert(regions.end(), tap->regions_.begin(), tap->regions_.end());
    }
    return regions;
}

int FakeInputServer::cursorHideLevel() const
{
    std::lock_guard guard(state_->lock);
    return state_->hideLevel;
}

std::unique_ptr<EventTap> FakeInputServer::createEventTap(PointerEventMask mask, EventTap::Callback callback)
{
    {
        std::lock_guard guard(state_->lock);
        if (!state_->tapsCanBeCreated)
            return nullptr;
    }
    return std::make_unique<Tap>(state_, mask, std::move(callback));
}

std::optional<DisplayPoint> FakeInputServer::pointerLocation()
{
    std::lock_guard guard(state_->lock);
    if (!state_->pointerReadable)
        return std::nullopt;
    return state_->pointer;
}

void FakeInputServer::warpPointer(DisplayPoint point)
{
    std::function<void(DisplayPoint)> hook;
    {
        std::lock_guard guard(state_->lock);
        state_->pointer = point;
        state_->actions.push_back({PointerAction::Kind::warp, point});
        hook = state_->warpHook;
    }
    if (hook)
        hook(point);
}

bool FakeInputServer::postMouseMoved(DisplayPoint point, std::int64_t sourceUserData)
{
    {
        std::lock_guard guard(state_->lock);
        if (!state_->eventsCanBeCreated)
            return false;
    }
    bool passed = sendEvent({pointerevent::mouseMoved, point, sourceUserData}).has_value();
    std::lock_guard guard(state_->lock);
    state_->actions.push_back({PointerAction::Kind::post, point, sourceUserData, passed});
    return true;
}

void FakeInputServer::hideCursor()
{
    std::lock_guard guard(state_->lock);
    ++state_->hideLevel;
    state_->actions.push_back({PointerAction::Kind::hideCursor, {}});
}

void FakeInputServer::showCursor()
{
    std::lock_guard guard(state_->lock);
    --state_->hideLevel;
    state_->actions.push_back({PointerAction::Kind::showCursor, {}});
}

std::optional<std::vector<DisplayPoint>> FakeInputServer::windowPositions(pid_t pid)
{
    std::lock_guard guard(state_->lock);
    auto it = state_->windows.find(pid);
    if (it == state_->windows.end())
        return std::vector<DisplayPoint>{};
    return it->second;
}

} // namespace tarnwick::platform
