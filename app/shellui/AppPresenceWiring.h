#pragma once
// How the application shows itself: the Dock tile and its menu, the app mode and login item, the
// deep links and the startup preset, wired into the shell's seams.
#include "app/appsettings/AppSettingsServices.h"
#include "app/shell/DeepLinkHandler.h"
#include "app/shell/DockMenu.h"
#include "app/ports/ShellServices.h"
#include "platform/appinstance/AppInstance.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMessageBox;

namespace tarnwick {

class MenuBarManager;

// Installs the Dock presence, the deep-link router and the startup preset in `services`.
void installAppPresenceServices(ShellServices& services);

// The settings' app-mode and login-item effects over the shell's presence.
std::shared_ptr<AppPresenceControl> makeAppModeControl(const ShellServices& services, MenuBarManager& menuBar);

// Registers the URL schemes with the desktop (printing a line when that fails).
void registerApplicationUrlSchemes();

// The "Deep Link Error" alert, application-modal, its texts plain; deleted once closed.
QMessageBox* makeDeepLinkErrorBox(const DeepLinkAlert& alert);
// Shows that alert and returns at once; `closed` runs when the user has dismissed it.
void presentDeepLinkError(const DeepLinkAlert& alert, std::function<void()> closed);

// Answers the Dock's menu requests from the listener thread: builds the menu on the main queue
// and waits for it at most `limit` (never for ever, so a main thread that is shutting down is
// not waited on).
std::optional<std::string> dockMenuFromMainQueue(const std::shared_ptr<DockMenuController>& controller,
                                                 std::chrono::milliseconds limit);

} // namespace tarnwick
