#include "platform/hotkeys/X11ModifierMap.h"

#include "platform/displays/X11Connection.h"
#include "platform/hotkeys/KeyCodes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tarnwick::platform {

X11ModifierMasks readX11ModifierMasks(Display* display)
{
    X11ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return masks;
    // Shift, Lock and Control have their own bits: only Mod1 to Mod5 are looked up.
    for (int modifier = Mod1MapIndex; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
            if (keycode == 0)
                continue;
            const KeySym sym = XkbKeycodeToKeysym(display, keycode, 0, 0);
            const unsigned bit = 1u << modifier;
            if (sym == XK_Super_L || sym == XK_Super_R)
                masks.command |= bit;
            else if (sym == XK_Alt_L || sym == XK_Alt_R)
                masks.option |= bit;
            else if (sym == XK_Num_Lock)
                masks.numLock |= bit;
        }
    }
    XFreeModifiermap(map);
    return masks;
}

std::optional<X11ModifierMasks> queryX11ModifierMasks(const std::string& displayName)
{
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return std::nullopt;
    return readX11ModifierMasks(connection->display());
}

X11ModifierMasks commonX11ModifierMasks()
{
    return {Mod4Mask, Mod1Mask, Mod2Mask};
}

std::uint64_t modifierFlagsOfX11State(std::uint32_t state, const X11ModifierMasks& masks)
{
    const std::uint32_t usable = state;
    std::uint64_t flags = 0;
    if (usable & LockMask)
        flags |= modifier_flags::kCapsLock;
    if (usable & ShiftMask)
        flags |= modifier_flags::kShift;
    if (usable & ControlMask)
        flags |= modifier_flags::kControl;
    if (usable & masks.option)
        flags |= modifier_flags::kOption;
    if (usable & masks.command)
        flags |= modifier_flags::kCommand;
    return flags;
}

} // namespace tarnwick::platform
