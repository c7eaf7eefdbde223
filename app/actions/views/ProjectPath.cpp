/*
 * Decides whether a path may serve as a project, and turns project paths into file URLs and
 * display names. isValidProjectURL() lets only file URLs through to isValidProjectPath(), and
 * projectDisplayName() builds on projectFileURL(). The checks read the disk at each call, so the
 * answer for one path can change.
 */
#include "app/actions/views/ProjectPath.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/workspace/FilePackage.h"

#include <algorithm>
#include <cctype>

namespace tarnwick {

namespace fs = std::filesystem;

const std::set<std::string>& supportedProjectExtensions()
{
    static const platform::NoDestructor<std::set<std::string>> extensions(std::set<std::string>{"xcodeproj", "xcworkspace", "code-workspace"});
    return *extensions;
}

bool isValidProjectPath(const fs::path& path, const std::set<std::string>& extensions)
{
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec))
        return false;
    const fs::path named = path.has_filename() ? path : path.parent_path();
    std::string extension = named.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    // The unsigned char parameter keeps tolower() defined for bytes above 127. "App.XcodeProj/"
    // arrives here as "XcodeProj" and matches as "xcodeproj".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Tested before the package rule below, which would refuse an Xcode project because it is a
    // package.
    if (!extension.empty() && extensions.contains(extension))
        return true;
    const bool directory = fs::is_directory(path, ec);
    if (ec)
        return false;
    return directory && !platform::isPackage(path);
}

bool isValidProjectURL(const platform::Url& url, const std::set<std::string>& extensions)
{
    if (!url.isFileURL())
        return false;
    return isValidProjectPath(url.filePath(), extensions);
}

platform::Url projectFileURL(const std::string& projectPath)
{
    std::error_code ec;
    return platform::Url::fileURL(projectPath, fs::is_directory(projectPath, ec));
}

std::string projectDisplayName(const std::string& projectPath)
{
    if (projectPath.empty())
        return {};
    std::string last = projectFileURL(projectPath).lastPathComponent();
    return last.empty() ? projectPath : last;
}

} // namespace tarnwick
