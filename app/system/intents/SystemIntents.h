#pragma once
// The application's App Intents and user activities behind the shell's IntentServices seam:
// at launch it logs the intents, makes sure the session bus can start the application for an
// intent, exports the intents on the bus and registers the advertised activities.
#include "app/ports/ShellServices.h"
#include "app/ports/WyrloRouting.h"
#include "app/system/intents/IntentActivity.h"
#include "app/system/intents/TarnwickAppIntentProvider.h"
#include "platform/appintents/AppIntents.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

namespace platform {
class AppIntentsBusService;
}

class SystemIntents final : public IntentServices {
public:
    // The application's host, with the intents, the query and the App Shortcuts declared on
    // first use.
    static platform::AppIntentsHost& host();

    struct Dependencies {
        // The delegate's continue-activity callback.
        std::function<bool(const UserActivity&)> continueUserActivity;
        // The program the bus starts for an intent (none: no service file is written).
        std::optional<std::filesystem::path> executable;
        // Off in tests that drive the host in-process.
        bool exportOnBus = true;
    };

    explicit SystemIntents(Dependencies dependencies);
    ~SystemIntents() override;

    // The application's: the continue callback goes to the deep-link handler among `deepLinks`.
    static std::shared_ptr<SystemIntents> forApplication(const std::shared_ptr<DeepLinkRouter>& deepLinks);

    void logAvailableIntents() override;
    void registerActivities() override;

    TarnwickAppIntentProvider intentProvider;
    IntentActivity& intentActivity;

    // The D-Bus service file that starts `executable` in the background.
    static std::string busServiceText(const std::filesystem::path& executable);
    static std::filesystem::path busServiceFile();
    // Writes the file when it is missing or differs; false (after a console line) when it cannot.
    static bool installBusService(const std::filesystem::path& executable);

private:
    Dependencies deps_;
    std::unique_ptr<platform::AppIntentsBusService> bus_;
};

} // namespace tarnwick
