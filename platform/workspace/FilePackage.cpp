/*
 * Tells whether a path is a package from its being a directory and from its extension, which is
 * lower-cased and looked up in one set built on first use; the folder's contents are not examined.
 */
#include "platform/foundation/NoDestructor.h"
#include "platform/workspace/FilePackage.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::platform {

const std::set<std::string, std::less<>>& packageExtensions()
{
    static const platform::NoDestructor<std::set<std::string, std::less<>>> extensions(std::set<std::string, std::less<>>{
        "app",        "appex",       "bundle",       "framework",  "plugin",      "kext",
        "xpc",        "prefpane",    "qlgenerator",  "mdimporter", "saver",       "component",
        "xcodeproj",  "xcworkspace", "playground",   "xcarchive",  "dsym",        "docarchive",
        "rtfd",       "pkg",         "mpkg",         "scptd",      "wdgt",        "sparsebundle",
        "photoslibrary", "key",      "pages",        "numbers",    "musiclibrary", "lpdf"});
    return *extensions;
}

bool isPackageExtension(std::string_view extension)
{
    std::string lower(extension);
    // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes,
    // hence the unsigned char parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return packageExtensions().contains(lower);
}

bool isPackage(const std::filesystem::path& path)
{
    std::error_code ec;
    // With ec given, a missing or unreadable path yields false instead of throwing.
    if (!std::filesystem::is_directory(path, ec))
        return false;
    // "App.app/" names the same folder as "App.app".
    const std::filesystem::path named = path.has_filename() ? path : path.parent_path();
    std::string extension = named.extension().string();
    // "Folder" gives "", "Folder." gives "." and a bare ".app" gives "": none has anything after
    // the dot to look up.
    if (extension.size() < 2)
        return false;
    return isPackageExtension(std::string_view(extension).substr(1));
}

} // namespace tarnwick::platform
