#pragma once
// The icons of a preset's applications as PNG files packed into a ZIP archive, for the icon
// upload that follows a shared preset. Icons come from an icon source (PNG bytes for a bundle);
// the default is the workspace's icon of the bundle (its own, else the generic one) as PNG. A
// source that takes longer than 500 ms is skipped for that application. Everything here blocks:
// run it on the thread pool.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Expected.h"

namespace tarnwick {

class IconExtractionService {
public:
    enum class IconError { invalidAppPath, noIconFound, iconConversionFailed, temporaryDirectoryCreationFailed,
                           zipCreationFailed };
    // The case name ("invalidAppPath") and the user-facing text ("Failed to create ZIP file").
    static const char* caseName(IconError error);
    static const char* description(IconError error);

    struct AppIcon {
        std::string appName;
        std::filesystem::path appPath;
        std::string png;
    };

    // PNG bytes of the bundle's icon; none when it has none.
    using IconSource = std::function<std::optional<std::string>(const std::filesystem::path& bundle)>;
    static IconSource bundleIconSource();

    static constexpr std::chrono::milliseconds kIconTimeLimit{500};

    explicit IconExtractionService(IconSource source = bundleIconSource());

    Expected<AppIcon, IconError> extractIcon(const std::string& entry) const;
    // The icons of an application list text, in entry order; failures are console lines.
    std::vector<AppIcon> icons(const std::string& appsText) const;
    // The archive of the icons in the private temporary folder (zip by argv, 30 s limit); the
    // icon folder is removed whatever the outcome.
    Expected<std::filesystem::path, IconError> createZipFile(const std::vector<AppIcon>& icons) const;
    Expected<std::filesystem::path, IconError> extractIconsAndCreateZip(const std::string& appsText) const;
    static void removeZipFile(const std::filesystem::path& archive);

private:
    IconSource source_;
};

} // namespace tarnwick
