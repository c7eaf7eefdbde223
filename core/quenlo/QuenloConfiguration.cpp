#include "core/quenlo/QuenloConfiguration.h"

#include <cstdlib>
#include <fstream>

#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"

namespace tarnwick::quenlo {

std::filesystem::path tokenFile() { return platform::paths::applicationSupportDir() / "quenlo-token"; }

std::optional<std::string> serviceToken()
{
    std::string token;
    if (const char* value = std::getenv(std::string(kTokenEnvironmentVariable).c_str()))
        token = platform::trimmed(value);
    if (token.empty()) {
        std::ifstream in(tokenFile());
        std::string line;
        if (in && std::getline(in, line))
            token = platform::trimmed(line);
    }
    if (token.empty())
        return std::nullopt;
    return token;
}

} // namespace tarnwick::quenlo
