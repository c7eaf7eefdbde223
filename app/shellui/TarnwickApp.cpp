#include "app/shellui/TarnwickApp.h"

#include "app/apply/DockApplyEngine.h"
#include "app/dock/DockManager.h"
#include "app/lastcontextui/LastContextStartup.h"
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/HotkeyStartup.h"
#include "app/hotkeys/views/HotkeysDetailView.h"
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
#include "app/shell/ThemeManager.h"
#include "app/shellui/DatabaseAlert.h"
#include "app/shellui/ThemePalette.h"
#include "app/updater/TarnwickUpdaterController.h"
#include "app/shell/MenuBarManager.h"
#include "app/shellui/AppPresenceWiring.h"
#include "app/shellui/ImageResources.h"
#include "app/shellui/QtMainQueue.h"
#include "app/shellui/QtStatusBar.h"
#include "app/shellui/WindowManager.h"
#include "app/settings/OpenSettingsRoute.h"
#include "app/store/PersistenceController.h"
#include "platform/appinstance/AppInstance.h"
#include "platform/appinstance/UrlEndpoint.h"
#include "platform/foundation/Url.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/log/Logger.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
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

} // namespace

namespace {

// A new Pelloray 5 session gets the companion-dock visibility of the preset applied last.
class EnginePellorayDocks final : public PellorayDocks {
public:
    void applyPellorayIntegration(const std::string& presetName) override
    {
        DockManager::applyPellorayIntegration(presetName);
    }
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
    services.focusMode = FocusModeCoordinator::shared();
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

int TarnwickApp::run(int argc, char** argv)
{
    return run(argc, argv, Extensions{});
}

int TarnwickApp::run(int argc, char** argv, Extensions extensions)
{
    const LaunchArguments arguments = LaunchArguments::parse(argc, argv);
    platform::Logger logger("TarnwickApp", platform::LogPrivacy::publicValues);

    // One application per HOME: hand the request over before touching the display or the store.
    // The launcher did so already; this covers a first instance that started meanwhile.
    const auto links = platform::LaunchLinks::fromArguments(argc, argv);
    std::unique_ptr<platform::AppInstanceServer> instance;
    const auto socketPath = platform::appInstanceSocketPath();
    // Requests arrive on the listener's thread and are answered on the main queue, which runs
    // only once the handler below is in place.
    auto onRequest = std::make_shared<std::function<void(const platform::InstanceRequest&)>>();
    // The Dock's menu requests, answered once the delegate exists.
    auto dockMenu = std::make_shared<std::shared_ptr<DockMenuController>>();
    platform::AppInstanceServer::Options instanceOptions;
    instanceOptions.menu = [dockMenu](const platform::PeerCredentials&) -> std::optional<std::string> {
        auto controller = std::atomic_load(dockMenu.get());
        return controller ? dockMenuFromMainQueue(controller, std::chrono::milliseconds(1500)) : std::nullopt;
    };
    for (int attempt = 0; attempt < 2 && !instance; ++attempt) {
        instance = platform::AppInstanceServer::listen(
            socketPath,
            [onRequest](const platform::InstanceRequest& r, const platform::PeerCredentials&) {
                platform::MainQueue::shared().post([onRequest, r] {
                    if (*onRequest)
                        (*onRequest)(r);
                });
            },
            instanceOptions);
        if (instance)
            break;
        if (platform::handOverToRunningInstance(socketPath, links).outcome == platform::Handoff::Outcome::handedOver) {
            platform::console("Tarnwick is already running; handed the request to it.",
                              platform::ConsoleStream::standardOutput);
            return 0;
        }
        // It ended between the two steps: try to become the instance once more.
    }
    if (!instance) {
        platform::console("Tarnwick could not reach the running instance.");
        return 1;
    }
    registerApplicationUrlSchemes();

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarnwick");
    QApplication::setOrganizationDomain("ovrin.com");
    QApplication::setQuitOnLastWindowClosed(false);
    attachMainQueueToQt();
    // Themes load before the first window; windows recolour when the system appearance changes.
    ThemeManager::shared();
    watchSystemAppearance();
    // The updater exists, and has started, before the first window or menu.
    auto updaterController = std::make_unique<TarnwickUpdaterController>(true);
    UpdaterControllerStorage::updater = updaterController->updater();
    updaterController->updater()->setRelaunchHandler([](const std::filesystem::path& installed,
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
    // Older versions kept the Quenlo token in a clear-text file: it moves into the keyring.
    migrateLegacyQuenloToken();

    PersistenceController& store = PersistenceController::shared();
    startGlobalHotkeys();
    hotkeys_page::registerHotkeysSettingsPage();
    MenuBarManager& menuBar = MenuBarManager::shared();
    ShellServices services = extensions.services;
    menuBar.setServices(services);
    // The settings' interface effects that reach the status item.
    AppSettingsServices settingsServices;
    settingsServices.lockDock = LockDockControl::sharedMonitor();
    settingsServices.presence = makeAppModeControl(services, menuBar);
    settingsServices.hotkeyTimings = AdvancedHotkeyManager::sharedTimings();
    // The companion-dock integration lives from the start, so it hears Pelloray's notifications
    // and every application launch; the settings and the apply engine reach it.
    auto pelloray = std::make_shared<PellorayServices>(TarnwickIntegration::shared());
    settingsServices.pelloray = pelloray;
    AppSettings::shared().setServices(settingsServices);
    {
        DockApplyEnvironment environment;
        environment.pelloray = pelloray;
        DockApplyEngine::shared().setEnvironment(std::move(environment));
    }
    pelloray->integration()->loadAvailableDocks();
    menuBar.setImageLookup(hasImageResource);

    AppDelegate* delegatePtr = nullptr;
    auto terminate = [&delegatePtr] {
        if (delegatePtr)
            delegatePtr->beginTermination();
    };
    auto windows = std::make_shared<WindowManager>(
        menuBar, WindowManager::MenuCommands{
                     [] {
                         QMessageBox::about(nullptr, "About Tarnwick",
                                            "Tarnwick\nYour Dock, as a library of named presets.");
                     },
                     [services] { services.updater->checkForUpdates(); },
                     [services] { return services.updater->canCheckForUpdates(); }, terminate});
    windows->setContentFactory(extensions.content);
    windows->setAlerts(extensions.alerts);
    menuBar.setWindows(windows);
    // Requests for a settings page ("OpenPelloraySettings") from anywhere in the application.
    auto openSettingsRoute = settings::observeOpenSettingsRequests(
        platform::NotificationCenter::defaultCenter(), platform::MainQueue::shared(),
        [&menuBar](const std::optional<SettingsCategory>& category) { menuBar.showSettingsWindow(category); });
    menuBar.setApplicationControl(std::make_shared<QtApplicationControl>(terminate));
    menuBar.setStatusBar(std::make_shared<QtStatusBar>([&menuBar](const StatusMenuItem& item) { menuBar.perform(item); }));

    bool exiting = false;
    AppDelegate::Dependencies deps;
    deps.menuBar = &menuBar;
    deps.viewContext = [&store] { return store.safeViewContext(); };
    deps.replyTerminateNow = [&] {
        if (exiting)
            return;
        exiting = true;
        endEventLoops();
    };
    AppDelegate delegate(services, deps);
    delegatePtr = &delegate;
    // The scene's own provider, besides the delegate's.
    const TarnwickAppIntentProvider intentProvider;

    *onRequest = [&](const platform::InstanceRequest& r) {
        if (delegate.isTerminating())
            return;
        if (r.action == platform::InstanceRequest::Action::reopen)
            delegate.shouldHandleReopen();
        else if (r.action == platform::InstanceRequest::Action::dockMenuChoice) {
            if (auto controller = std::atomic_load(dockMenu.get()))
                controller->choose(r.menu, r.item);
        }
        else if (r.action == platform::InstanceRequest::Action::open)
            services.deepLinks->openURLs(r.urls);
    };
    std::atomic_store(dockMenu.get(), std::make_shared<DockMenuController>(
                                          menuBar, [&delegate] { return delegate.viewContext(); }, services.shortcuts));
    // URL messages of other applications, each dispatched with its sender as the current message,
    // so the Wyrlo routing can tell who sent it; the sender's signature is checked before, off the
    // main thread.
    std::unique_ptr<platform::UrlEndpoint> urlEndpoint;
    try {
        urlEndpoint = platform::UrlEndpoint::listen(
            [&](const platform::UrlMessage& message) {
                if (!delegate.isTerminating())
                    services.deepLinks->openURLs({message.url});
            },
            nullptr, &wyrlo::AuthenticatedAppMessage::checkSender);
    } catch (const std::system_error& error) {
        logger.error("Could not open the URL endpoint: {}", error.what());
    }

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        logger.notice("Termination signal received");
        terminate();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [&](QSessionManager&) { terminate(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        windows->saveFrames();
        delegate.prepareForExit();
    });

    platform::Notification launch{"NSApplicationDidFinishLaunchingNotification", {}, {}};
    if (arguments.backgroundLaunch || arguments.openedWithLinks)
        launch.userInfo.set(AppDelegate::kLaunchIsDefaultLaunchKey, false);
    delegate.startApplication(launch);
    if (!arguments.urls.empty())
        platform::MainQueue::shared().post([&] { services.deepLinks->openURLs(arguments.urls); });

    int status = app.exec();
    openSettingsRoute.reset();
    urlEndpoint.reset();
    instance.reset();
    std::atomic_store(dockMenu.get(), std::shared_ptr<DockMenuController>());
    // A restart asked for during the run starts the bundle again once the socket is closed.
    AppRestart::launchIfRequested();
    *onRequest = nullptr;
    menuBar.setStatusBar(nullptr);
    menuBar.hideStatusItem();
    platform::MainQueue::shared().runPending();
    menuBar.setWindows(nullptr);
    detachMainQueueFromQt();
    // The updater's threads end here, not among the static objects.
    UpdaterControllerStorage::updater.reset();
    updaterController.reset();
    return status;
}

} // namespace tarnwick
