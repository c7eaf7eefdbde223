#include "app/hotkeys/HotkeyStartup.h"

#include "app/hotkeys/ShortcutManager.h"
#include "platform/hotkeys/X11HotkeyRegistrar.h"
#include "platform/log/Console.h"

#include <cstdlib>
#include <string>

namespace tarnwick {

void startGlobalHotkeys()
{
    const char* display = std::getenv("DISPLAY");
    std::shared_ptr<platform::X11HotkeyRegistrar> registrar;
    if (display && *display)
        registrar = platform::X11HotkeyRegistrar::open(display);
    if (registrar)
        platform::HotkeyRegistrar::setShared(registrar);
    else
        platform::console("Global hotkeys need an X11 session", platform::ConsoleStream::standardOutput);
    ShortcutManager::shared();
}

} // namespace tarnwick
