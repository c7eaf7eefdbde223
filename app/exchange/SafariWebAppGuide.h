#pragma once
// The actions of the Safari web-app guide, without a screen: the address it works with, opening
// it in Safari (or with the default handler), and the console lines of each case.
#include <optional>
#include <string>

#include "app/exchange/ImportItems.h"

namespace tarnwick {

class SafariWebAppGuide {
public:
    static constexpr const char* kPlaceholderAddress = "https://example.com/";

    // The metadata's start address, else the placeholder.
    static std::string address(const ImportAppItem& item);
    // Only http(s) addresses with a host are opened.
    static bool isOpenable(const std::string& address);
    // Hands the address to Safari, falling back to the default handler. False (and the line
    // "Invalid URL: <address>") when the address is refused; nothing is opened then.
    static bool openInSafari(const std::string& address);
};

} // namespace tarnwick
