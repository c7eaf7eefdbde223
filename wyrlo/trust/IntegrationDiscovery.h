#pragma once
// Where a peer application is installed and whether it can take part: exactly one copy that
// declares the role's URL scheme and connection version 1, signed by the expected team.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Url.h"

namespace tarnwick::wyrlo {

struct IntegrationDiscovery {
    enum class Role { provider, consumer };
    // Raw values are the case names.
    enum class Availability { available, notInstalled, updateRequired, ambiguousInstallation, unverified };

    struct Installation {
        Availability availability = Availability::notInstalled;
        std::optional<platform::Url> applicationURL; // standardized, links resolved
        friend bool operator==(const Installation&, const Installation&) = default;
    };

    static constexpr int kConnectionVersion = 1;

    static std::string_view scheme(Role role);
    static std::string_view rawValue(Availability availability);
    static std::optional<Availability> availability(std::string_view rawValue);

    // Never fails: everything is told through the availability.
    static Installation findInstallation(std::string_view bundleID, std::string_view teamID, Role role);
    // ambiguousProvider or unavailable (WyrloError) when no one copy can be told apart.
    static platform::Url chooseInstallationURL(const std::vector<platform::Url>& candidates,
                                               const std::vector<std::optional<platform::Url>>& running,
                                               const std::vector<platform::Url>& preferredFolders);
};

} // namespace tarnwick::wyrlo
