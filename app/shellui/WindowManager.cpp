/*
 * Creates, places, reuses and disposes of the main, settings and import windows. Each window takes
 * its content from the installed factory and needs the menu bar manager's view context; without
 * one, no window is made. Closing runs through ShellWindow::closeEvent, which saves the frame and
 * then calls windowWillClose. That drops the settings and import windows, while the main window is
 * only hidden and shown again later. Frames are kept in the user defaults under an autosave name,
 * flipped vertically against the primary screen's height.
 */
#include "app/shellui/WindowManager.h"
#include "app/ui/ThemePalette.h"
#include "app/ui/WindowKeys.h"

#include "app/shell/MenuBarManager.h"
#include "app/shell/WindowFrame.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Console.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

namespace tarnwick {

using platform::console;

namespace {

constexpr QSize kMainSize(800, 600);
constexpr QSize kSettingsSize(960, 680);
// As small as the settings view may be: on an 800 by 600 screen the whole window stays reachable.
constexpr QSize kSettingsMinimumSize(640, 420);
constexpr QSize kImportSize(700, 600);

// Null only when there is no primary screen either, so callers check the result.
QScreen* screenOf(const QWidget& window)
{
    QScreen* screen = window.screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

// The height both saving and restoring flip against; 0 without a screen.
double primaryHeight()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().height() : 0;
}

WindowRect toRect(const QRect& r)
{
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

QRect toQRect(const WindowRect& r)
{
    return QRect(qRound(r.x), qRound(r.y), qRound(r.width), qRound(r.height));
}

// Uses the window's current size, so resize first. An 800 by 600 window on a free area of 1920 by
// 1080 at the origin lands at (560, 240). Without a screen the window stays where it is.
void centre(QWidget& window)
{
    if (QScreen* screen = screenOf(window)) {
        QRect area = screen->availableGeometry();
        QRect frame(QPoint(), window.size());
        frame.moveCenter(area.center());
        window.move(frame.topLeft());
    }
}

// A top-level window that reports its closing and keeps its frame.
class ShellWindow final : public QMainWindow {
public:
    // An empty autosaveName turns frame keeping off; the import window uses this.
    ShellWindow(std::string autosaveName, std::function<void(QWidget*)> willClose)
        : autosaveName_(std::move(autosaveName)), willClose_(std::move(willClose))
    {
        installThemePalette(this);
    }

protected:
    // The frame is saved before the callback, which may give up the window. The event is always
    // accepted, so a ShellWindow never refuses to close.
    void closeEvent(QCloseEvent* event) override
    {
        if (!autosaveName_.empty())
            saveWindowFrame(*this, autosaveName_);
        if (willClose_)
            willClose_(this);
        event->accept();
    }
    void hideEvent(QHideEvent* event) override
    {
        // Spontaneous hides come from the window system, for example on minimising; only hides
        // made by the application itself save the frame.
        if (!autosaveName_.empty() && !event->spontaneous())
            saveWindowFrame(*this, autosaveName_);
        QMainWindow::hideEvent(event);
    }

private:
    std::string autosaveName_;
    std::function<void(QWidget*)> willClose_;
};

} // namespace

// Gives false and leaves the geometry alone when nothing usable is stored, so callers set a
// default size and position first. An unreadable entry is replaced with that current geometry.
bool restoreWindowFrame(QWidget& window, const std::string& autosaveName)
{
    auto defaults = platform::UserDefaults::standard();
    auto text = defaults.stringForKey(frameAutosaveKey(autosaveName));
    if (!text)
        return false;
    auto saved = parseWindowFrame(*text);
    if (!saved) {
        console("Ignoring unreadable saved frame of window " + autosaveName);
        saveWindowFrame(window, autosaveName);
        return false;
    }
    // Saving applies the same flip, so this one turns the stored frame back into Qt's coordinates
    // with y growing downwards.
    window.setGeometry(toQRect(flipVertically(saved->frame, primaryHeight())));
    return true;
}

void saveWindowFrame(const QWidget& window, const std::string& autosaveName)
{
    QScreen* screen = screenOf(window);
    // Without a screen the frame stored earlier is kept.
    if (!screen)
        return;
    double height = primaryHeight();
    // The screen's available area is stored beside the window's frame, both flipped with the same
    // height so that they share one coordinate system.
    SavedWindowFrame frame{flipVertically(toRect(window.geometry()), height),
                           flipVertically(toRect(screen->availableGeometry()), height)};
    platform::UserDefaults::standard().set(frameAutosaveKey(autosaveName), formatWindowFrame(frame));
}

// Works directly in Qt's coordinates; both rectangles come from Qt, so no flip is needed.
void fitWindowIntoScreen(QWidget& window)
{
    QScreen* screen = screenOf(window);
    if (!screen)
        return;
    WindowRect fitted = fitFrameInVisibleFrame(toRect(window.geometry()), toRect(screen->availableGeometry()));
    window.setGeometry(toQRect(fitted));
}

WindowManager::WindowManager(MenuBarManager& menuBar, MenuCommands commands)
    : menuBar_(menuBar), commands_(std::move(commands))
{
    ui::closeWindowsWithCtrlW();
}

// The windows' callbacks and menu actions capture this manager, so the windows must not outlive
// it. Plain deletion does not run ShellWindow::closeEvent, so no frame is saved here; call
// saveFrames before this if the frames of open windows matter.
WindowManager::~WindowManager()
{
    delete importWizardWindow_.data();
    delete settingsWindow_.data();
    delete appWindow_.data();
}

// Null brings back the default factory, so factory_ is never null after this call. Windows already
// open keep their content; the new factory serves the next request.
void WindowManager::setContentFactory(std::shared_ptr<WindowContentFactory> factory)
{
    factory_ = factory ? std::move(factory) : std::make_shared<WindowContentFactory>();
}

void WindowManager::setAlerts(std::shared_ptr<Alerts> alerts)
{
    alerts_ = alerts ? std::move(alerts) : std::make_shared<Alerts>();
}

void WindowManager::activate()
{
    if (QWidget* active = QApplication::activeWindow())
        active->activateWindow();
}

// Each window that calls this gets its own menu, but the actions all read the shared commands_
// when triggered. A command that is not set does nothing.
void WindowManager::addApplicationMenu(QMainWindow& window)
{
    QMenu* menu = window.menuBar()->addMenu("Tarnwick");
    menu->setAccessibleName("Tarnwick");
    QAction* about = menu->addAction("About Tarnwick");
    QObject::connect(about, &QAction::triggered, [this] {
        if (commands_.about)
            commands_.about();
    });
    QAction* updates = menu->addAction("Check for Updates…");
    // Whether updates can be checked may change while the window lives, so the state is asked
    // again each time the menu opens. The call further down sets it for the time before the first
    // opening.
    QObject::connect(menu, &QMenu::aboutToShow, [this, updates] {
        updates->setEnabled(commands_.canCheckForUpdates && commands_.canCheckForUpdates());
    });
    updates->setEnabled(commands_.canCheckForUpdates && commands_.canCheckForUpdates());
    QObject::connect(updates, &QAction::triggered, [this] {
        if (commands_.checkForUpdates)
            commands_.checkForUpdates();
    });
    menu->addSeparator();
    QAction* settings = menu->addAction("Settings…");
    settings->setShortcut(QKeySequence("Ctrl+,"));
    // Without a category, a settings window that is already open keeps its current page.
    QObject::connect(settings, &QAction::triggered, [this] { showSettingsWindow(std::nullopt); });
    menu->addSeparator();
    QAction* quit = menu->addAction("Quit Tarnwick");
    quit->setShortcut(QKeySequence("Ctrl+Q"));
    QObject::connect(quit, &QAction::triggered, [this] {
        if (commands_.quit)
            commands_.quit();
    });
}

// Returns null without a context, and showApp then tries again on its next call. The order
// matters: the size comes before centring, which depends on it; the saved frame then overrides the
// centred position; the fit comes last, with menu and content in place.
QMainWindow* WindowManager::makeMainWindow()
{
    console("Creating new application window.");
    platform::ManagedObjectContext* context = menuBar_.viewContext();
    if (!context) {
        console("Error: Managed object context not available to create window.");
        return nullptr;
    }
    auto* window = new ShellWindow(kMainAutosaveName, [this](QWidget* w) { windowWillClose(w); });
    window->setWindowTitle("Tarnwick");
    window->setAccessibleName("Tarnwick");
    window->resize(kMainSize);
    centre(*window);
    restoreWindowFrame(*window, kMainAutosaveName);
    addApplicationMenu(*window);
    window->setCentralWidget(factory_->makeMainContent(*context));
    // Below the menu bar and within a small screen, its bottom buttons included.
    fitWindowIntoScreen(*window);
    return window;
}

void WindowManager::showApp()
{
    activate();
    // Closing does not clear appWindow_, so the same window with its content is normally reused
    // here.
    if (!appWindow_) {
        appWindow_ = makeMainWindow();
        if (!appWindow_)
            return;
    }
    // show() alone would leave a minimised window minimised.
    if (appWindow_->isMinimized())
        appWindow_->showNormal();
    appWindow_->show();
    appWindow_->raise();
    appWindow_->activateWindow();
}

void WindowManager::showSettingsWindow(const std::optional<SettingsCategory>& category)
{
    activate();
    platform::ManagedObjectContext* context = menuBar_.viewContext();
    if (!context) {
        console("Error: Managed object context not available to create settings window.");
        return;
    }
    // An open window is reused. A given category replaces the central widget, and QMainWindow
    // deletes the old one, so pointers into the previous content must not be kept.
    if (settingsWindow_) {
        if (category)
            settingsWindow_->setCentralWidget(factory_->makeSettingsContent(*context, *category));
        settingsWindow_->show();
        settingsWindow_->raise();
        settingsWindow_->activateWindow();
        return;
    }
    auto* window = new ShellWindow(kSettingsAutosaveName, [this](QWidget* w) { windowWillClose(w); });
    addApplicationMenu(*window);
    window->setCentralWidget(factory_->makeSettingsContent(*context, category.value_or(*kGeneralSettingsCategory)));
    window->setUnifiedTitleAndToolBarOnMac(true);
    // Set before the saved frame is restored, because Qt holds the geometry to the minimum: a
    // stored 500 by 300 frame comes back as 640 by 420.
    window->setMinimumSize(kSettingsMinimumSize);
    window->resize(kSettingsSize);
    centre(*window);
    restoreWindowFrame(*window, kSettingsAutosaveName);
    fitWindowIntoScreen(*window);
    window->setWindowTitle("Tarnwick Settings");
    window->setAccessibleName("Tarnwick Settings");
    settingsWindow_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

// At most one import window exists; a new link replaces the wizard already open rather than adding
// a second.
void WindowManager::showImportWizard(const std::string& linkURL)
{
    activate();
    if (importWizardWindow_) {
        // close() runs windowWillClose at once, which clears the member, hence the pointer taken
        // beforehand. It stays valid because deletion waits for the event loop, and a second
        // deleteLater does no harm.
        QWidget* previous = importWizardWindow_.data();
        previous->close();
        importWizardWindow_.clear();
        previous->deleteLater();
    }
    platform::ManagedObjectContext* context = menuBar_.viewContext();
    if (!context) {
        console("Error: Managed object context not available to create import wizard window.");
        // The alert blocks until dismissed, so it is queued to run after this call has returned.
        // The copied shared pointer keeps the alerts object alive until then, even if setAlerts
        // swaps it meanwhile.
        auto alerts = alerts_;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [alerts] { alerts->showImportError("Unable to access application data"); },
            Qt::QueuedConnection);
        return;
    }
    auto* window = new ShellWindow("", [this](QWidget* w) { windowWillClose(w); });
    window->setCentralWidget(factory_->makeImportContent(*context, linkURL));
    // Fixed before centring, which reads the size. With no saved frame, this window opens centred
    // each time.
    window->setFixedSize(kImportSize);
    centre(*window);
    window->setWindowTitle("Import Preset");
    window->setAccessibleName("Import Preset");
    // Changed before show(), since altering window flags hides a visible window.
    window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    importWizardWindow_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

// Called from inside the window's own closeEvent, so deletion must be deferred; deleting here
// would destroy the object while its handler still runs. Clearing the pointer first makes the next
// request build a new window. The main window matches neither branch and survives.
void WindowManager::windowWillClose(QWidget* window)
{
    if (window && window == importWizardWindow_.data()) {
        console("Import wizard window closing, performing cleanup.");
        importWizardWindow_.clear();
        window->deleteLater();
    } else if (window && window == settingsWindow_.data()) {
        console("Settings window closing, performing cleanup.");
        settingsWindow_.clear();
        window->deleteLater();
    }
}

// Covers windows still open, such as at shutdown. Hidden ones are skipped because closing or
// hiding them already saved their frames.
void WindowManager::saveFrames() const
{
    if (appWindow_ && appWindow_->isVisible())
        saveWindowFrame(*appWindow_, kMainAutosaveName);
    if (settingsWindow_ && settingsWindow_->isVisible())
        saveWindowFrame(*settingsWindow_, kSettingsAutosaveName);
}

} // namespace tarnwick
