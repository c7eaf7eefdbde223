#include "app/shellui/TarnwickApp.h"

#include "app/apply/DockApplyEngine.h"
#include "app/dock/DockManager.h"
#include "app/lastcontextui/LastContextStartup.h"
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/HotkeyStartup.h"
#include "app/hotkeys/views/PresetSwitchConfirmation.h"
#include "app/hotkeys/ShortcutManager.h"
#include "app/exchange/QuenloToken.h"
#include "app/pelloray/PellorayServices.h"
#include "app/pelloray/PellorayWyrloWiring.h"
#include "app/provider/views/PresetProviderWiring.h"
#include "app/system/focus/FocusModeCoordinator.h"
#include "app/system/intents/SystemIntents.h"
#include "core/pelloray/TarnwickIntegration.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AppRestart.h"
#include "app/shell/AppStoreMaintenance.h"
#include "app/shell/CrashReporting.h"
#include "app/appsettings/AppSettings.h"
#include "app/appsettings/ThemeManager.h"
#include "app/shellui/DatabaseAlert.h"
#include "app/ui/AccessibleComboBox.h"
#include "app/ui/SettingsStyle.h"
#include "app/ui/ThemePalette.h"
#include "app/updater/TarnwickUpdaterController.h"
#include "app/updater/views/StandardUserDriver.h"
#include "app/shell/MenuBarManager.h"
#include "app/shellui/AppPresenceWiring.h"
#include "app/ui/ImageResources.h"
#include "app/ui/ScrolledAccessibility.h"
#include "app/shellui/QtMainQueue.h"
#include "app/shellui/QtStatusBar.h"
#include "app/shellui/WindowManager.h"
#include "app/settings/OpenSettingsRoute.h"
#include "app/store/PersistenceController.h"
#include "platform/appinstance/AppInstance.h"
#include "platform/appinstance/UrlEndpoint.h"
#include "platform/foundation/Url.h"
#include "platform/memory/StartupHeap.h"
#include "platform/workspace/Workspace.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/log/Logger.h"
#include "platform/process/QuitDeadline.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

int g_signalPipe[2] = {-1, -1};

// How long a quit asked for by a signal or the session's end may make no step before the process
// is ended without it: the delegate gives the Wyrlo services 1.5 seconds to stop, and a loaded
// machine may take as long again for each of the other steps.
constexpr auto kQuitGrace = std::chrono::seconds(5);

void onSignal(int signal)
{
    platform::QuitDeadline::signalled(signal);
    char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

// The final step of every quit. QCoreApplication::quit() asks each window to close and gives up
// when one refuses (a button-less progress box, an alert without an escape button), which left
// the process running; ending the event loops cannot be refused. Ending them first also makes a
// modal loop that a window opens while it closes return at once. Each window is then asked to
// close, so its close handling still runs; one that refuses is hidden and left behind.
void endEventLoops()
{
    QCoreApplication::exit(0);
    // A window's close handling may delete other windows.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows.append(window);
    for (const QPointer<QWidget>& window : windows) {
        if (!window || !window->isVisible())
            continue;
        if (!window->close() && window)
            window->hide();
    }
}

class QtApplicationControl final : public ApplicationControl {
public:
    explicit QtApplicationControl(std::function<void()> terminate) : terminate_(std::move(terminate)) {}
    void terminate() override { terminate_(); }

private:
    std::function<void()> terminate_;
};

// A new Pelloray 5 session gets the companion-dock visibility of the preset applied last.
class EnginePellorayDocks final : public PellorayDocks {
public:
    // The name is the last-applied record's; the record's id tells it from a namesake.
    void applyPellorayIntegration(const std::string&) override { DockManager::reapplyPellorayForLastAppliedPreset(); }
};

// The menus' shortcut texts, from the shortcut manager (created on the first question).
class ManagerShortcutLookup final : public ShortcutLookup {
public:
    std::optional<PresetShortcut> shortcutForPreset(const platform::Uuid& presetID) override
    {
        auto shortcut = ShortcutManager::shared().shortcutForPreset(presetID);
        if (!shortcut)
            return std::nullopt;
        return PresetShortcut{platform::keyDisplayName(shortcut->key), shortcut->modifiers,
                              shortcut->presetName.value_or("")};
    }
};

// The Focus bridge starts a second after the status item shows: its first publication reads
// every preset, which is to hold back neither the item nor its menu, which a user may open as soon
// as the item is there. Without a status item (Dock app only) it starts at once.
class FocusAfterStatusItem final : public FocusModeControl {
public:
    static constexpr auto kDelayAfterStatusItem = std::chrono::seconds(1);

    explicit FocusAfterStatusItem(std::shared_ptr<FocusModeControl> focus) : focus_(std::move(focus)) {}

    void start() override
    {
        wanted_ = std::make_shared<bool>(true);
        if (AppSettings::shared().appMode() == "dockAppOnly") {
            focus_->start();
            return;
        }
        MenuBarManager::shared().afterStatusItemShown([focus = focus_, wanted = std::weak_ptr<bool>(wanted_)] {
            platform::MainQueue::shared().postAfter(kDelayAfterStatusItem, [focus, wanted] {
                if (auto still = wanted.lock(); still && *still)
                    focus->start();
            });
        });
    }

    void stop() override
    {
        if (wanted_)
            *wanted_ = false;
        focus_->stop();
    }

private:
    std::shared_ptr<FocusModeControl> focus_;
    std::shared_ptr<bool> wanted_;
};

} // namespace

ShellServices TarnwickApp::applicationServices()
{
    ShellServices services;
    services.shortcuts = std::make_shared<ManagerShortcutLookup>();
    services.lockDock = LockDockStartup::sharedMonitor();
    services.pelloray = std::make_shared<EnginePellorayDocks>();
    services.lastContext = makeLastContextWindows(resourceIcon);
    installPresetProvider(services);
    installPellorayConsumer(services);
    installAppPresenceServices(services);
    services.intents = SystemIntents::forApplication(services.deepLinks);
    services.crashReporter = std::make_shared<AppCrashReporter>();
    services.updater = std::make_shared<StoredUpdaterControl>();
    AppStoreMaintenance::Dependencies maintenance;
    maintenance.showDatabaseAlert = showDatabaseAlertBox;
    services.storeMaintenance = std::make_shared<AppStoreMaintenance>(std::move(maintenance));
    services.focusMode = std::make_shared<FocusAfterStatusItem>(FocusModeCoordinator::shared());
    return services;
}

LaunchArguments LaunchArguments::parse(int argc, char** argv)
{
    LaunchArguments arguments;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--background-launch")
            arguments.backgroundLaunch = true;
    // The launcher has told the user about refused links already.
    const auto links = platform::LaunchLinks::fromArguments(argc, argv);
    arguments.urls = links.links;
    arguments.openedWithLinks = links.any;
    return arguments;
}

namespace {

// How long a quit waits for a Dock apply under way: enough for a slow one, not for ever.
constexpr auto kApplyEndLimit = std::chrono::seconds(20);
// After this long the start is over, whatever the size of the library.
constexpr auto kStartOver = std::chrono::seconds(3);

// One run of the application. run() calls the steps in order; the members are declared in the
// order the steps make them, so they end in the reverse order.
class ApplicationRun {
public:
    ApplicationRun(int& argc, char** argv, TarnwickApp::Extensions extensions)
        : argc_(argc), argv_(argv), extensions_(std::move(extensions)), arguments_(LaunchArguments::parse(argc, argv))
    {
    }

    int run()
    {
        if (auto status = becomeTheInstance())
            return *status;
        // The installed applications are read on a thread of their own while the start goes on.
        platform::Workspace::shared().prepareApplicationIndex();
        registerApplicationUrlSchemes();
        if (!catchTerminationSignals())
            return 1;
        startToolkit();
        startUpdater();
        // Older versions kept the Quenlo token in a clear-text file: it moves into the keyring.
        migrateLegacyQuenloToken();
        startServices();
        makeWindows();
        makeDelegate();
        answerInstanceRequests();
        openUrlEndpoint();
        connectQuitSources();
        launch();
        const int status = app_->exec();
        platform::QuitDeadline::stepDone();
        shutDown();
        return status;
    }

private:
    // One application per HOME: the request is handed over before the display or the store is
    // touched. The launcher did so already; this covers a first instance that started meanwhile.
    // Gives the exit status when this start ends here.
    std::optional<int> becomeTheInstance()
    {
        const auto links = platform::LaunchLinks::fromArguments(argc_, argv_);
        const auto socketPath = platform::appInstanceSocketPath();
        platform::AppInstanceServer::Options instanceOptions;
        instanceOptions.menu = [dockMenu = dockMenu_](const platform::PeerCredentials&) -> std::optional<std::string> {
            auto controller = std::atomic_load(dockMenu.get());
            return controller ? dockMenuFromMainQueue(controller, std::chrono::milliseconds(1500)) : std::nullopt;
        };
        for (int attempt = 0; attempt < 2 && !instance_; ++attempt) {
            // Requests arrive on the listener's thread and are answered on the main queue, which
            // runs only once the handler is in place.
            try {
                instance_ = platform::AppInstanceServer::listen(
                    socketPath,
                    [onRequest = onRequest_](const platform::InstanceRequest& r, const platform::PeerCredentials&) {
                        platform::MainQueue::shared().post([onRequest, r] {
                            if (*onRequest)
                                (*onRequest)(r);
                        });
                    },
                    instanceOptions);
            } catch (const platform::SocketPathBlocked& blocked) {
                platform::console("Tarnwick could not start: " + blocked.path().string()
                                  + " is in the way of its single-instance socket. Remove it and start Tarnwick again.");
                return 1;
            }
            if (instance_)
                break;
            if (platform::handOverToRunningInstance(socketPath, links).outcome == platform::Handoff::Outcome::handedOver) {
                platform::console("Tarnwick is already running; handed the request to it.",
                                  platform::ConsoleStream::standardOutput);
                return 0;
            }
            // It ended between the two steps: try to become the instance once more.
        }
        if (!instance_) {
            platform::console("Tarnwick could not reach the running instance.");
            return 1;
        }
        return std::nullopt;
    }

    // SIGTERM, SIGINT and SIGHUP (the terminal closed) become a quit request on the main thread
    // (connectQuitSources); the deadline ends the process should that thread never get to it, or a
    // step of the quit stall. A Dock command under way ends at once and its write is put back
    // first, a second signal included.
    static bool catchTerminationSignals()
    {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        if (!platform::QuitDeadline::install(kQuitGrace))
            return false;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
        return true;
    }

    void startToolkit()
    {
        app_.emplace(argc_, argv_);
        QApplication::setApplicationName("Tarnwick");
        QApplication::setOrganizationDomain("ovrin.com");
        QApplication::setQuitOnLastWindowClosed(false);
        ui::nameDropDownsByLabel();
        // Before any widget is made: an interface, once asked for, stays the widget's.
        ui::reportScrolledOutWidgets();
        attachMainQueueToQt();
        // Themes load before the first window; windows recolour when the system appearance changes.
        ThemeManager::shared();
        watchSystemAppearance();
        // The application's palette follows the shared manager from the first window on.
        settings::SettingsTheme::instance().setManager(nullptr);
    }

    // The updater exists, and has started, before the first window or menu.
    void startUpdater()
    {
        updaterController_ = std::make_unique<TarnwickUpdaterController>(true, std::make_shared<StandardUserDriver>());
        UpdaterControllerStorage::updater = updaterController_->updater();
        updaterController_->updater()->setRelaunchHandler([](const std::filesystem::path& installed,
                                                             const std::filesystem::path& aside) {
            platform::MainQueue::shared().post([installed, aside] {
                if (auto failure = AppRestart::requestRelaunch(platform::Url::fileURL(installed, true).string())) {
                    platform::console("Failed to restart app: " + *failure);
                    return;
                }
                AppRestart::removeAfterRelaunch(aside);
                MenuBarManager::shared().applicationControl()->terminate();
            });
        });
    }

    // The store, the hotkeys, the status item's manager, the settings' effects, the companion
    // docks and the apply engine.
    void startServices()
    {
        store_ = &PersistenceController::shared();
        startGlobalHotkeys(runPresetSwitchConfirmation);
        menuBar().setServices(services_);
        // The settings' interface effects that reach the status item.
        AppSettingsServices settingsServices;
        settingsServices.lockDock = LockDockControl::sharedMonitor();
        settingsServices.presence = makeAppModeControl(services_, menuBar());
        settingsServices.hotkeyTimings = AdvancedHotkeyManager::sharedTimings();
        // The companion-dock integration lives from the start, so it hears Pelloray's
        // notifications and every application launch; the settings and the apply engine reach it.
        auto pelloray = std::make_shared<PellorayServices>(TarnwickIntegration::shared());
        settingsServices.pelloray = pelloray;
        AppSettings::shared().setServices(settingsServices);
        DockApplyEnvironment environment;
        environment.pelloray = pelloray;
        DockApplyEngine::shared().setEnvironment(std::move(environment));
        // Before any apply of this run: a Dock write cut short (the process killed) is put back.
        DockApplyEngine::shared().recoverInterruptedWrite();
        pelloray->integration()->loadAvailableDocks();
        menuBar().setImageLookup(hasImageResource);
    }

    // Asks the delegate to quit (it decides, and answers through replyTerminateNow).
    void terminate()
    {
        if (delegate_)
            delegate_->beginTermination();
    }

    void makeWindows()
    {
        const ShellServices services = services_;
        windows_ = std::make_shared<WindowManager>(
            menuBar(), WindowManager::MenuCommands{
                           [] {
                               QMessageBox::about(nullptr, "About Tarnwick",
                                                  "Tarnwick\nYour Dock, as a library of named presets.");
                           },
                           [services] { services.updater->checkForUpdates(); },
                           [services] { return services.updater->canCheckForUpdates(); }, [this] { terminate(); }});
        windows_->setContentFactory(extensions_.content);
        windows_->setAlerts(extensions_.alerts);
        menuBar().setWindows(windows_);
        // Requests for a settings page ("OpenPelloraySettings") from anywhere in the application.
        openSettingsRoute_ = settings::observeOpenSettingsRequests(
            platform::NotificationCenter::defaultCenter(), platform::MainQueue::shared(),
            [this](const std::optional<SettingsCategory>& category) { menuBar().showSettingsWindow(category); });
        menuBar().setApplicationControl(std::make_shared<QtApplicationControl>([this] { terminate(); }));
        menuBar().setStatusBar(
            std::make_shared<QtStatusBar>([this](const StatusMenuItem& item) { menuBar().perform(item); }));
    }

    void makeDelegate()
    {
        AppDelegate::Dependencies deps;
        deps.menuBar = &menuBar();
        deps.viewContext = [store = store_] { return store->safeViewContext(); };
        deps.replyTerminateNow = [this] {
            if (exiting_)
                return;
            exiting_ = true;
            platform::QuitDeadline::stepDone();
            endEventLoops();
        };
        delegate_.emplace(services_, deps);
        // The scene's own provider, besides the delegate's.
        intentProvider_.emplace();
    }

    // Reopen, the Dock menu's choices and links handed over by later starts.
    void answerInstanceRequests()
    {
        *onRequest_ = [this](const platform::InstanceRequest& r) {
            if (delegate_->isTerminating())
                return;
            if (r.action == platform::InstanceRequest::Action::reopen)
                delegate_->shouldHandleReopen();
            else if (r.action == platform::InstanceRequest::Action::dockMenuChoice) {
                if (auto controller = std::atomic_load(dockMenu_.get()))
                    controller->choose(r.menu, r.item);
            }
            else if (r.action == platform::InstanceRequest::Action::open)
                services_.deepLinks->openURLs(r.urls);
        };
        std::atomic_store(dockMenu_.get(),
                          std::make_shared<DockMenuController>(
                              menuBar(), [this] { return delegate_->viewContext(); }, services_.shortcuts));
    }

    // URL messages of other applications, each dispatched with its sender as the current
    // message, so the Wyrlo routing can tell who sent it; the sender's signature is checked
    // before, off the main thread.
    void openUrlEndpoint()
    {
        try {
            urlEndpoint_ = platform::UrlEndpoint::listen(
                [this](const platform::UrlMessage& message) {
                    if (!delegate_->isTerminating())
                        services_.deepLinks->openURLs({message.url});
                },
                nullptr, &wyrlo::AuthenticatedAppMessage::checkSender);
        } catch (const std::system_error& error) {
            logger_.error("Could not open the URL endpoint: {}", error.what());
        }
    }

    // A termination signal and the end of the session ask to quit; quitting saves the window
    // frames and lets the delegate tidy up.
    void connectQuitSources()
    {
        signalNotifier_.emplace(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&*signalNotifier_, &QSocketNotifier::activated, [this] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            logger_.notice("Termination signal received");
            platform::QuitDeadline::stepDone();
            terminate();
        });
        QObject::connect(&*app_, &QGuiApplication::commitDataRequest, [this](QSessionManager&) {
            platform::QuitDeadline::requested();
            terminate();
        });
        QObject::connect(&*app_, &QCoreApplication::aboutToQuit, [this] {
            // An apply under way ends first, while everything it reports to is still there; its
            // wait has a bound of its own, which the quit's deadline respects.
            platform::QuitDeadline::allowFor(kApplyEndLimit);
            DockApplyEngine::shared().finishBeforeQuit(kApplyEndLimit);
            platform::QuitDeadline::stepDone();
            windows_->saveFrames();
            delegate_->prepareForExit();
            PersistenceController::shared().foldJournalAtQuit();
            platform::QuitDeadline::stepDone();
        });
    }

    // The delegate's start-up sequence (AppDelegate::startApplication), then the links of this start.
    void launch()
    {
        platform::Notification launch{"NSApplicationDidFinishLaunchingNotification", {}, {}};
        if (arguments_.backgroundLaunch || arguments_.openedWithLinks)
            launch.userInfo.set(AppDelegate::kLaunchIsDefaultLaunchKey, false);
        delegate_->startApplication(launch);
        if (!arguments_.urls.empty())
            platform::MainQueue::shared().post([this] { services_.deepLinks->openURLs(arguments_.urls); });
        // The start's many rows are made by now (the status menu's within the item's first tenth
        // of a second): the heap's pad for them goes back.
        QTimer::singleShot(kStartOver, [] { platform::releaseStartupHeap(); });
    }

    void shutDown()
    {
        openSettingsRoute_.reset();
        urlEndpoint_.reset();
        instance_.reset();
        std::atomic_store(dockMenu_.get(), std::shared_ptr<DockMenuController>());
        // A restart asked for during the run starts the bundle again once the socket is closed.
        AppRestart::launchIfRequested();
        *onRequest_ = nullptr;
        menuBar().setStatusBar(nullptr);
        menuBar().hideStatusItem();
        platform::MainQueue::shared().runPending();
        menuBar().setWindows(nullptr);
        detachMainQueueFromQt();
        // The updater's threads end here, not among the static objects.
        UpdaterControllerStorage::updater.reset();
        updaterController_.reset();
    }

    static MenuBarManager& menuBar() { return MenuBarManager::shared(); }

    int& argc_;
    char** argv_;
    TarnwickApp::Extensions extensions_;
    const LaunchArguments arguments_;
    platform::Logger logger_{"TarnwickApp", platform::LogPrivacy::publicValues};
    std::unique_ptr<platform::AppInstanceServer> instance_;
    std::shared_ptr<std::function<void(const platform::InstanceRequest&)>> onRequest_ =
        std::make_shared<std::function<void(const platform::InstanceRequest&)>>();
    // The Dock's menu requests, answered once the delegate exists.
    std::shared_ptr<std::shared_ptr<DockMenuController>> dockMenu_ =
        std::make_shared<std::shared_ptr<DockMenuController>>();
    std::optional<QApplication> app_;
    std::unique_ptr<TarnwickUpdaterController> updaterController_;
    PersistenceController* store_ = nullptr;
    ShellServices services_ = extensions_.services;
    std::shared_ptr<WindowManager> windows_;
    platform::ObserverToken openSettingsRoute_;
    bool exiting_ = false;
    std::optional<AppDelegate> delegate_;
    std::optional<TarnwickAppIntentProvider> intentProvider_;
    std::unique_ptr<platform::UrlEndpoint> urlEndpoint_;
    std::optional<QSocketNotifier> signalNotifier_;
};

} // namespace

int TarnwickApp::run(int argc, char** argv, Extensions extensions)
{
    return ApplicationRun(argc, argv, std::move(extensions)).run();
}

int TarnwickApp::run(int argc, char** argv)
{
    return run(argc, argv, Extensions{});
}

} // namespace tarnwick
