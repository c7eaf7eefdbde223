#pragma once
#include <string_view>

namespace tarnwick {

// Which route the companion-dock integration uses: the application's Wyrlo bridge, or the
// version-4 and version-5 exchanges chosen by the generation of Pelloray that runs.
enum class PellorayTransport { legacy, wyrlo };
// "legacy", "wyrlo".
std::string_view rawValue(PellorayTransport transport);

} // namespace tarnwick
