#pragma once
// The recorders' local key monitor: an application event filter, installed only while
// something records, that hands every key press of this application's windows to a handler.
// The key code comes from the event's native scan code (the X keycode, through the key table);
// the modifier flags from its native modifier state, read through the X server's modifier map
// as the registrar reads it (Lock as Caps Lock, never NumLock). A key
// outside the table goes on untouched. A handler that takes the key swallows it, so neither the
// focused control nor a window shortcut sees it.
#include "app/hotkeys/views/HotkeysPageModel.h"
#include "platform/hotkeys/X11ModifierMap.h"

#include <memory>
#include <optional>

class QKeyEvent;

namespace tarnwick::hotkeys_page {

// The key press an event stands for under the modifier map `masks`; none for keys outside the
// table and for modifier keys.
std::optional<KeyPress> keyPressOf(const QKeyEvent& event, const platform::X11ModifierMasks& masks);

// Installs the monitor on the running application; it reads the modifier map of $DISPLAY's
// server as it is installed (the common map when no server answers).
std::unique_ptr<KeyMonitor> installLocalKeyMonitor(KeyDownHandler handler);

} // namespace tarnwick::hotkeys_page
