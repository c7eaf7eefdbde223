#include "core/lockdock/RunningDock.h"

#include "platform/paths/Paths.h"
#include "platform/workspace/Workspace.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks after boot.
unsigned long long startTime(const std::filesystem::path& proc)
{
    std::string stat = readAll(proc / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22)
            return std::stoull(field);
    }
    return 0;
}

} // namespace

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
        if (readAll(entry.path() / "comm") != "Dock\n")
            continue;
        std::string environ = readAll(entry.path() / "environ");
        bool sameHome = false;
        for (std::size_t at = 0; at < environ.size();) {
            auto end = environ.find('\0', at);
            if (environ.compare(at, end - at, home) == 0)
                sameHome = true;
            at = end == std::string::npos ? environ.size() : end + 1;
        }
        if (!sameHome)
            continue;
        auto started = startTime(entry.path());
        if (!newest || started >= newestStart) {
            newest = pid;
            newestStart = started;
        }
    }
    return newest;
}

} // namespace tarnwick
