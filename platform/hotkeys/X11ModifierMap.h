#pragma once
// Which X core modifier bits stand for Command (Super), Option (Alt) and Num Lock, as the
// server's modifier map assigns them. Shift, Lock and Control have fixed bits; the others move
// with the keyboard setup (xmodmap, setxkbmap), so nothing here assumes Mod1 or Mod4.
#include <cstdint>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace tarnwick::platform {

struct X11ModifierMasks {
    unsigned command = 0;
    unsigned option = 0;
    unsigned numLock = 0;
    bool operator==(const X11ModifierMasks&) const = default;
};

// The masks of the connection's server.
X11ModifierMasks readX11ModifierMasks(Display* display);
// The masks of the server at `displayName` ($DISPLAY when empty), over a short-lived connection
// of its own; none when no server answers.
std::optional<X11ModifierMasks> queryX11ModifierMasks(const std::string& displayName = {});
// The common map (Alt on Mod1, Num Lock on Mod2, Super on Mod4), for when no server answers.
X11ModifierMasks commonX11ModifierMasks();

// NSEvent modifier flags of an X core state: Lock is Caps Lock; Num Lock is never a flag.
std::uint64_t modifierFlagsOfX11State(std::uint32_t state, const X11ModifierMasks& masks);

} // namespace tarnwick::platform
