#include "core/cliinstall/LinkHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/paths/Paths.h"

namespace tarnwick::linkhelper {

namespace fs = std::filesystem;

namespace {

// The same file, whatever links or dot components either path takes to get there.
bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool isExecutableFile(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string errnoText() { return std::strerror(errno); }

} // namespace

fs::path adminLinkPath() { return platform::paths::systemPath("/usr/local/bin") / "tarnwick"; }

Expected<void, std::string> installLink(const fs::path& ownTool, std::string_view requestedTool)
{
    const fs::path requested(requestedTool);
    if (!requested.is_absolute() || !isExecutableFile(ownTool) || !sameFile(requested, ownTool))
        return makeUnexpected("Refusing to link " + adminLinkPath().string() + " to " + std::string(requestedTool)
                              + ": it is not this application's TarnwickCLI");

    std::error_code ec;
    const fs::path tool = fs::canonical(ownTool, ec);
    if (ec)
        return makeUnexpected("Cannot resolve " + ownTool.string() + ": " + ec.message());
    const fs::path link = adminLinkPath();
    fs::create_directories(link.parent_path(), ec);
    if (ec)
        return makeUnexpected("Cannot create directory: " + link.parent_path().string());

    // A new link renamed over the old name replaces a file or a stale link in one step and never
    // follows whatever stood there.
    const fs::path temporary = link.parent_path() / (".tarnwick." + std::to_string(::getpid()) + ".tmp");
    ::unlink(temporary.c_str());
    if (::symlink(tool.c_str(), temporary.c_str()) != 0)
        return makeUnexpected("Cannot create link " + link.string() + ": " + errnoText());
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        std::string message = "Cannot create link " + link.string() + ": " + errnoText();
        ::unlink(temporary.c_str());
        return makeUnexpected(message);
    }
    return {};
}

Expected<void, std::string> removeLink(const fs::path& ownTool, std::string_view requestedLink)
{
    const fs::path link = adminLinkPath();
    if (fs::path(requestedLink) != link)
        return makeUnexpected("Refusing to remove " + std::string(requestedLink) + ": only " + link.string()
                              + " is managed here");

    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0)
        return {};
    std::error_code ec;
    fs::path target = S_ISLNK(st.st_mode) ? fs::read_symlink(link, ec) : fs::path();
    if (target.empty() || ec)
        return makeUnexpected("Refusing to remove " + link.string() + ": it is not a link");
    if (target.is_relative())
        target = link.parent_path() / target;
    if (!sameFile(target, ownTool))
        return makeUnexpected("Refusing to remove " + link.string() + ": it does not point to this application's "
                              "TarnwickCLI");
    if (::unlink(link.c_str()) != 0)
        return makeUnexpected("Cannot remove " + link.string() + ": " + errnoText());
    return {};
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << kProgramName << " install <TarnwickCLI path> | remove <link path>\n";
        return 2;
    }
    const std::string_view verb = argv[1];
    const fs::path ownTool = platform::paths::currentExecutable().parent_path() / "TarnwickCLI";
    Expected<void, std::string> outcome;
    if (verb == kInstallVerb)
        outcome = installLink(ownTool, argv[2]);
    else if (verb == kRemoveVerb)
        outcome = removeLink(ownTool, argv[2]);
    else {
        std::cerr << "usage: " << kProgramName << " install <TarnwickCLI path> | remove <link path>\n";
        return 2;
    }
    if (!outcome) {
        std::cerr << outcome.error() << "\n";
        return 1;
    }
    return 0;
}

} // namespace tarnwick::linkhelper
