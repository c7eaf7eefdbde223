#pragma once
// Application bundles (Foundation's Bundle): "Name.app/Contents/Info.plist" read once when the
// bundle is opened, the executable in "Contents/MacOS" and resources in "Contents/Resources".
#include "platform/foundation/Url.h"
#include "platform/plist/PlistValue.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// One entry of CFBundleURLTypes: the URL schemes the application opens.
struct BundleURLType {
    std::string name;                 // CFBundleURLName ("" when absent)
    std::vector<std::string> schemes; // CFBundleURLSchemes
    bool operator==(const BundleURLType&) const = default;
};

class Bundle {
public:
    // The bundle at `path`; none when its Contents/Info.plist is missing or is not a dictionary.
    static std::optional<Bundle> atPath(const std::filesystem::path& path);
    // The same, its Info.plist parsed once for each version of the file and shared by every
    // caller (a stat at each call tells an edit in place or a replaced bundle): the workspace
    // reads the bundle of each running application it finds, the same few again and again.
    static std::optional<Bundle> sharedAtPath(const std::filesystem::path& path);
    // Bundle.main: the bundle that holds this program (paths::mainBundle()). A bare program
    // outside any bundle still gets a Bundle, with an empty info dictionary.
    static Bundle main();

    const std::filesystem::path& bundlePath() const;
    // The bundle's file URL, with its closing "/".
    Url bundleURL() const;

    const PlistDictionary& infoDictionary() const;
    const PlistValue* objectForInfoDictionaryKey(std::string_view key) const;

    std::optional<std::string> bundleIdentifier() const; // CFBundleIdentifier
    std::optional<std::string> name() const;             // CFBundleName
    std::optional<std::string> displayName() const;      // CFBundleDisplayName
    std::optional<std::string> executableName() const;   // CFBundleExecutable
    std::optional<std::string> shortVersion() const;     // CFBundleShortVersionString
    std::optional<std::string> version() const;          // CFBundleVersion
    std::optional<std::string> iconFile() const;         // CFBundleIconFile
    // LSUIElement / LSBackgroundOnly, read as Foundation reads a Bool (true, a non-zero number,
    // or "YES"/"true"/"1").
    bool isUIElement() const;
    bool isBackgroundOnly() const;
    // CFBundleURLTypes; entries that are not dictionaries are skipped.
    std::vector<BundleURLType> urlTypes() const;

    // CFBundleDisplayName, else CFBundleName, else the folder name without its ".app".
    std::string localizedName() const;

    // Contents/MacOS/<CFBundleExecutable>; none without CFBundleExecutable.
    std::optional<std::filesystem::path> executablePath() const;
    std::filesystem::path resourcesPath() const; // Contents/Resources
    // Contents/Resources/<name>[.<extension>] when that file exists (path(forResource:ofType:)).
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view extension = {}) const;
    // The icon named by CFBundleIconFile in Contents/Resources, trying ".icns" and then ".png"
    // when the name has no extension; none when no such file exists.
    std::optional<std::filesystem::path> iconPath() const;

private:
    Bundle(std::filesystem::path path, PlistDictionary info);
    std::optional<std::string> text(std::string_view key) const;

    std::filesystem::path path_;
    std::shared_ptr<const PlistDictionary> info_;
};

} // namespace tarnwick::platform
