/*
 * Picks the address for a web app, checks it and opens it, preferring Safari over the default
 * handler. Opening repeats the check itself, so callers need not call isOpenable first.
 */
#include "app/exchange/SafariWebAppGuide.h"

#include <iostream>

#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/workspace/Workspace.h"

namespace tarnwick {

std::string SafariWebAppGuide::address(const ImportAppItem& item)
{
    if (item.safariWebAppMetadata && item.safariWebAppMetadata->appUrl)
        return *item.safariWebAppMetadata->appUrl;
    return kPlaceholderAddress;
}

bool SafariWebAppGuide::isOpenable(const std::string& address)
{
    auto url = platform::Url::parse(address);
    if (!url)
        return false;
    std::string scheme = platform::lowercased(url->scheme());
    return (scheme == "http" || scheme == "https") && url->host() && !url->host()->empty();
}

bool SafariWebAppGuide::openInSafari(const std::string& address)
{
    if (!isOpenable(address)) {
        std::cout << "Invalid URL: " << address << std::endl;
        return false;
    }
    // Dereferencing without a test relies on isOpenable having just parsed the same text.
    auto url = *platform::Url::parse(address);
    auto& workspace = platform::Workspace::shared();
    if (auto safari = workspace.urlForApplication("com.apple.Safari")) {
        auto opened = workspace.open({url}, *safari);
        if (opened)
            return true;
        std::cout << "Failed to open Safari: " << opened.error().message() << ", falling back to default browser"
                  << std::endl;
    } else {
        std::cout << "Safari not found, opening with default browser" << std::endl;
    }
    (void)workspace.openURL(url);
    // True means the address was accepted and handed on; the result of the default handler is not
    // examined.
    return true;
}

} // namespace tarnwick
