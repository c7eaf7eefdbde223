#pragma once
// The application's three windows: the main window ("Tarnwick", 800 by 600, kept for the run),
// the settings window ("Tarnwick Settings", 960 by 680, smallest 850 by 480; forgotten when
// closed) and the import wizard ("Import Preset", 700 by 600, fixed; at most one). Main and
// settings windows keep their frames under "MainAppWindow" and "SettingsWindow" and carry the
// application menu "Tarnwick". Contents come from a WindowContentFactory. Main thread only.
#include "app/ports/AppWindows.h"
#include "app/ports/ShellServices.h"
#include "app/shellui/WindowContent.h"

#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>



namespace tarnwick {

class MenuBarManager;

class WindowManager final : public AppWindows {
public:
    static constexpr const char* kMainAutosaveName = "MainAppWindow";
    static constexpr const char* kSettingsAutosaveName = "SettingsWindow";

    struct MenuCommands {
        std::function<void()> about;
        std::function<void()> checkForUpdates;
        std::function<bool()> canCheckForUpdates;
        std::function<void()> quit;
    };

    WindowManager(MenuBarManager& menuBar, MenuCommands commands);
    ~WindowManager() override;

    void setContentFactory(std::shared_ptr<WindowContentFactory> factory);
    void setAlerts(std::shared_ptr<Alerts> alerts);

    void showApp() override;
    void showSettingsWindow(const std::optional<SettingsCategory>& category) override;
    void showImportWizard(const std::string& linkURL) override;

    QWidget* appWindow() const { return appWindow_.data(); }
    QWidget* settingsWindow() const { return settingsWindow_.data(); }
    QWidget* importWizardWindow() const { return importWizardWindow_.data(); }

    // Writes the frames of the open main and settings windows (also done when each hides).
    void saveFrames() const;
    // The window-will-close notice: forgets the settings or import wizard window.
    void windowWillClose(QWidget* window);

private:
    QMainWindow* makeMainWindow();
    void addApplicationMenu(QMainWindow& window);
    void activate();

    MenuBarManager& menuBar_;
    MenuCommands commands_;
    std::shared_ptr<WindowContentFactory> factory_ = std::make_shared<WindowContentFactory>();
    std::shared_ptr<Alerts> alerts_ = std::make_shared<Alerts>();
    QPointer<QMainWindow> appWindow_;
    QPointer<QMainWindow> settingsWindow_;
    QPointer<QWidget> importWizardWindow_;
};

// Restores the frame saved under `autosaveName` onto `window` (top-level), when there is a
// readable one; an unreadable one is replaced by the window's current frame. True when restored.
bool restoreWindowFrame(QWidget& window, const std::string& autosaveName);
void saveWindowFrame(const QWidget& window, const std::string& autosaveName);
// Moves and shrinks `window` into the visible frame of its screen (else the primary screen).
void fitWindowIntoScreen(QWidget& window);

} // namespace tarnwick
