#include "app/hotkeys/HotkeyStartup.h"

#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/LocalFlagsChangedSource.h"
#include "app/hotkeys/ShortcutManager.h"
#include "platform/hotkeys/ModifierMonitor.h"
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

    // Modifier keys alone: the raw monitor sees every window, ours included, so a tap counts
    // once; without it only our own windows' taps are seen.
    std::shared_ptr<platform::ModifierMonitor> monitor;
    if (registrar)
        monitor = platform::ModifierMonitor::open(display);
    if (monitor)
        platform::FlagsChangedSource::setSharedGlobal(monitor);
    else
        platform::FlagsChangedSource::setSharedLocal(LocalFlagsChangedSource::install());

    ShortcutManager::shared();
    AdvancedHotkeyManager::shared();
}

} // namespace tarnwick
