/*
 * Supplies the service addresses, decides whether a dashboard address may be opened, and shows a
 * written file to the user. The configured base address feeds both the terms page and the
 * dashboard check, so changing the variable moves them together. Showing a file tries three ways
 * in turn and stops at the first that works.
 */
#include "app/exchange/ShareLinks.h"

#include "app/exchange/TarnwickAPIClient.h"
#include "core/quenlo/QuenloConfiguration.h"
#include "core/quenlo/QuenloImportClient.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Workspace.h"

namespace tarnwick {

std::string quenloBaseURL()
{
    if (auto configured = TarnwickAPIClient::configuredBaseURL())
        return *configured;
    return std::string(quenlo::kDefaultBaseURL);
}

std::string quenloTermsURL() { return quenloBaseURL() + "/terms"; }

std::optional<std::string> dashboardAddressRefusal(const std::string& address)
{
    auto url = platform::Url::parse(address);
    if (!url || platform::lowercased(url->scheme()) != "https")
        return std::string("This address is not a secure Quenlo address, so it cannot be opened here.");
    auto host = url->host();
    auto base = platform::Url::parse(quenloBaseURL());
    // Whole hosts are compared, so "a.example.com" does not match "example.com". A base address
    // that fails to parse leaves only the trusted list to decide.
    bool known = host && base && base->host() && platform::lowercased(*host) == platform::lowercased(*base->host());
    const QuenloImportClient links;
    // Only the address's host is lowered here, so an entry of trustedDomains matches only if it is
    // itself in lower case.
    if (!known && host)
        for (const auto& trusted : links.trustedDomains())
            known = known || platform::lowercased(*host) == trusted;
    if (!known)
        return std::string("This address is not on Quenlo, so it cannot be opened here.");
    return std::nullopt;
}

std::string fileManagerItemURI(const std::filesystem::path& file)
{
    // dbus-send splits array elements at commas and has no escape for them; "%2C" names the
    // same file in a URI.
    const std::string text = platform::Url::fileURL(file, false).string();
    std::string uri;
    for (char c : text) {
        if (c == ',')
            uri += "%2C";
        else
            uri += c;
    }
    return uri;
}

void revealInFileManager(const std::filesystem::path& file)
{
    auto& workspace = platform::Workspace::shared();
    // If Finder is found but fails to open the file, control falls through to the D-Bus call.
    if (auto finder = workspace.urlForApplication("com.apple.finder"))
        if (workspace.open({platform::Url::fileURL(file, false)}, *finder))
            return;
    platform::ProcessRequest showItems;
    showItems.program = "dbus-send";
    // With --print-reply, dbus-send waits for the answer, so a missing file manager shows up as a
    // failed run and the folder fallback is reached. The last argument fills the startup id that
    // ShowItems requires.
    showItems.args = {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1", "--type=method_call",
                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                      "array:string:" + fileManagerItemURI(file), "string:"};
    // Limits how long a file manager that does not answer can hold the calling thread.
    showItems.timeLimit = std::chrono::seconds(5);
    if (platform::ProcessRunner().run(showItems).succeeded())
        return;
    (void)workspace.openURL(platform::Url::fileURL(file.parent_path(), true));
}

} // namespace tarnwick
