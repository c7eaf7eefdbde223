/*
 * Collects what the transfer record says about each application by turning its entry into a local
 * path and inspecting the bundle there. Ordinary applications stop at name and identifier; Safari
 * web apps also get a start address, from which the icon address is derived. A failed address read
 * is kept in lastError_ and does not stop the remaining entries.
 */
#include "app/exchange/SafariWebAppService.h"

#include <iostream>

#include "app/exchange/UserPaths.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/workspace/Bundle.h"

namespace tarnwick {

namespace {

using platform::removingAll;

} // namespace

std::map<std::string, SafariWebAppMetadata> SafariWebAppService::extractMetadata(const std::vector<std::string>& entries)
{
    isProcessing_ = true;
    std::map<std::string, SafariWebAppMetadata> out;
    for (const auto& entry : entries) {
        if (entry.find("tarnwick-spacer") != std::string::npos)
            continue;
        // The map key is the entry exactly as given, not the decoded path, so results can be
        // matched back to the preset's list.
        if (auto m = metadataForApp(entry))
            out[entry] = *m;
    }
    isProcessing_ = false;
    return out;
}

std::optional<SafariWebAppMetadata> SafariWebAppService::metadataForApp(const std::string& entry)
{
    auto url = platform::Url::parse(entry);
    if (!url)
        return std::nullopt;
    std::string encoded = url->percentEncodedPath();
    while (encoded.size() > 1 && encoded.back() == '/')
        encoded.pop_back();
    std::string path = removingAll(platform::percentDecode(encoded).value_or(encoded), "file://");
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
        return std::nullopt;

    SafariWebAppMetadata m;
    m.appName = removingAll(std::filesystem::path(path).filename().string(), ".app");
    if (auto bundle = platform::Bundle::atPath(path))
        m.bundleIdentifier = bundle->bundleIdentifier();
    if (!InfoPlistReader::isSafariWebApp(path)) {
        m.appType = SafariWebAppMetadata::AppType::regular;
        return m;
    }
    m.appType = SafariWebAppMetadata::AppType::safari;
    auto start = InfoPlistReader::readStartURL(path);
    // Success can still carry no address; faviconURL then returns none too. On an error the record
    // is returned all the same, marked as a Safari web app but without addresses.
    if (start) {
        m.appUrl = *start;
        m.appIcon = faviconURL(m.appUrl);
    } else {
        std::cout << "Error extracting Safari Web App metadata for " << path << ": " << start.error().description()
                  << std::endl;
        lastError_ = start.error();
    }
    return m;
}

std::optional<std::string> SafariWebAppService::faviconURL(const std::optional<std::string>& startURL)
{
    if (!startURL)
        return std::nullopt;
    auto url = platform::Url::parse(*startURL);
    if (!url || !url->host() || url->host()->empty())
        return std::nullopt;
    std::string scheme = url->scheme().empty() ? "https" : url->scheme();
    return scheme + "://" + *url->host() + "/favicon.ico";
}

} // namespace tarnwick
