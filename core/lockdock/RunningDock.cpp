#include "core/lockdock/RunningDock.h"

#include "platform/appinstance/AuditToken.h"
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Workspace.h"

#include <charconv>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

std::optional<pid_t> runningDockProcess()
{
    auto docks = platform::Workspace::shared().runningApplications("com.apple.dock");
    if (!docks.empty())
        return docks.front().processIdentifier();

    const std::string home = "HOME=" + platform::paths::home().string();
    std::optional<pid_t> newest;
    unsigned long long newestStart = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{})
            continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        if (platform::readProcessFile(pid, "comm").value_or("") != "Dock\n")
            continue;
        const std::string environ = platform::readProcessFile(pid, "environ").value_or("");
        bool sameHome = false;
        for (std::size_t at = 0; at < environ.size();) {
            auto end = environ.find('\0', at);
            if (environ.compare(at, end - at, home) == 0)
                sameHome = true;
            at = end == std::string::npos ? environ.size() : end + 1;
        }
        if (!sameHome)
            continue;
        const auto started = platform::processStartTime(pid).value_or(0);
        if (!newest || started >= newestStart) {
            newest = pid;
            newestStart = started;
        }
    }
    return newest;
}

} // namespace tarnwick
