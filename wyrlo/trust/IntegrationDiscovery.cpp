/*
 * Finds the one copy of a peer application to talk to and grades whether it can take part in a
 * connection. findInstallation gathers installed and running copies, keeps just the correctly
 * signed ones if there are any, lets chooseInstallationURL pick one, and then checks that bundle's
 * scheme and connection version before its signature. The choice is made on paths with links
 * resolved, so a copy reached by two routes counts once. chooseInstallationURL reports failure by
 * throwing WyrloError, which findInstallation turns into an availability. No state is kept between
 * calls.
 */
#include "wyrlo/trust/IntegrationDiscovery.h"

#include "platform/paths/Paths.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

namespace tarnwick::wyrlo {

namespace fs = std::filesystem;
using platform::Url;

namespace {

// Standardized, then with the links in its path resolved.
std::optional<fs::path> normalised(const Url& url)
{
    if (!url.isFileURL())
        return std::nullopt;
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and merely tidies the rest, so a
    // missing tail is no error. The error code keeps a failed lookup from throwing; the caller
    // gets nullopt instead.
    auto path = fs::weakly_canonical(url.standardizedFileURL().filePath(), ec);
    if (ec)
        return std::nullopt;
    return path;
}

Url asURL(const fs::path& path)
{
    return Url::fileURL(path, true);
}

} // namespace

std::string_view IntegrationDiscovery::scheme(Role role)
{
    return role == Role::provider ? "wyrlo-spike-provider" : "wyrlo-spike-consumer";
}

std::string_view IntegrationDiscovery::rawValue(Availability availability)
{
    // There is no default case, so a compiler that warns about unhandled enumerators will point
    // out a newly added one. The return after the switch serves only values outside the
    // enumeration.
    switch (availability) {
    case Availability::available:
        return "available";
    case Availability::notInstalled:
        return "notInstalled";
    case Availability::updateRequired:
        return "updateRequired";
    case Availability::ambiguousInstallation:
        return "ambiguousInstallation";
    case Availability::unverified:
        return "unverified";
    }
    return "notInstalled";
}

std::optional<IntegrationDiscovery::Availability> IntegrationDiscovery::availability(std::string_view raw)
{
    // Searching through rawValue keeps the two directions from disagreeing on a spelling. A new
    // case has to be added to this list as well, or its text will not be recognised. The
    // comparison is exact, case included.
    for (auto a : {Availability::available, Availability::notInstalled, Availability::updateRequired,
                   Availability::ambiguousInstallation, Availability::unverified})
        if (rawValue(a) == raw)
            return a;
    return std::nullopt;
}

// Running copies outrank installed ones, and copies in a preferred folder outrank the others. With
// /Applications preferred, candidates /Applications/A.app and /Users/Shared/A.app give the first;
// without a preferred folder the same two throw ambiguousProvider.
Url IntegrationDiscovery::chooseInstallationURL(const std::vector<Url>& candidates,
                                                const std::vector<std::optional<Url>>& running,
                                                const std::vector<Url>& preferredFolders)
{
    // Entries are counted before their paths are resolved, so two running instances are ambiguous
    // even when both come from the same bundle.
    if (running.size() > 1)
        throw WyrloError(WyrloError::Case::ambiguousProvider);
    if (running.size() == 1) {
        // A running copy whose location is unknown ends the search as unavailable. It does not
        // fall back to the candidates, since none of them is known to be the copy that runs.
        auto path = running.front() ? normalised(*running.front()) : std::nullopt;
        if (!path)
            throw WyrloError(WyrloError::Case::unavailable);
        return asURL(*path);
    }
    // The set drops duplicates: two links to one bundle resolve to the same path and leave a
    // single entry.
    std::set<fs::path> set;
    for (const auto& candidate : candidates)
        if (auto path = normalised(candidate))
            set.insert(*path);
    std::set<fs::path> folders;
    for (const auto& folder : preferredFolders)
        if (auto path = normalised(folder))
            folders.insert(*path);
    std::vector<fs::path> preferred;
    // Only direct children of a preferred folder match: /Applications/Tools/A.app is not preferred
    // when the folder is /Applications.
    for (const auto& path : set)
        if (folders.contains(path.parent_path()))
            preferred.push_back(path);
    if (preferred.size() == 1)
        return asURL(preferred.front());
    if (preferred.size() > 1)
        throw WyrloError(WyrloError::Case::ambiguousProvider);
    if (set.size() == 1)
        return asURL(*set.begin());
    if (set.size() > 1)
        throw WyrloError(WyrloError::Case::ambiguousProvider);
    // Reached when the set is empty: there were no candidates, or none had a usable file path.
    throw WyrloError(WyrloError::Case::unavailable);
}

IntegrationDiscovery::Installation IntegrationDiscovery::findInstallation(std::string_view bundleID,
                                                                          std::string_view teamID, Role role)
{
    const std::string_view wanted = scheme(role);
    auto& workspace = platform::Workspace::shared();
    std::vector<Url> candidates;
    for (const auto& url : workspace.urlsForApplications(bundleID)) {
        std::error_code ec;
        // Skips a listed application that is no longer on disk; the error code makes a failed
        // check count as missing instead of throwing.
        if (!fs::exists(url.filePath(), ec))
            continue;
        auto bundle = platform::Bundle::atPath(url.filePath());
        if (bundle && bundle->bundleIdentifier() == bundleID)
            candidates.push_back(url);
    }
    std::vector<std::optional<Url>> running;
    for (const auto& app : workspace.announcedApplications(bundleID))
        running.emplace_back(app.bundleURL());
    // Only copies signed for the identifier's team count: a foreign build of the same identifier
    // beside the genuine one must not make the choice ambiguous. When none is signed so, every
    // copy stays, and the chosen one is reported unverified.
    const auto verifies = [&](const Url& url) {
        try {
            verifyApplicationBundle(url, bundleID, teamID);
            return true;
        } catch (const WyrloError&) {
            return false;
        }
    };
    std::vector<Url> verifiedCandidates;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(verifiedCandidates), verifies);
    std::vector<std::optional<Url>> verifiedRunning;
    // A running copy without a bundle URL cannot be verified and is dropped here. If no copy
    // verifies at all, it stays in the unfiltered list and can make the choice unavailable.
    std::copy_if(running.begin(), running.end(), std::back_inserter(verifiedRunning),
                 [&](const std::optional<Url>& url) { return url && verifies(*url); });
    // Both lists are replaced as soon as either holds a verified copy. With one verified installed
    // copy and one foreign running copy, running becomes empty and the installed copy is chosen.
    if (!verifiedCandidates.empty() || !verifiedRunning.empty()) {
        // A genuine running copy still wins; a foreign running one no longer hides the installed.
        candidates = std::move(verifiedCandidates);
        running = std::move(verifiedRunning);
    }
    const std::vector<Url> folders{Url::fileURL(platform::paths::systemPath("/Applications"), true),
                                   Url::fileURL(platform::paths::home() / "Applications", true)};
    Url chosen;
    try {
        chosen = chooseInstallationURL(candidates, running, folders);
    } catch (const WyrloError& error) {
        if (error == WyrloError::Case::ambiguousProvider)
            return {Availability::ambiguousInstallation, std::nullopt};
        // The only other error chooseInstallationURL raises itself is unavailable, so it is
        // reported as not installed.
        return {Availability::notInstalled, std::nullopt};
    }
    auto bundle = platform::Bundle::atPath(chosen.filePath());
    std::vector<std::string> schemes;
    bool current = false;
    if (bundle) {
        if (const auto* types = bundle->objectForInfoDictionaryKey("CFBundleURLTypes"); types && types->array()) {
            for (const auto& type : *types->array()) {
                const auto* entry = type.find("CFBundleURLSchemes");
                if (!type.dictionary() || !entry || !entry->array())
                    continue;
                // One value that is not a string discards the whole entry. The loop below
                // dereferences each string without a check and relies on this test.
                if (!std::all_of(entry->array()->begin(), entry->array()->end(),
                                 [](const platform::PlistValue& v) { return v.isString(); }))
                    continue;
                for (const auto& s : *entry->array())
                    schemes.push_back(*s.string());
            }
        }
        const auto* version = bundle->objectForInfoDictionaryKey("WyrloConnectionVersion");
        // The version must match exactly and be stored as an integer: with kConnectionVersion at
        // 1, both 2 and the text "1" give updateRequired.
        current = version && version->isInteger() && version->integer() == kConnectionVersion
               && std::find(schemes.begin(), schemes.end(), wanted) != schemes.end();
    }
    if (!current)
        return {Availability::updateRequired, chosen};
    try {
        // Still needed after the filtering above: when no copy verified, the choice was made among
        // unverified ones.
        verifyApplicationBundle(chosen, bundleID, teamID);
    } catch (const WyrloError&) {
        return {Availability::unverified, chosen};
    }
    return {Availability::available, chosen};
}

} // namespace tarnwick::wyrlo
