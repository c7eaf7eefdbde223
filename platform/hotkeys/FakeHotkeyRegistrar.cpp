#include "platform/hotkeys/FakeHotkeyRegistrar.h"

namespace tarnwick::platform {

std::vector<FakeHotkeyRegistrar::Combination> FakeHotkeyRegistrar::registered() const
{
    std::lock_guard lock(mutex_);
    std::vector<Combination> out;
    for (const auto& [id, entry] : entries_)
        out.push_back(entry.combination);
    return out;
}

bool FakeHotkeyRegistrar::isRegistered(std::uint32_t keyCode, std::uint64_t modifiers) const
{
    const Combination wanted{keyCode, modifiers & modifier_flags::kHotkeyRelevant};
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_)
        if (entry.combination == wanted)
            return true;
    return false;
}

bool FakeHotkeyRegistrar::press(std::uint32_t keyCode, std::uint64_t modifiers)
{
    const Combination pressed{keyCode, modifiers & modifier_flags::kHotkeyRelevant};
    if (areGrabsSuspended())
        return false;
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_)
            if (entry.combination == pressed)
                handlers.push_back(entry.handler);
    }
    for (auto& handler : handlers)
        if (handler)
            handler();
    return !handlers.empty();
}

std::optional<std::uint64_t> FakeHotkeyRegistrar::grab(std::uint32_t keyCode, std::uint64_t modifiers, Handler onKeyDown)
{
    std::lock_guard lock(mutex_);
    // The system's hot-key service refuses a combination this process already holds.
    for (const auto& [id, entry] : entries_)
        if (entry.combination == Combination{keyCode, modifiers})
            return std::nullopt;
    std::uint64_t id = nextId_++;
    entries_.emplace(id, Entry{{keyCode, modifiers}, std::move(onKeyDown)});
    return id;
}

void FakeHotkeyRegistrar::ungrab(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    entries_.erase(id);
}

} // namespace tarnwick::platform
