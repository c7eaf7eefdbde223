/*
 * Finds out which Pelloray applications are running or installed, through the platform's workspace
 * and bundle services. Callers get one shared object from workspace() and ask it by bundle
 * identifier; both questions compare identifiers through sameIdentifier. The object has no fields,
 * so answers are worked out anew at each call.
 */
#include "core/pelloray/TarnwickIntegration.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <algorithm>
#include <filesystem>

namespace tarnwick {

// Folds ASCII letters only and ignores the locale; other bytes must match exactly. The sizes are
// compared first because this form of std::equal reads as many characters from b as a has, and
// would run past the end of a shorter b.
bool PellorayApplications::sameIdentifier(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

namespace {

class WorkspaceApplications final : public PellorayApplications {
public:
    std::vector<RunningPelloray> running(std::string_view bundleIdentifier) const override
    {
        std::vector<RunningPelloray> out;
        // The record of launches, not /proc: this is asked on the main thread, at Pelloray's
        // launches and ends among others.
        for (const auto& app : platform::Workspace::shared().announcedApplications()) {
            // An application without an identifier is skipped. Several processes with the same
            // identifier give one entry each.
            auto id = app.bundleIdentifier();
            if (id && sameIdentifier(*id, bundleIdentifier))
                out.push_back(RunningPelloray{app.processIdentifier(), app.launchDate()});
        }
        return out;
    }

    bool isInstalled(std::string_view bundleIdentifier) const override
    {
        namespace paths = platform::paths;
        const std::filesystem::path home = paths::home();
        // Only the identifier counts: any of these places may hold either generation.
        const std::vector<std::filesystem::path> places = {
            paths::systemPath("/Applications/Pelloray.app"),   home / "Applications/Pelloray.app",
            paths::systemPath("/Applications/Pelloray 4.app"), paths::systemPath("/Applications/Pelloray 5.app"),
            home / "Applications/Pelloray 4.app",              home / "Applications/Pelloray 5.app",
        };
        for (const auto& place : places) {
            // A place without a readable bundle, or with another identifier, does not end the
            // search.
            auto bundle = platform::Bundle::atPath(place);
            if (!bundle)
                continue;
            auto id = bundle->bundleIdentifier();
            if (id && sameIdentifier(*id, bundleIdentifier))
                return true;
        }
        // Covers copies kept elsewhere. The workspace may name a location that has since gone, so
        // the file is checked too; the error_code form turns a failed check into false instead of
        // an exception.
        auto url = platform::Workspace::shared().urlForApplication(bundleIdentifier);
        if (!url)
            return false;
        std::error_code ec;
        return std::filesystem::exists(url->filePath(), ec);
    }
};

} // namespace

// The first call creates the object, and the language makes simultaneous first calls wait for it.
// Callers receive shared pointers to that same object.
std::shared_ptr<PellorayApplications> PellorayApplications::workspace()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<std::shared_ptr<WorkspaceApplications>> applications(std::make_shared<WorkspaceApplications>());
    return *applications;
}

} // namespace tarnwick
