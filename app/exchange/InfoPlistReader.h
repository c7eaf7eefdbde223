#pragma once
// Recognising a Safari web app by its bundle identifier and reading its start address from its
// Info.plist through /usr/libexec/PlistBuddy.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Expected.h"

namespace tarnwick {

class InfoPlistReader {
public:
    struct InfoPlistError {
        enum class Kind { plistReadError, bundleNotFound, plistNotFound, urlExtractionFailed };
        Kind kind;
        std::string detail; // plistReadError only
        // The error's textual form, as console lines show it.
        std::string description() const;
    };

    static bool isSafariWebApp(const std::filesystem::path& bundlePath);
    // Blocks while the tool runs: call it off the main thread.
    static Expected<std::optional<std::string>, InfoPlistError> readStartURL(const std::filesystem::path& bundlePath);
    static std::optional<std::string> extractURLFromOutput(std::string_view output);
    static std::optional<std::string> extractURLFromLine(std::string_view line);
};

} // namespace tarnwick
