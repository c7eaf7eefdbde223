#pragma once
// The one service over the custom spacer folder (~/Library/Application Support/Tarnwick/
// CustomSpaces): lists the spacers, resolves the strings presets store, checks names, loads a
// spacer's design for editing, builds, rebuilds and deletes spacer bundles. It never touches a
// preset.
//
// createCustomSpace and updateCustomSpace block while the compiler and iconutil run (up to the
// command time limit each): callers run them on a background thread, never the main thread.
// Everything else is quick and runs on the caller's thread.
//
// A bundle is always built in a hidden staging folder (".tmp-<UUID>.app") beside the spacers and
// moved into place in one step, so a failure leaves neither half a bundle nor a changed one.
#include "app/spacers/CustomSpaceError.h"
#include "app/spacers/CustomSpaceFormat.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/Url.h"
#include "platform/process/ProcessRunner.h"

#include <QImage>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::spacers {

// One entry of the spacer library.
struct CustomSpaceInfo {
    platform::Url id;  // the bundle's file URL
    std::string name;  // the bundle's file name without ".app"
    QImage icon;       // the workspace's icon of the bundle
};

// What the wizard edits when it opens an existing spacer.
struct CustomSpaceEditableConfiguration {
    platform::Url appURL;
    std::string name;
    CustomSpaceIconMode iconMode = CustomSpaceIconMode::upload;
    std::optional<CustomSpaceGeneratedIconConfig> generatedIconConfig;
    std::optional<QImage> sourceUploadImage;
};

class CustomSpaceService {
public:
    static constexpr std::string_view metadataFileName = "TarnwickCustomSpaceMetadata.json";
    static constexpr std::string_view uploadedSourceIconFileName = "TarnwickCustomSpaceSourceIcon.png";

    struct Options {
        // Runs the compiler, chmod, iconutil, touch and xattr.
        std::shared_ptr<const platform::ProcessRunner> runner;
        // Each command's limit; past it the command is ended (SIGTERM, then SIGINT, then SIGKILL).
        std::chrono::milliseconds commandTimeLimit{10000};
        // The clock the limit runs on; none: the steady clock.
        std::shared_ptr<platform::Clock> clock;
    };

    CustomSpaceService();
    explicit CustomSpaceService(Options options);

    // The process's service, made on first use.
    static CustomSpaceService& shared();

    // Spacer names: the ten characters / \ : * ? " < > | . and control characters removed, then
    // spaces and tabs trimmed from both ends.
    static std::string sanitizeName(std::string_view name);
    // Spaces and tabs (white space other than line breaks) removed from both ends.
    static std::string trimSpacesAndTabs(std::string_view name);
    // Whether a name holds one of the ten removed characters or a control character.
    static bool hasForbiddenCharacter(std::string_view name);

    // The folder, created when missing (a failure is left for later operations to report). On
    // first use in this process, staging folders that an interrupted build left are removed.
    std::filesystem::path customSpacesDirectory() const;
    // The URLs of the spacer bundles: direct entries ending in ".app", hidden ones skipped.
    std::vector<platform::Url> customSpaceBundleURLs() const;
    std::vector<CustomSpaceInfo> listCustomSpaces() const;

    // The bundle a preset's string names (a path, "~/..." path, file URL or Dock URL string), as
    // a standardized file URL; none unless it is a direct ".app" child of the spacer folder that
    // is not a symbolic link.
    std::optional<platform::Url> resolveCustomSpaceURL(std::string_view text) const;

    // Whether a spacer may take `name`: free, or held by the spacer being edited.
    bool isNameAvailable(std::string_view name, const std::optional<platform::Url>& editing = std::nullopt) const;

    // The stored design of a spacer; none for a URL that is not a spacer bundle. Unreadable
    // metadata loads as an uploaded-icon spacer named after its folder.
    std::optional<CustomSpaceEditableConfiguration> loadEditableConfiguration(const platform::Url& url) const;

    // Builds a new spacer; the icon is any size (it is scaled to the icon set), the source image
    // is kept only for an uploaded icon. Returns the bundle's URL.
    Expected<platform::Url, CustomSpaceError> createCustomSpace(std::string_view name, const QImage& icon,
                                                               std::optional<CustomSpaceMetadata> metadata,
                                                               const std::optional<QImage>& sourceImage) const;
    // Rebuilds a spacer, under a new name when `name` differs (the old bundle is then removed).
    Expected<platform::Url, CustomSpaceError> updateCustomSpace(const platform::Url& existing, std::string_view name,
                                                               const QImage& icon,
                                                               std::optional<CustomSpaceMetadata> metadata,
                                                               const std::optional<QImage>& sourceImage) const;
    // Removes the spacer a preset's string names: a bundle folder directly inside the spacer folder
    // (real paths compared, no symbolic link); anything else is invalidPath and stays. A bundle
    // already gone is no error.
    Expected<void, CustomSpaceError> deleteCustomSpace(std::string_view text) const;

    // --- The builder ---
    // Makes a bundle at `bundle` (the caller removes it when this fails).
    Expected<void, CustomSpaceError> createCustomSpaceBundle(const std::filesystem::path& bundle,
                                                             const std::string& sanitizedName, const QImage& icon,
                                                             std::optional<CustomSpaceMetadata> metadata,
                                                             const std::optional<QImage>& sourceImage) const;
    Expected<void, CustomSpaceError> writeMetadata(CustomSpaceMetadata metadata,
                                                   const std::filesystem::path& resourcesDir,
                                                   const std::optional<QImage>& sourceImage) const;
    Expected<void, CustomSpaceError> buildAppIcon(const QImage& icon, const std::filesystem::path& icnsFile,
                                                  const std::filesystem::path& workDir) const;
    static Expected<void, CustomSpaceError> writeResizedPNG(const QImage& image, const std::filesystem::path& file,
                                                            int width, int height);
    // The Info.plist text; the identifier is escaped for XML.
    static std::string infoPlistContents(std::string_view bundleIdentifier, std::string_view executableName);
    // Runs a program by argv (an absolute macOS path is resolved as a system program) and
    // returns its standard output and error, or "" when it could not start or ran out of time.
    std::string runCommand(const std::string& program, const std::vector<std::string>& args,
                           const std::optional<std::string>& stdinText = std::nullopt) const;
    // touch, xattr -cr, touch on the bundle; outcomes ignored.
    void refreshBundleAttributes(const std::filesystem::path& bundle) const;
    static void removeItemQuietly(const std::filesystem::path& path);

    // The ten images of the icon set: file name without ".png", and side in pixels.
    struct IconsetEntry {
        std::string_view fileName;
        int size;
    };
    static const std::vector<IconsetEntry>& iconsetEntries();

    // The bundle path of a spacer: `path` standardized when it is a direct ".app" child of the
    // spacer folder (by its path or its real path) and not a symbolic link.
    std::optional<std::filesystem::path> spacerBundlePath(const std::filesystem::path& path) const;

private:
    std::filesystem::path stagingPath() const;
    void removeStaleStagingFolders(const std::filesystem::path& folder) const;

    Options options_;
    mutable std::mutex cleanedMutex_;
    mutable std::set<std::filesystem::path> cleanedFolders_;
};

} // namespace tarnwick::spacers
