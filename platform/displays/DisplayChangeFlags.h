#pragma once
// What a display reconfiguration changed, with the values macOS uses (CGDisplayChangeSummaryFlags),
// so code written against those flags reads the same here.
#include <cstdint>

namespace tarnwick::platform {

using DisplayChangeFlags = std::uint32_t;

namespace displaychange {
inline constexpr DisplayChangeFlags beginConfiguration = 1;
inline constexpr DisplayChangeFlags moved = 2;
inline constexpr DisplayChangeFlags setMain = 4;
inline constexpr DisplayChangeFlags setMode = 8;
inline constexpr DisplayChangeFlags add = 16;
inline constexpr DisplayChangeFlags remove = 32;
inline constexpr DisplayChangeFlags enabled = 256;
inline constexpr DisplayChangeFlags disabled = 512;
inline constexpr DisplayChangeFlags desktopShapeChanged = 4096;
} // namespace displaychange

} // namespace tarnwick::platform
