/*
 * Holds a requested relaunch, and a folder to delete after it, in process-wide slots until the end
 * of the run. requestRelaunch only records; launchIfRequested takes the record out, runs the
 * opener and deletes the folder once the opener has succeeded. One mutex guards both slots.
 */
#include "app/shell/AppRestart.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

#include <mutex>
#include <unistd.h>

namespace tarnwick::AppRestart {

namespace {

struct Pending {
    std::filesystem::path program;
    std::string bundleURL;
};

std::mutex g_mutex;
platform::NoDestructor<std::optional<Pending>> g_pending;
platform::NoDestructor<std::optional<std::filesystem::path>> g_removeAfter;

} // namespace

std::optional<std::string> requestRelaunch(const std::string& bundleURL)
{
    const auto program = platform::paths::systemProgram("/usr/bin/open");
    if (::access(program.c_str(), X_OK) != 0)
        return "No such file or directory: " + program.string();
    // A later request replaces an earlier one, while a failed check above leaves the earlier one
    // in place.
    std::lock_guard lock(g_mutex);
    *g_pending = Pending{program, bundleURL};
    return std::nullopt;
}

bool isRequested()
{
    std::lock_guard lock(g_mutex);
    return g_pending->has_value();
}

void removeAfterRelaunch(const std::filesystem::path& folder)
{
    std::lock_guard lock(g_mutex);
    *g_removeAfter = folder;
}

bool launchIfRequested()
{
    std::optional<Pending> pending;
    {
        std::lock_guard lock(g_mutex);
        // Swapping with an empty optional takes the request out under the lock, so the opener runs
        // without the lock held and a second call finds nothing to start.
        pending.swap(*g_pending);
    }
    if (!pending)
        return true;
    platform::ProcessRequest request;
    request.program = pending->program;
    request.args = {pending->bundleURL};
    request.timeLimit = std::chrono::seconds(10);
    // The new instance must not keep our pipes open.
    request.outputGrace = std::chrono::milliseconds(0);
    const auto result = platform::ProcessRunner().run(request);
    if (!result.succeeded()) {
        platform::console("Failed to restart app: "
                          + result.startError.value_or("open ended with status " + std::to_string(result.exitStatus)));
        // The folder slot is left untouched here, so the folder survives a failed start.
        return false;
    }
    std::optional<std::filesystem::path> remove;
    {
        std::lock_guard lock(g_mutex);
        remove.swap(*g_removeAfter);
    }
    if (remove) {
        // A folder that cannot be deleted does not turn the result into a failure, as the relaunch
        // has already started.
        std::error_code ec;
        std::filesystem::remove_all(*remove, ec);
    }
    return true;
}

void reset()
{
    std::lock_guard lock(g_mutex);
    g_pending->reset();
    g_removeAfter->reset();
}

} // namespace tarnwick::AppRestart
