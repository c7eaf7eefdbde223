#pragma once
// The test double of HotkeyRegistrar: registrations are records in memory, and a test presses
// a combination to run its handlers. Every member is thread-safe; handlers run on the thread
// that presses.
#include "platform/hotkeys/HotkeyRegistrar.h"

#include <map>
#include <mutex>
#include <vector>

namespace tarnwick::platform {

class FakeHotkeyRegistrar final : public HotkeyRegistrar {
public:
    struct Combination {
        std::uint32_t keyCode = 0;
        std::uint64_t modifiers = 0;
        bool operator==(const Combination&) const = default;
    };

    // The registered combinations, oldest first.
    std::vector<Combination> registered() const;
    bool isRegistered(std::uint32_t keyCode, std::uint64_t modifiers) const;
    // Runs the handlers of every registration of the combination (hot-key bits of `modifiers`
    // only, as the system matches them); false when none is registered or grabs are suspended
    // (the key then goes to the focused window).
    bool press(std::uint32_t keyCode, std::uint64_t modifiers);

protected:
    std::optional<std::uint64_t> grab(std::uint32_t keyCode, std::uint64_t modifiers, Handler onKeyDown) override;
    void ungrab(std::uint64_t id) override;

private:
    struct Entry {
        Combination combination;
        Handler handler;
    };
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t nextId_ = 1;
};

} // namespace tarnwick::platform
