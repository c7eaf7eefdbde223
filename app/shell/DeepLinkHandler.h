#pragma once
// The URLs the application is opened with: the "tarnwick" deep links (open, switch, import) and
// the Wyrlo bootstrap URLs, which are handed to the two Wyrlo services. Everything runs on the
// main thread; a preset switch ends in the apply engine on a background queue, and every refusal
// reaches the user as a "Deep Link Error" alert (shown later, on the main queue).
//
// One alert is open at a time and none waits for its button inside another: refusals that come
// while one is open, and all those of one request, are gathered into the next alert (at most
// kMaxGatheredLines kept; the rest are counted). A link's text is shown as plain text, with
// control characters written out and overlong lines cut.
//
//   tarnwick://open                 shows the main window
//   tarnwick://switch?id=<UUID>     applies that preset
//   tarnwick://switch?name=<NAME>   applies the first preset of that name; the value is
//                                   percent-decoded once more ("%2520" is a space)
//   tarnwick://import?url=<URL>     opens the import wizard for that address
//
// Switch links are refused within 4.0 seconds of the engine's last apply, measured on the
// engine's steady clock, so setting the wall clock back never blocks them.
#include "app/ports/ShellServices.h"
#include "app/ports/WyrloRouting.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Logger.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick {

class DockPreset;
class DockFolderStack;
class MenuBarManager;
namespace platform {
class MainQueue;
class ManagedObjectContext;
} // namespace platform

// What one "Deep Link Error" alert says: its informative text and, when it gathers more
// refusals than the text shows, every one of them for its details.
struct DeepLinkAlert {
    std::string informativeText;
    std::string detailedText; // empty: no details

    // The alert for gathered refusals (oldest first), `dropped` more not kept.
    static DeepLinkAlert gathering(const std::vector<std::string>& refusals, std::size_t dropped);
    bool operator==(const DeepLinkAlert&) const = default;
};

class DeepLinkHandler final : public DeepLinkRouter {
public:
    static constexpr double kSwitchSpacingSeconds = 4.0;
    static constexpr const char* kAlertTitle = "Deep Link Error";
    // Refusals one alert keeps, names in its text, and the longest line it shows (in bytes).
    static constexpr std::size_t kMaxGatheredLines = 500;
    static constexpr std::size_t kMaxShownLines = 25;
    static constexpr std::size_t kMaxLineBytes = 300;

    // `id` is the preset the link chose; `name` is for messages.
    using BackgroundApply = std::function<void(const std::vector<std::string>& apps,
                                               const std::vector<std::shared_ptr<DockFolderStack>>& stacks,
                                               const std::string& name, const std::optional<platform::Uuid>& id)>;

    struct Dependencies {
        platform::MainQueue* mainQueue = nullptr;  // MainQueue::shared()
        MenuBarManager* menuBar = nullptr;         // MenuBarManager::shared()
        // The delegate's store context; nullptr until start-up has set it.
        std::function<platform::ManagedObjectContext*()> viewContext;
        // DockPresetManager::fetchPresetByName of the shared manager.
        std::function<std::shared_ptr<DockPreset>(const std::string&)> fetchPresetByName;
        // Seconds since the engine's last successful apply (DockManager::secondsSinceLastApply).
        std::function<double()> secondsSinceLastApply;
        // Shows the alert "Deep Link Error" with this text and one "OK" button, after activating
        // the application; called on the main queue. It returns at once, without a loop of its
        // own, and calls `closed` (on the main queue) once the alert is gone.
        std::function<void(const DeepLinkAlert&, std::function<void()> closed)> presentAlert;
        // Runs the status menu's background apply on a user-initiated background queue
        // (MenuBarManager::applyPresetInBackground on the thread pool when absent).
        BackgroundApply applyInBackground;
        std::shared_ptr<WyrloIntegrationRouting> provider;
        std::shared_ptr<PellorayWyrloRouting> consumer;
        AppMessageAuthenticator authenticate;
        // Part of App Intents: continues an activity of the application's types.
        std::function<void(const UserActivity&)> handleIntentUserActivity;
    };

    explicit DeepLinkHandler(Dependencies dependencies);

    void openURLs(const std::vector<std::string>& urls) override { handleOpenedURLs(urls); }

    // Each URL in the order given, each on its own.
    void handleOpenedURLs(const std::vector<std::string>& urls);
    void handleDeepLink(const platform::Url& url);
    void handleOpenDeepLink();
    void handleImportDeepLink(const platform::Url& url);
    void handleSwitchDeepLink(const platform::Url& url);
    void switchPresetByID(const platform::Uuid& id);
    void switchPresetByName(const std::string& name);
    void applyPresetFromDeepLink(const std::shared_ptr<DockPreset>& preset, const std::string& name);
    // Gathers the refusal for the next alert, which is shown later on the main queue.
    void showErrorAlert(const std::string& informativeText);
    // Hands the activity to the intents and answers true, whatever its type.
    bool continueUserActivity(const UserActivity& activity);

private:
    platform::MainQueue& mainQueue() const;
    MenuBarManager& menuBar() const;
    void routeProviderURL(const std::string& url);
    void routeConsumerURL(const std::string& url);
    void scheduleAlert();
    void presentGatheredAlert();
    void alertClosed();

    struct GatheredAlerts {
        std::vector<std::string> refusals;
        std::size_t dropped = 0;
        bool open = false;      // an alert is on screen
        bool scheduled = false; // a presentation is posted
    };

    Dependencies deps_;
    std::mutex alertsMutex_;
    GatheredAlerts alerts_;
    platform::Logger logger_{"AppDelegate"};
    std::shared_ptr<DeepLinkHandler*> alive_;
};

} // namespace tarnwick
