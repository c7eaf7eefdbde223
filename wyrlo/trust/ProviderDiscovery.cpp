/*
 * Turns the applications that open the provider URL into candidates with a status, a name and,
 * where the contract is valid, a manifest. URLs are first reduced to one per path; then each
 * bundle's Info.plist is read, and only if it declares the expected contract name is that file
 * looked for in the resources folder. Both reads go through readBoundedFile, whose WyrloError and
 * system_error become a status here, so an unreadable bundle is still listed. No state is kept
 * between calls.
 */
#include "wyrlo/trust/ProviderDiscovery.h"

#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"
#include "platform/plist/Plist.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/transport/WyrloError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::wyrlo {

namespace fs = std::filesystem;
using platform::Url;
using Status = ProviderDiscovery::MetadataStatus;

namespace {

// metadataStatus() searches this list, so a status left out of it could not be read back from its
// text.
constexpr std::array<Status, 4> allStatuses{Status::unavailable, Status::missing, Status::invalid, Status::available};

// The path with every link resolved, components that do not exist taken as written. A link that
// dangles is still followed, so it is judged by where it points rather than read as a plain name.
std::optional<fs::path> resolvingLinks(const fs::path& path)
{
    fs::path current = path;
    // weakly_canonical leaves a dangling link as written, so each pass follows one such link by
    // hand and resolves again. After 40 passes without settling the result is nullopt.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        current = fs::weakly_canonical(current, ec);
        if (ec)
            return std::nullopt;
        if (!fs::is_symlink(fs::symlink_status(current, ec)))
            return current;
        auto target = fs::read_symlink(current, ec);
        if (ec)
            return std::nullopt;
        // A relative target counts from the folder holding the link: /a/b/link pointing to ../c
        // becomes /a/b/../c, which the next pass reduces to /a/c.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::nullopt;
}

bool readInfo(const fs::path& bundle, platform::PlistDictionary& info)
{
    try {
        auto bytes = readBoundedFile(Url::fileURL(bundle / "Contents" / "Info.plist", false));
        auto value = platform::Plist::parse(bytes);
        if (!value || !value->isDictionary())
            return false;
        // Assigned only once the bytes have parsed to a dictionary, so on false the caller's info
        // is unchanged.
        info = std::move(*value->dictionary());
        return true;
    } catch (const WyrloError&) {
        return false;
    } catch (const std::system_error&) {
        return false;
    }
}

// The declared contract file, read from the bundle's resources folder and nowhere else.
Status readContract(const fs::path& bundle, std::optional<ProviderManifest>& manifest)
{
    auto resources = resolvingLinks(bundle / "Contents" / "Resources");
    auto file = resolvingLinks(bundle / "Contents" / "Resources" / std::string(ProviderDiscovery::contractFileName));
    if (!resources || !file)
        return Status::unavailable;
    // Both sides are resolved, so a link is accepted if it ends directly in the resources folder,
    // while one to ../Info.plist lands in Contents and is invalid. A file that does not exist
    // passes here as a plain name and becomes unavailable at the read.
    if (file->parent_path() != *resources)
        return Status::invalid;
    // The name is opened relative to the folder that was checked, never followed as a link: a
    // link swapped in after the check is refused rather than read.
    platform::UniqueFd folder(::open(resources->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return Status::unavailable;
    std::string bytes;
    try {
        bytes = readBoundedFile(folder.get(), file->filename().string());
    } catch (const WyrloError&) {
        // Includes invalidFrame, so a contract file over 65536 bytes counts as unavailable, not
        // invalid.
        return Status::unavailable;
    } catch (const std::system_error&) {
        return Status::unavailable;
    }
    try {
        manifest = ProviderManifest::load(bytes);
    } catch (const ContractDiagnostic&) {
        return Status::invalid;
    }
    return Status::available;
}

} // namespace

std::string readBoundedFile(int directory, const std::string& name)
{
    auto bytes = platform::readWholeFileAt(directory, name,
                                           {.maxBytes = maximumBoundedFileBytes, .followLinks = false});
    if (bytes)
        return std::move(*bytes);
    switch (bytes.error().kind) {
    case platform::FileReadError::Kind::notRegular:
    case platform::FileReadError::Kind::tooLarge:
        throw WyrloError(WyrloError::Case::invalidFrame);
    case platform::FileReadError::Kind::unreadable:
        throw std::system_error(bytes.error().error, std::generic_category(), "read");
    default:
        throw WyrloError(WyrloError::Case::unavailable);
    }
}

std::string readBoundedFile(const Url& file)
{
    if (!file.isFileURL())
        throw WyrloError(WyrloError::Case::unavailable);
    // AT_FDCWD matters only for a relative path; an absolute one ignores the directory.
    return readBoundedFile(AT_FDCWD, file.filePath().string());
}

std::string_view ProviderDiscovery::rawValue(MetadataStatus status)
{
    switch (status) {
    case Status::unavailable:
        return "unavailable";
    case Status::missing:
        return "missing";
    case Status::invalid:
        return "invalid";
    case Status::available:
        return "available";
    }
    // Reached only by a value outside the enum, since the switch returns for all four cases.
    return "unavailable";
}

std::optional<Status> ProviderDiscovery::metadataStatus(std::string_view raw)
{
    for (auto status : allStatuses)
        if (rawValue(status) == raw)
            return status;
    return std::nullopt;
}

ProviderDiscovery::Candidate ProviderDiscovery::candidate(const Url& bundleURL)
{
    Candidate result;
    result.url = bundleURL;
    const fs::path bundle = bundleURL.isFileURL() ? bundleURL.filePath() : fs::path();

    platform::PlistDictionary info;
    // After a failed read info is empty, so the lookups below find nothing and unavailable stands.
    // After a good one, missing stands unless the contract key holds a string.
    result.metadataStatus = !bundle.empty() && readInfo(bundle, info) ? Status::missing : Status::unavailable;
    if (auto it = info.find(contractKey); it != info.end())
        if (const std::string* declared = it->second.string())
            result.metadataStatus = *declared == contractFileName ? readContract(bundle, result.manifest)
                                                                  : Status::invalid;
    if (result.metadataStatus != Status::available)
        result.manifest.reset();

    if (auto it = info.find("CFBundleIdentifier"); it != info.end())
        if (const std::string* id = it->second.string())
            result.bundleID = *id;
    const std::string* displayName = nullptr;
    if (auto it = info.find("CFBundleDisplayName"); it != info.end())
        displayName = it->second.string();
    // Used when the display name is absent or not a string: Foo.app gives Foo. An empty display
    // name is kept.
    result.name = displayName ? *displayName : fs::path(bundleURL.lastPathComponent()).stem().string();
    return result;
}

std::vector<ProviderDiscovery::Candidate> ProviderDiscovery::candidates(const platform::Workspace& workspace)
{
    auto probe = Url::parse(std::string(providerScheme) + "://discover");
    std::map<std::string, Url> byPath; // path text -> URL: each bundle once, in path order
    for (const auto& url : workspace.urlsForApplicationsToOpen(*probe)) {
        auto standardized = url.standardizedFileURL();
        // emplace keeps the first URL for a path and ignores later duplicates.
        byPath.emplace(standardized.path(), standardized);
    }
    std::vector<Candidate> result;
    result.reserve(byPath.size());
    for (const auto& [path, url] : byPath)
        result.push_back(candidate(url));
    return result;
}

std::vector<ProviderDiscovery::Candidate> ProviderDiscovery::candidates()
{
    return candidates(platform::Workspace::shared());
}

} // namespace tarnwick::wyrlo
