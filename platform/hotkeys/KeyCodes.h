#pragma once
// Key codes and modifier flags as the system's hot-key service sees them: virtual key codes in
// the numbering of the Carbon kVK_* constants, modifier flags as the raw value of NSEvent's
// modifier-flag set.
#include <cstdint>

namespace tarnwick::platform {

namespace modifier_flags {
inline constexpr std::uint64_t kShift = 0x20000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kOption = 0x80000;
inline constexpr std::uint64_t kCommand = 0x100000;
// The only bits a hot-key registration takes into account.
inline constexpr std::uint64_t kHotkeyRelevant = kShift | kControl | kOption | kCommand;
} // namespace modifier_flags

// Whether the registration library has a key for the code: 114 of the codes 0 to 126 (the
// gaps are codes no keyboard layout assigns a hot-key-capable key to).
bool isKnownKeyCode(std::uint32_t keyCode);

} // namespace tarnwick::platform
