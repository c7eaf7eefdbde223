/*
 * Sets up one process-wide App Intents host, passes activities continued through it to the
 * application's callback and offers it on the session bus. Constructing a SystemIntents puts its
 * callback on that shared host. logAvailableIntents() then logs the intents, refreshes the D-Bus
 * service file and starts the bus service, which bus_ keeps for the object's lifetime.
 */
#include "app/system/intents/SystemIntents.h"

#include "app/shell/DeepLinkHandler.h"
#include "app/system/intents/PresetIntents.h"
#include "platform/appintents/AppIntentsBus.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/UserFiles.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Bundle.h"

#include <system_error>

namespace tarnwick {

platform::AppIntentsHost& SystemIntents::host()
{
    // Built on the first call and never deleted, so the reference stays valid until the process
    // ends.
    static platform::AppIntentsHost* host = [] {
        auto* h = new platform::AppIntentsHost("Tarnwick", "com.ovrin.Tarnwick");
        declareTarnwickIntents(*h);
        return h;
    }();
    return *host;
}

SystemIntents::SystemIntents(Dependencies dependencies)
    : intentActivity(IntentActivity::shared()), deps_(std::move(dependencies))
{
    // The callback is copied out of deps_ (the parameter has already been moved from), so the
    // handler on the long-lived host does not depend on this object.
    host().setContinueActivityHandler([continueActivity = deps_.continueUserActivity](
                                          const platform::UserActivityRecord& record) {
        return continueActivity ? continueActivity(userActivityFrom(record)) : false;
    });
}

// Defined here because bus_ needs the complete AppIntentsBusService to be destroyed, and the
// header only declares it.
SystemIntents::~SystemIntents() = default;

std::shared_ptr<SystemIntents> SystemIntents::forApplication(const std::shared_ptr<DeepLinkRouter>& deepLinks)
{
    Dependencies deps;
    // Held weakly, so the handler on the host does not keep the router alive.
    std::weak_ptr<DeepLinkRouter> weak = deepLinks;
    deps.continueUserActivity = [weak](const UserActivity& activity) {
        auto router = weak.lock();
        if (auto* handler = dynamic_cast<DeepLinkHandler*>(router.get()))
            return handler->continueUserActivity(activity);
        // A router that is gone or is no DeepLinkHandler still yields true; only an empty callback
        // makes the host's handler answer false by itself.
        return true;
    };
    deps.executable = platform::Bundle::main().bundlePath() / "Contents" / "MacOS" / "Tarnwick";
    return std::make_shared<SystemIntents>(std::move(deps));
}

void SystemIntents::logAvailableIntents()
{
    intentProvider.logAvailableIntents();
    // Once bus_ is set, another call only logs; after a failed start it is still null, so the next
    // call tries again.
    if (!deps_.exportOnBus || bus_)
        return;
    // A failed write does not stop the export: a running application can still be offered on the
    // bus.
    if (deps_.executable)
        installBusService(*deps_.executable);
    auto started = platform::AppIntentsBusService::start(host(), platform::MainQueue::shared());
    if (!started) {
        platform::console("App Intents unavailable: " + started.error());
        return;
    }
    bus_ = std::move(*started);
}

void SystemIntents::registerActivities() { intentActivity.registerActivities(); }

namespace {

// A word of the service file's Exec line, quoted as the bus daemon's shell-like parser reads it.
std::string quoted(const std::string& word)
{
    // A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

std::string SystemIntents::busServiceText(const std::filesystem::path& executable)
{
    return "[D-BUS Service]\nName=com.ovrin.Tarnwick\nExec=" + quoted(executable.string()) + " --background-launch\n";
}

std::filesystem::path SystemIntents::busServiceFile()
{
    return platform::paths::xdgDataHome() / "dbus-1" / "services" / "com.ovrin.Tarnwick.service";
}

bool SystemIntents::installBusService(const std::filesystem::path& executable)
{
    const auto file = busServiceFile();
    // The text is never empty, so the "" that replaces a failed read cannot match it and the file
    // is written.
    const std::string text = busServiceText(executable);
    // Read no further than the text: a longer file differs anyway.
    if (platform::readWholeFile(file, {.maxBytes = text.size()}).value_or("") == text)
        return true;
    std::error_code error;
    // The error code is not examined; the result of the write below decides.
    std::filesystem::create_directories(file.parent_path(), error);
    if (auto written = platform::writeFileAtomically(file, text); !written) {
        platform::console("Could not write " + file.string() + ": " + written.error());
        return false;
    }
    return true;
}

} // namespace tarnwick
