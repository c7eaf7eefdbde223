#pragma once
#include "platform/foundation/NoDestructor.h"
// The application's three windows (main, settings, import wizard) as the shell asks for them.
// The Qt implementation (app/shellui/WindowManager) makes and keeps them; the base does nothing.
#include <optional>
#include <string>

namespace tarnwick {

// A settings page by its identifier; the settings window's own component lists them, and the
// first one, "general", is shown when none is asked for.
using SettingsCategory = std::string;
inline const platform::NoDestructor<SettingsCategory> kGeneralSettingsCategory("general");

class AppWindows {
public:
    virtual ~AppWindows() = default;
    // Brings the main window forward, making it when needed.
    virtual void showApp() {}
    // Brings the settings window forward, at `category` when one is given.
    virtual void showSettingsWindow(const std::optional<SettingsCategory>& category) { (void)category; }
    // Opens a fresh import wizard for the preset link.
    virtual void showImportWizard(const std::string& linkURL) { (void)linkURL; }
};

// The application object's requests that the shell makes (quit).
class ApplicationControl {
public:
    virtual ~ApplicationControl() = default;
    // Asks the application to terminate; the delegate decides (beginTermination).
    virtual void terminate() {}
};

} // namespace tarnwick
