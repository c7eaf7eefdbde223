#pragma once
// The application's Last Context: the shared window manager drawn with Qt, started by
// AppDelegate::startApplication through the shell's seam (LastContextWindows).
#include "app/lastcontextui/LastContextPopupView.h"
#include "app/ports/ShellServices.h"

#include <memory>

namespace tarnwick {

// Installs the Qt presenter (with the bundle's symbols) on the shared manager and gives the seam
// whose startObserving starts it.
std::shared_ptr<LastContextWindows> makeLastContextWindows(LastContextSymbolLookup symbols);

} // namespace tarnwick
