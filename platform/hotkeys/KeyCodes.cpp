#include "platform/hotkeys/KeyCodes.h"

#include <algorithm>
#include <array>

namespace tarnwick::platform {

bool isKnownKeyCode(std::uint32_t keyCode)
{
    static constexpr std::array<std::uint32_t, 13> kUnknown{52, 66, 68, 70, 77, 93, 94, 95, 102, 104, 108, 110, 112};
    return keyCode <= 126 && std::find(kUnknown.begin(), kUnknown.end(), keyCode) == kUnknown.end();
}

} // namespace tarnwick::platform
