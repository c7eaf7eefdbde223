/*
 * Decides which installed bundle a session talks to, or throws a Failure carrying the text for the
 * user. locate gathers the system's answers and passes them to resolve, which works only from its
 * arguments and the disk. There a usable running copy wins at once; otherwise the installed copies
 * are reduced to distinct existing paths, and the fixed candidates serve only to break a tie
 * between several. Both sides of that comparison go through standardized, since the set matches
 * whole URLs.
 */
#include "app/pelloray/PellorayProviderLocator.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Workspace.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace tarnwick {

namespace {

// One form per bundle: the lexically standardised path as a folder URL, so a trailing slash or
// a ".." component makes no second copy.
platform::Url standardized(const platform::Url& url)
{
    if (!url.isFileURL())
        return url;
    return platform::Url::fileURL(platform::standardizedPath(url.filePath().string()), true);
}

bool exists(const platform::Url& url)
{
    // The error_code overload answers false when the path cannot be examined, where the other
    // would throw.
    std::error_code error;
    return url.isFileURL() && std::filesystem::exists(url.filePath(), error);
}

std::string failureText(PellorayProviderLocator::Failure::Case c, std::int64_t count, std::string_view name)
{
    using Case = PellorayProviderLocator::Failure::Case;
    switch (c) {
    case Case::multipleRunningCopies:
        return std::to_string(count) + " copies of " + std::string(name)
            + " are running. Quit the extra copies and try again.";
    case Case::ambiguousInstallations:
        return std::to_string(count) + " " + std::string(name)
            + " installations were found and none is in /Applications. Keep one copy (or move it to /Applications) and try again.";
    case Case::notInstalled:
        return std::string(name) + " is not installed. Install a version with Wyrlo support and open it once.";
    }
    return {};
}

} // namespace

// what_ is built here because what() is noexcept and returns a pointer, which needs text that
// lives as long as the exception.
PellorayProviderLocator::Failure::Failure(Case c, std::int64_t count)
    : case_(c), count_(count), what_(failureText(c, count, "Pelloray"))
{
}

std::string PellorayProviderLocator::Failure::message(std::string_view appName) const
{
    return failureText(case_, count_, appName);
}

const char* PellorayProviderLocator::Failure::what() const noexcept
{
    return what_.c_str();
}

const std::vector<platform::Url>& PellorayProviderLocator::candidatePaths()
{
    static const platform::NoDestructor<std::vector<platform::Url>> paths([] {
        std::vector<platform::Url> list;
        for (const char* path : {"/Applications/Pelloray.app", "/Applications/Pelloray 5.app", "/Applications/Pelloray 4.app"})
            list.push_back(platform::Url::fileURL(platform::paths::systemPath(path), true));
        return list;
    }());
    return *paths;
}

platform::Url PellorayProviderLocator::locate(std::string_view bundleID)
{
    auto& workspace = platform::Workspace::shared();
    std::vector<std::optional<platform::Url>> running;
    for (const auto& application : workspace.runningApplications(bundleID)) {
        auto url = application.bundleURL();
        // A copy without a URL keeps its entry, so that resolve still counts it among the running
        // ones.
        running.push_back(url.string().empty() ? std::nullopt : std::optional(url));
    }
    return resolve(running, workspace.urlsForApplications(bundleID), candidatePaths());
}

platform::Url PellorayProviderLocator::resolve(const std::vector<std::optional<platform::Url>>& running,
                                               const std::vector<platform::Url>& installed,
                                               const std::vector<platform::Url>& candidates)
{
    if (running.size() >= 2)
        throw Failure::multipleRunningCopies(static_cast<std::int64_t>(running.size()));
    // A lone copy with no URL, or whose bundle is gone from disk, does not fail: the installed
    // copies decide instead.
    if (running.size() == 1 && running.front()) {
        auto url = standardized(*running.front());
        if (exists(url))
            return url;
    }
    std::set<platform::Url> found;
    for (const auto& url : installed) {
        auto standard = standardized(url);
        if (exists(standard))
            found.insert(standard);
    }
    if (found.size() == 1)
        return *found.begin();
    if (found.empty())
        throw Failure::notInstalled();
    // With copies at /Applications/Pelloray 5.app and in a home folder, the first candidate misses
    // and the second matches, so Pelloray 5 is returned. With two copies outside /Applications
    // nothing matches, and the failure carries the count 2.
    for (const auto& candidate : candidates)
        if (found.count(standardized(candidate)))
            return standardized(candidate);
    throw Failure::ambiguousInstallations(static_cast<std::int64_t>(found.size()));
}

} // namespace tarnwick
