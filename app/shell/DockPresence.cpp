/*
 * Shows or removes the application's Dock tile by writing or deleting one JSON file per process.
 * setActivationPolicy() drives it: the regular policy writes the file, another policy deletes it,
 * and so does the destructor. Constructing the object writes nothing, so there is no entry until
 * the regular policy is set.
 */
#include "app/shell/DockPresence.h"

#include "platform/appinstance/AppInstance.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/plist/AtomicFile.h"
#include "platform/workspace/Bundle.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;

DockPresence::Announcement DockPresence::mainBundleAnnouncement()
{
    platform::Bundle bundle = platform::Bundle::main();
    return {bundle.bundleURL().string(), bundle.bundleIdentifier().value_or(""), bundle.localizedName(),
            platform::appInstanceSocketPath()};
}

fs::path DockPresence::runningFolder()
{
    return platform::paths::cachesDir() / "com.apple.dock" / "running";
}

DockPresence::DockPresence(Announcement announcement) : announcement_(std::move(announcement)) {}

DockPresence::~DockPresence()
{
    withdraw();
}

fs::path DockPresence::entryFile() const
{
    // The process id in the name keeps two running instances from overwriting each other's entry.
    return runningFolder() / (std::to_string(::getpid()) + ".json");
}

void DockPresence::setActivationPolicy(ActivationPolicy policy)
{
    AppPresence::setActivationPolicy(policy);
    if (policy == ActivationPolicy::regular)
        announce();
    else
        withdraw();
}

void DockPresence::announce() const
{
    nlohmann::json entry{{"pid", ::getpid()},
                         {"bundleURL", announcement_.bundleURL},
                         {"bundleIdentifier", announcement_.bundleIdentifier},
                         {"name", announcement_.name},
                         {"endpoint", announcement_.endpoint.string()}};
    std::error_code ec;
    // The error is not looked at here: without the folder the write below fails, and that failure
    // is reported.
    fs::create_directories(runningFolder(), ec);
    if (auto written = platform::writeFileAtomically(entryFile(), entry.dump(), fs::perms(0600)); !written)
        platform::console("Could not show Tarnwick in the Dock: " + written.error(), platform::ConsoleStream::standardError);
}

void DockPresence::withdraw() const
{
    // The error_code form does not throw, which matters in the destructor. A file that is already
    // gone is no error, so withdrawing twice is harmless.
    std::error_code ec;
    fs::remove(entryFile(), ec);
}

} // namespace tarnwick
