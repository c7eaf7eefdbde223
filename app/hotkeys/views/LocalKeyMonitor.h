#pragma once
// The recorders' local key monitor: an application event filter, installed only while
// something records, that hands every key press of this application's windows to a handler.
// The key code comes from the event's native scan code (the X keycode, through the key table);
// the modifier flags from its native modifier state (Lock as Caps Lock, never NumLock). A key
// outside the table goes on untouched. A handler that takes the key swallows it, so neither the
// focused control nor a window shortcut sees it.
#include "app/hotkeys/views/HotkeysPageModel.h"

#include <memory>
#include <optional>

class QKeyEvent;

namespace tarnwick::hotkeys_page {

// The key press an event stands for; none for keys outside the table and for modifier keys.
std::optional<KeyPress> keyPressOf(const QKeyEvent& event);
// NSEvent modifier flags of an X core modifier state.
std::uint64_t modifierFlagsOfXState(std::uint32_t state);

// Installs the monitor on the running application.
std::unique_ptr<KeyMonitor> installLocalKeyMonitor(KeyDownHandler handler);

} // namespace tarnwick::hotkeys_page
