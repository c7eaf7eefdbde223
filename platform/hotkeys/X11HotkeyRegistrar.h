#pragma once
// The registrar over an X server: each hot key is a passive key grab on the root window, made
// over a connection of its own. Command is the modifier bit that holds Super, Option the one
// that holds Alt, Control and Shift their own; each combination is also grabbed with Caps Lock
// and Num Lock on, so a locked key never silences a hot key. Presses are read on a thread of
// the registrar and handed to the main queue, one per press: holding the keys does not repeat
// (XKB's detectable auto-repeat).
//
// The server refuses a combination another client grabbed first (BadAccess, learnt before
// grab returns); the registration is then inert, as the system's hot-key service leaves it.
// When the server goes away every registration goes inert. While grabs are suspended the keys
// are released at the server; a registration that another client took meanwhile goes inert
// when they are taken again.
#include "platform/hotkeys/HotkeyRegistrar.h"

#include <memory>
#include <string>

namespace tarnwick::platform {

class X11HotkeyRegistrar final : public HotkeyRegistrar {
public:
    // Connects to `displayName` ($DISPLAY when empty); none when no X server answers.
    static std::shared_ptr<X11HotkeyRegistrar> open(const std::string& displayName = {});
    ~X11HotkeyRegistrar() override;

    // False once the server has gone away.
    bool isConnected() const;

    struct State;

protected:
    std::optional<std::uint64_t> grab(std::uint32_t keyCode, std::uint64_t modifiers, Handler onKeyDown) override;
    void ungrab(std::uint64_t id) override;
    bool isLive(std::uint64_t id) const override;
    void setGrabsSuspended(bool suspended) override;

private:
    explicit X11HotkeyRegistrar(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
