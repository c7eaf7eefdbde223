#include "app/exchange/QuenloLinks.h"

#include <cstdlib>

#include "platform/foundation/UserFiles.h"
#include "platform/paths/Paths.h"

namespace tarnwick {

namespace {

// The authorities' bundle of the system (a few hundred kilobytes) or of the tests.
constexpr std::size_t kMaxAuthoritiesBytes = 16 * 1024 * 1024;

std::string readAll(const std::filesystem::path& file)
{
    return platform::readWholeFile(file, {.maxBytes = kMaxAuthoritiesBytes}).value_or("");
}

} // namespace

QuenloTLSOptions quenloTLSOptions()
{
    const char* extra = std::getenv(kQuenloCAFileVariable);
    if (!extra || !*extra)
        return {};
    // libcurl takes one bundle: the system's authorities followed by the added ones.
    std::string bundle;
    for (const char* system : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
        std::error_code ec;
        if (std::filesystem::exists(system, ec)) {
            bundle = readAll(system);
            break;
        }
    }
    bundle += "\n" + readAll(extra);
    try {
        auto file = platform::paths::privateTempDir() / "quenlo-authorities.pem";
        if (!platform::writeFileAtomically(file, bundle, std::filesystem::perms(0600)))
            return QuenloTLSOptions{std::filesystem::path(extra)};
        return QuenloTLSOptions{file};
    } catch (const std::exception&) {
        return QuenloTLSOptions{std::filesystem::path(extra)};
    }
}

std::string downloadPresetLink(const platform::Url& link)
{
    return QuenloImportClient(quenloTLSOptions()).downloadPreset(link);
}

} // namespace tarnwick
