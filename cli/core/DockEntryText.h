#pragma once
// The line both of the command-line tool's Dock writers say of a link they leave out.
#include <optional>
#include <string>

namespace tarnwick::cli {

// The line naming a link left out because it has no address, by its label when it has one.
std::string noAddressLine(const std::optional<std::string>& label);

} // namespace tarnwick::cli
