#pragma once
// The label a new provider-role grant gets in the list of incoming access.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wyrlo/trust/Pairing.h"

namespace tarnwick::grantlabels {

inline constexpr std::size_t maxLabelBytes = 120;
inline constexpr std::string_view mivorelBundleID = "com.ovrin.Mivorel";

// Mivorel is the verified identity "com.ovrin.Mivorel" of the maker's team, never a claimed one.
bool isMivorel(const wyrlo::AppIdentity& identity, std::string_view makerTeamID);

// The name of the application Tarnwick knows under the identity's bundle identifier (Mivorel,
// Pelloray; letter case aside) when a team other than the maker's signed it: an application that
// presents itself as one Tarnwick knows. None for the maker's own and for identifiers it does not
// know.
std::optional<std::string> impersonatedApplication(const wyrlo::AppIdentity& identity, std::string_view makerTeamID);

// "Mivorel" for Mivorel, else the consumer's bundle identifier.
std::string labelBase(const wyrlo::AppIdentity& consumer, std::string_view makerTeamID);

// Control characters out, trimmed, cut to 120 bytes on a character boundary, "App connection"
// when empty, numbered " 2", " 3"... past the labels in use.
std::string uniqueLabel(const std::string& base, const std::vector<std::optional<std::string>>& taken);

} // namespace tarnwick::grantlabels
