/*
 * Reads application bundles from disk and answers questions about them from their parsed
 * Info.plist. A Bundle is a path plus a shared, read-only dictionary, so copies are cheap and
 * point at the same parsed data. The typed getters go through one key lookup, and the name,
 * executable and icon methods build on those getters. A process-wide table, guarded by a mutex,
 * keeps parsed bundles by path together with the file version they came from, and serves them
 * until a stat shows another version.
 */
#include "platform/workspace/Bundle.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unordered_map>

namespace tarnwick::platform {

namespace fs = std::filesystem;

Bundle::Bundle(fs::path path, PlistDictionary info)
    : path_(std::move(path)), info_(std::make_shared<const PlistDictionary>(std::move(info)))
{
}

std::optional<Bundle> Bundle::atPath(const fs::path& path)
{
    auto info = Plist::readFile(path / "Contents" / "Info.plist");
    if (!info || !info->isDictionary())
        return std::nullopt;
    // The dictionary is moved out of the local plist value, so a large Info.plist is not copied on
    // its way into the Bundle.
    return Bundle(path, std::move(*info->dictionary()));
}

namespace {

// What tells one version of an Info.plist from another: a replaced file is another inode, an
// edited one has other times (and mostly another size).
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // Writing a file and then setting its modification time back still moves this time, so such an
    // edit is noticed even when the size stays the same.
    timespec changed{};

    bool operator==(const FileVersion& other) const
    {
        // The times are compared by their seconds and nanoseconds because timespec has no equality
        // of its own. The tie holds references, so nothing is copied.
        const auto fields = [](const FileVersion& v) {
            return std::tie(v.device, v.inode, v.size, v.modified.tv_sec, v.modified.tv_nsec, v.changed.tv_sec,
                            v.changed.tv_nsec);
        };
        return fields(*this) == fields(other);
    }
};

std::optional<FileVersion> versionOf(const fs::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return FileVersion{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

struct SharedBundles {
    // More bundles than this are read afresh (applications of many copies in many places).
    static constexpr std::size_t kMost = 256;
    std::mutex mutex;
    std::unordered_map<std::string, std::pair<FileVersion, Bundle>> byPath;
};

SharedBundles& sharedBundles()
{
    // Never destroyed: threads still list applications while exit() destroys static objects.
    static platform::NoDestructor<SharedBundles> shared;
    return *shared;
}

} // namespace

std::optional<Bundle> Bundle::sharedAtPath(const fs::path& path)
{
    // Taken before the file is read: should it change meanwhile, the next call sees another version.
    const auto version = versionOf(path / "Contents" / "Info.plist");
    if (!version)
        return std::nullopt;
    SharedBundles& shared = sharedBundles();
    {
        // The lock covers only the lookup and is released before the file is read, so a slow disk
        // does not hold up other threads. Two threads that miss together both parse the file, and
        // the later one's result stays in the table. A hit returns a copy that shares the
        // dictionary.
        std::lock_guard lock(shared.mutex);
        if (auto it = shared.byPath.find(path.native()); it != shared.byPath.end() && it->second.first == *version)
            return it->second.second;
    }
    auto bundle = atPath(path);
    std::lock_guard lock(shared.mutex);
    // The file exists but is no longer a usable plist, so the entry of its earlier version is
    // dropped.
    if (!bundle) {
        shared.byPath.erase(path.native());
        return std::nullopt;
    }
    // The table is emptied whole instead of evicting one entry: with 256 bundles held, the next
    // one stored leaves a table of one. Bundles already handed out keep their dictionaries through
    // their shared pointers.
    if (shared.byPath.size() >= SharedBundles::kMost)
        shared.byPath.clear();
    // An older version under the same path has to be overwritten, which a plain insert would not
    // do.
    shared.byPath.insert_or_assign(path.native(), std::make_pair(*version, *bundle));
    return bundle;
}

Bundle Bundle::main()
{
    fs::path path = paths::mainBundle();
    // Reads the file anew at each call, without the shared table.
    if (auto bundle = atPath(path))
        return *bundle;
    return Bundle(path, {});
}

const fs::path& Bundle::bundlePath() const { return path_; }

Url Bundle::bundleURL() const { return Url::fileURL(path_, true); }

const PlistDictionary& Bundle::infoDictionary() const { return *info_; }

const PlistValue* Bundle::objectForInfoDictionaryKey(std::string_view key) const
{
    // The returned pointer leads into the shared dictionary and is good only while a Bundle
    // holding that dictionary lives.
    auto it = info_->find(key);
    return it == info_->end() ? nullptr : &it->second;
}

std::optional<std::string> Bundle::text(std::string_view key) const
{
    // A value of another type counts as absent: a CFBundleVersion written as a number gives none,
    // not its digits.
    const PlistValue* v = objectForInfoDictionaryKey(key);
    if (const std::string* s = v ? v->string() : nullptr)
        return *s;
    return std::nullopt;
}

std::optional<std::string> Bundle::bundleIdentifier() const { return text("CFBundleIdentifier"); }
std::optional<std::string> Bundle::name() const { return text("CFBundleName"); }
std::optional<std::string> Bundle::displayName() const { return text("CFBundleDisplayName"); }
std::optional<std::string> Bundle::executableName() const { return text("CFBundleExecutable"); }
std::optional<std::string> Bundle::shortVersion() const { return text("CFBundleShortVersionString"); }
std::optional<std::string> Bundle::version() const { return text("CFBundleVersion"); }
std::optional<std::string> Bundle::iconFile() const { return text("CFBundleIconFile"); }

// Tries the value as a boolean, an integer, a real and then a string, and the first type that fits
// decides. The integer 2 gives true, the string "YES" is lowered to "yes" and gives true, and
// "no", an array or a missing value gives false.
static bool foundationBool(const PlistValue* v)
{
    if (!v)
        return false;
    if (auto b = v->boolean())
        return *b;
    if (auto i = v->integer())
        return *i != 0;
    if (auto r = v->real())
        return *r != 0;
    if (const std::string* s = v->string()) {
        std::string lower(*s);
        // The parameter is unsigned char because tolower is undefined for negative values, which a
        // plain char can hold for bytes beyond ASCII.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        return lower == "yes" || lower == "true" || lower == "1";
    }
    return false;
}

bool Bundle::isUIElement() const { return foundationBool(objectForInfoDictionaryKey("LSUIElement")); }
bool Bundle::isBackgroundOnly() const { return foundationBool(objectForInfoDictionaryKey("LSBackgroundOnly")); }

std::vector<BundleURLType> Bundle::urlTypes() const
{
    std::vector<BundleURLType> types;
    const PlistValue* value = objectForInfoDictionaryKey("CFBundleURLTypes");
    const PlistArray* entries = value ? value->array() : nullptr;
    if (!entries)
        return types;
    for (const PlistValue& entry : *entries) {
        if (!entry.isDictionary())
            continue;
        // An entry without a name or schemes is still added, with those fields empty. Within the
        // schemes, values that are not strings are left out and the order of the rest is kept.
        BundleURLType type;
        if (const PlistValue* name = entry.find("CFBundleURLName"); name && name->string())
            type.name = *name->string();
        if (const PlistValue* schemes = entry.find("CFBundleURLSchemes"); schemes && schemes->array())
            for (const PlistValue& scheme : *schemes->array())
                if (scheme.string())
                    type.schemes.push_back(*scheme.string());
        types.push_back(std::move(type));
    }
    return types;
}

std::string Bundle::localizedName() const
{
    // An empty string is treated like a missing one, so a blank display name falls through to the
    // next choice.
    if (auto name = displayName(); name && !name->empty())
        return *name;
    if (auto n = name(); n && !n->empty())
        return *n;
    std::string folder = path_.filename().string();
    // "Notes.app" has 9 characters and is cut to the 5 of "Notes". A folder called just ".app"
    // keeps its name, since cutting it would leave nothing.
    if (folder.size() > 4 && folder.ends_with(".app"))
        folder.resize(folder.size() - 4);
    return folder;
}

std::optional<fs::path> Bundle::executablePath() const
{
    // Only the path is put together here; whether a file exists there is left to the caller,
    // unlike in pathForResource.
    auto exe = executableName();
    if (!exe || exe->empty())
        return std::nullopt;
    return path_ / "Contents" / "MacOS" / *exe;
}

fs::path Bundle::resourcesPath() const { return path_ / "Contents" / "Resources"; }

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view extension) const
{
    std::string file(name);
    // The extension may come with or without its dot: "icon" with "png" or ".png" both give
    // "icon.png".
    if (!extension.empty()) {
        if (extension.front() != '.')
            file += '.';
        file += extension;
    }
    // A name with a "/" is refused, so only direct entries of the resources folder are looked up.
    if (file.empty() || file.find('/') != std::string::npos)
        return std::nullopt;
    fs::path candidate = resourcesPath() / file;
    // With an error code the check does not throw for a folder that cannot be read: the resource
    // then counts as absent.
    std::error_code ec;
    if (!fs::exists(candidate, ec))
        return std::nullopt;
    return candidate;
}

std::optional<fs::path> Bundle::iconPath() const
{
    auto icon = iconFile();
    if (!icon || icon->empty())
        return std::nullopt;
    // "App.icns" is looked up as it stands, while "App" is tried as "App.icns" and then "App.png".
    if (fs::path(*icon).has_extension())
        return pathForResource(*icon);
    for (std::string_view ext : {"icns", "png"})
        if (auto found = pathForResource(*icon, ext))
            return found;
    return std::nullopt;
}

} // namespace tarnwick::platform
