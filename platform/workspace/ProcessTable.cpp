#include "platform/workspace/ProcessTable.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Bundle.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string>

namespace tarnwick::platform::processes {

namespace {

thread_local std::uint64_t t_processesRead = 0;

// The HOME in a process's environment as it started (none when it has none). Several emulated
// Macs can share one Linux account, each with its own HOME; a user's applications are those of
// the same uid and the same HOME, as on macOS a workspace lists the applications of the user's
// own session.
std::optional<std::string> homeIn(const std::string& environment)
{
    for (std::size_t start = 0; start < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', start), environment.size());
        if (environment.compare(start, 5, "HOME=") == 0)
            return environment.substr(start + 5, end - start - 5);
        start = end + 1;
    }
    return std::nullopt;
}

// This program's bundle's Contents/MacOS (with its closing "/") and the bundle's own executable,
// as /proc shows executables (links resolved); empty when this program is in no bundle.
struct OwnBundle {
    std::string macos;
    std::string executable;
};

const OwnBundle& ownBundle()
{
    static const platform::NoDestructor<OwnBundle> own([] {
        OwnBundle found;
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || !isBundleExecutable(exe.string()))
            return found;
        const auto name = Bundle::main().executableName();
        if (!name || name->empty())
            return found;
        found.macos = exe.parent_path().string() + "/";
        found.executable = *name;
        return found;
    }());
    return *own;
}

} // namespace

bool isBundleExecutable(std::string_view path)
{
    constexpr std::string_view macos = "/Contents/MacOS/";
    const auto at = path.rfind(macos);
    return at != std::string_view::npos && at > 0 && path.size() > at + macos.size()
        && path.find('/', at + macos.size()) == std::string_view::npos;
}

bool isOwnTool(std::string_view executable)
{
    const OwnBundle& own = ownBundle();
    return !own.macos.empty() && executable.size() > own.macos.size() && executable.starts_with(own.macos)
        && executable.substr(own.macos.size()) != own.executable;
}

std::string executableOf(pid_t pid)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

std::optional<RunningApplication> applicationOf(pid_t pid)
{
    return readProcess(pid, executableOf(pid)).application;
}

Reading readProcess(pid_t pid, std::string executable)
{
    ++t_processesRead;
    Reading reading;
    if (executable.empty())
        return reading;
    if (!isBundleExecutable(executable) || isOwnTool(executable)) {
        reading.image = std::move(executable);
        return reading;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        // Gone, not ours to read, or read while its exec has replaced the link but not yet laid
        // out the new environment (read empty then): nothing that lasts.
        const auto environment = readProcessFile(pid, "environ");
        const auto started = environment ? homeIn(*environment) : std::nullopt;
        if (!started)
            return reading;
        if (*started != home) {
            reading.image = std::move(executable);
            return reading;
        }
    }
    reading.application = RunningApplication::withProcessIdentifier(pid);
    return reading;
}

std::uint64_t processesReadOnThisThread()
{
    return t_processesRead;
}

std::optional<long> lastPidHandedOut()
{
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[128];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return std::nullopt;
    const std::string_view line(text, static_cast<std::size_t>(length));
    const auto space = line.find_last_of(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    long pid = 0;
    const auto digits = line.substr(space + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end == digits.data())
        return std::nullopt;
    return pid;
}

std::optional<pid_t> pidOfEntry(std::string_view name)
{
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

bool listingsStartAtAPid()
{
    const pid_t self = ::getpid();
    std::optional<pid_t> first;
    const bool listed = listProcesses(self, [&](pid_t pid, ino_t) {
        if (!first)
            first = pid;
    });
    return listed && first == self;
}

} // namespace tarnwick::platform::processes
