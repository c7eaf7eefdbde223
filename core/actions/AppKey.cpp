/*
 * Computes the text that an application entry is filed under. Both public functions rebuild the
 * entry as a file URL through one helper and differ only in whether the final "/" is kept or
 * flipped.
 */
#include "core/actions/AppKey.h"

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"

namespace tarnwick::core {

namespace {
bool isSpacerEntry(std::string_view appURL)
{
    return appURL.find("tarnwick-spacer") != std::string_view::npos
        || appURL.find("tarnwick-small-spacer") != std::string_view::npos;
}

std::optional<std::string> keyWithDirectoryForm(std::string_view appURL, bool flip)
{
    if (isSpacerEntry(appURL))
        return std::nullopt;
    auto url = platform::Url::parse(appURL);
    if (!url)
        return std::nullopt;
    const std::string path = url->path();
    // The inequality acts as an exclusive or: an entry ending in "Safari.app/" stays a directory
    // without flip and loses the "/" with it.
    const bool directory = url->hasDirectoryPath() != flip;
    return platform::Url::fileURL(platform::percentDecode(path).value_or(path), directory).string();
}
} // namespace

std::string normalizedAppKey(std::string_view appURL)
{
    auto key = keyWithDirectoryForm(appURL, false);
    return key ? *key : std::string(appURL);
}

std::optional<std::string> olderAppKey(std::string_view appURL)
{
    auto older = keyWithDirectoryForm(appURL, true);
    // A second key is worth trying only if it differs from the current one.
    if (!older || *older == normalizedAppKey(appURL))
        return std::nullopt;
    return older;
}

} // namespace tarnwick::core
