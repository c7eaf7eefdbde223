#pragma once
// Key codes and modifier flags as the system's hot-key service sees them: virtual key codes in
// the numbering of the Carbon kVK_* constants, modifier flags as the raw value of NSEvent's
// modifier-flag set. The key table maps each code by position to the Linux input (evdev) code
// and the X keycode (evdev + 8): code 0 is the key in the A position whatever the layout.
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::platform {

namespace modifier_flags {
inline constexpr std::uint64_t kCapsLock = 0x10000;
inline constexpr std::uint64_t kShift = 0x20000;
inline constexpr std::uint64_t kControl = 0x40000;
inline constexpr std::uint64_t kOption = 0x80000;
inline constexpr std::uint64_t kCommand = 0x100000;
// The only bits a hot-key registration takes into account.
inline constexpr std::uint64_t kHotkeyRelevant = kShift | kControl | kOption | kCommand;
} // namespace modifier_flags

// The flag a modifier key stands for (either Shift, Command, Option or Control key, and Caps Lock);
// none for every other key.
std::optional<std::uint64_t> modifierFlagForKeyCode(std::uint32_t keyCode);

// Whether the registration library has a key for the code: 114 of the codes 0 to 126 (the
// gaps are codes no keyboard layout assigns a hot-key-capable key to).
bool isKnownKeyCode(std::uint32_t keyCode);

// The key's name as every view shows it (upper case: "A", "1", "↩︎", "F1" after its private-use
// joiner, "FN"); empty for a code the library does not know.
std::string keyDisplayName(std::uint32_t keyCode);

// The key's Linux input event code; none for an unknown code and for fn, which reaches no
// program on Linux.
std::optional<std::uint32_t> evdevCodeForKeyCode(std::uint32_t keyCode);
// The X keycode of the key (evdev + 8).
std::optional<std::uint32_t> xKeycodeForKeyCode(std::uint32_t keyCode);
// The key code of an X keycode, when the library knows the key in that position.
std::optional<std::uint32_t> keyCodeForXKeycode(std::uint32_t xKeycode);

} // namespace tarnwick::platform
