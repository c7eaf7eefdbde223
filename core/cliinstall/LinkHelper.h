#pragma once
// The administrator side of the command link: what TarnwickLinkHelper does when it runs as root.
// It takes plain arguments and touches one path only, the link "tarnwick" in /usr/local/bin (under
// the system root), and only ever makes it point to the TarnwickCLI of its own bundle, so
// nothing the caller passes can widen what runs with administrator rights.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Expected.h"

namespace tarnwick::linkhelper {

inline constexpr std::string_view kProgramName = "TarnwickLinkHelper";
// TarnwickLinkHelper install <path of TarnwickCLI>
inline constexpr std::string_view kInstallVerb = "install";
// TarnwickLinkHelper remove <path of the link>
inline constexpr std::string_view kRemoveVerb = "remove";

// /usr/local/bin/tarnwick under the system root.
std::filesystem::path adminLinkPath();

// Makes adminLinkPath() a link to `ownTool` (the TarnwickCLI beside the helper), creating the
// folder when missing and replacing whatever file stands there. Refused unless `requestedTool`
// names that same file.
Expected<void, std::string> installLink(const std::filesystem::path& ownTool, std::string_view requestedTool);

// Removes adminLinkPath() when it is a link to `ownTool`; nothing there counts as removed.
// Refused for any other path, a file that is not a link, or a link to anything else.
Expected<void, std::string> removeLink(const std::filesystem::path& ownTool, std::string_view requestedLink);

// The program: parses argv, acts, prints a refusal on stderr. Exit 0 on success, 1 when refused
// or failed, 2 on a usage error.
int main(int argc, char** argv);

} // namespace tarnwick::linkhelper
