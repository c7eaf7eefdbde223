/*
 * Turns a downloaded zip into one unpacked bundle on disk, or into an error text for the first
 * test it fails. Members are judged from the archive's listings and link targets before extraction
 * starts; a search for the bundle and a look at its identifier follow. One helper runs the unzip
 * tool for all of this, each time on the same archive, which must not change in between.
 */
#include "platform/update/UpdateArchive.h"

#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace tarnwick::update {

namespace fs = std::filesystem;

namespace {

platform::ProcessResult unzip(std::vector<std::string> args)
{
    platform::ProcessRequest request;
    request.program = platform::paths::findInPath("unzip");
    if (request.program.empty())
        request.program = "/usr/bin/unzip";
    request.args = std::move(args);
    request.timeLimit = std::chrono::minutes(5);
    return platform::ProcessRunner().run(request);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Follows the path by its parts alone, without touching the disk: "a/../b" counts 1, 0, 1 and
// stays inside, while "a/../../b" counts 1, 0, -1 and climbs out. A leading "/" counts as a folder
// here, so callers test for absolute paths themselves.
bool climbsOut(const fs::path& relative)
{
    int depth = 0;
    for (const auto& part : relative) {
        if (part == "..") {
            if (--depth < 0)
                return true;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return false;
}

// Compares the first four bytes with a zip's local file header. A missing or shorter file yields
// fewer than four and fails, as does a zip with no members, which starts with another record.
bool isZip(const fs::path& archive)
{
    std::ifstream in(archive, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

} // namespace

Expected<fs::path, std::string> unpackUpdateArchive(const fs::path& archive, const fs::path& destination,
                                                    const std::string& bundleName, const std::string& bundleIdentifier)
{
    if (!isZip(archive))
        return makeUnexpected(std::string("The update is not a zip archive; only zip archives can be installed."));

    // Names, one a line, then the long listing whose first column tells links apart.
    const auto names = unzip({"-Z1", archive.string()});
    const auto listing = unzip({"-Z", "-l", archive.string()});
    if (!names.succeeded() || !listing.succeeded())
        return makeUnexpected("The update archive could not be read: " + names.err + listing.err);
    const auto memberNames = lines(names.out);
    std::vector<std::string> kinds;
    // Entry lines begin with a type letter; the heading and totals do not, so they drop out. Entry
    // i must belong to name i, hence the equal counts demanded below.
    for (const auto& line : lines(listing.out))
        if (line.size() > 10 && (line[0] == '-' || line[0] == 'd' || line[0] == 'l' || line[0] == '?'))
            kinds.push_back(line.substr(0, 1));
    if (kinds.size() != memberNames.size())
        return makeUnexpected(std::string("The update archive's listing could not be understood."));

    for (std::size_t i = 0; i < memberNames.size(); ++i) {
        const std::string& name = memberNames[i];
        const fs::path member(name);
        if (name.empty() || member.is_absolute() || name.find('\\') != std::string::npos || climbsOut(member))
            return makeUnexpected("The update archive holds an unsafe member: " + name);
        if (kinds[i] == "l") {
            // A link's stored data is its target, so printing the member yields it. The target is
            // judged from the link's own folder: "../x" passes for "a/link" but not for "link".
            const auto target = unzip({"-p", archive.string(), name});
            if (!target.succeeded())
                return makeUnexpected("The update archive's link could not be read: " + name);
            const fs::path link(target.out);
            if (link.is_absolute() || climbsOut(member.parent_path() / link))
                return makeUnexpected("The update archive holds a link that points outside it: " + name);
        }
    }

    std::error_code ec;
    fs::create_directories(destination, ec);
    const auto unpacked = unzip({"-qq", "-o", archive.string(), "-d", destination.string()});
    if (!unpacked.succeeded())
        return makeUnexpected("The update archive could not be unpacked: " + unpacked.err);

    std::vector<fs::path> bundles;
    for (fs::recursive_directory_iterator it(destination, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename() == bundleName && it->is_directory()) {
            bundles.push_back(it->path());
            // Keeps a bundle of the same name nested inside this one from counting as a second.
            it.disable_recursion_pending();
        }
    }
    if (bundles.size() != 1)
        return makeUnexpected("The update archive must hold exactly one " + bundleName + "; it holds "
                              + std::to_string(bundles.size()) + ".");
    const auto bundle = platform::Bundle::atPath(bundles.front());
    // A bundle without an identifier compares unequal too, and is refused.
    if (!bundle || bundle->bundleIdentifier() != bundleIdentifier)
        return makeUnexpected("The update's " + bundleName + " is not " + bundleIdentifier + ".");
    return bundles.front();
}

} // namespace tarnwick::update
