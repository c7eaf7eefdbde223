#include "core/quenlo/QuenloConfiguration.h"

#include <cstdlib>

#include "platform/foundation/Text.h"
#include "platform/foundation/UserFiles.h"
#include "platform/paths/Paths.h"

namespace tarnwick::quenlo {

std::filesystem::path tokenFile() { return platform::paths::applicationSupportDir() / "quenlo-token"; }

std::optional<std::string> serviceToken()
{
    std::string token;
    if (const char* value = std::getenv(std::string(kTokenEnvironmentVariable).c_str()))
        token = platform::trimmed(value);
    if (token.empty()) {
        // Its first line; a file that is not a regular one of a token's size holds none.
        const auto text = platform::readWholeFile(tokenFile(), {.maxBytes = kMaxTokenFileBytes}).value_or("");
        token = platform::trimmed(std::string_view(text).substr(0, text.find('\n')));
    }
    if (token.empty())
        return std::nullopt;
    return token;
}

} // namespace tarnwick::quenlo
