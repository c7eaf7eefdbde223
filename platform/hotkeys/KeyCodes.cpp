#include "platform/hotkeys/KeyCodes.h"

#include <array>

namespace tarnwick::platform {

namespace {

struct KeyEntry {
    const char* name; // nullptr: the library has no key for the code
    int evdev;        // 0: no Linux key
};

// Indexed by Carbon key code. Names are the library's, upper-cased.
constexpr std::array<KeyEntry, 127> kKeys{{
    {"A", 30},            // 0
    {"S", 31},            // 1
    {"D", 32},            // 2
    {"F", 33},            // 3
    {"H", 35},            // 4
    {"G", 34},            // 5
    {"Z", 44},            // 6
    {"X", 45},            // 7
    {"C", 46},            // 8
    {"V", 47},            // 9
    {"§", 86},            // 10 ISO section: the key beside left Shift on ISO boards
    {"B", 48},            // 11
    {"Q", 16},            // 12
    {"W", 17},            // 13
    {"E", 18},            // 14
    {"R", 19},            // 15
    {"Y", 21},            // 16
    {"T", 20},            // 17
    {"1", 2},             // 18
    {"2", 3},             // 19
    {"3", 4},             // 20
    {"4", 5},             // 21
    {"6", 7},             // 22
    {"5", 6},             // 23
    {"=", 13},            // 24
    {"9", 10},            // 25
    {"7", 8},             // 26
    {"-", 12},            // 27
    {"8", 9},             // 28
    {"0", 11},            // 29
    {"]", 27},            // 30
    {"O", 24},            // 31
    {"U", 22},            // 32
    {"[", 26},            // 33
    {"I", 23},            // 34
    {"P", 25},            // 35
    {"\u21A9\uFE0E", 28}, // 36 Return
    {"L", 38},            // 37
    {"J", 36},            // 38
    {"\"", 40},           // 39
    {"K", 37},            // 40
    {";", 39},            // 41
    {"\\", 43},           // 42
    {",", 51},            // 43
    {"/", 53},            // 44
    {"N", 49},            // 45
    {"M", 50},            // 46
    {".", 52},            // 47
    {"\u21E5", 15},       // 48 Tab
    {"\u2423", 57},       // 49 Space
    {"`", 41},            // 50
    {"\u232B", 14},       // 51 Delete
    {nullptr, 0},         // 52
    {"\u238B", 1},        // 53 Escape
    {"\u2318", 126},      // 54 right Command
    {"\u2318", 125},      // 55 Command
    {"\u21E7", 42},       // 56 Shift
    {"\u21EA", 58},       // 57 Caps Lock
    {"\u2325", 56},       // 58 Option
    {"\u2303", 29},       // 59 Control
    {"\u21E7", 54},       // 60 right Shift
    {"\u2325", 100},      // 61 right Option
    {"\u2303", 97},       // 62 right Control
    {"FN", 0},            // 63 Function: handled by the keyboard itself on Linux
    {"", 187},            // 64 F17
    {".", 83},            // 65 keypad .
    {nullptr, 0},         // 66
    {"\U0001D5D1", 55},   // 67 keypad *
    {nullptr, 0},         // 68
    {"+", 78},            // 69 keypad +
    {nullptr, 0},         // 70
    {"\u2327", 69},       // 71 keypad Clear (Num Lock's position)
    {"\U0001F50A", 115},  // 72 volume up
    {"\U0001F509", 114},  // 73 volume down
    {"\U0001F507", 113},  // 74 mute
    {"/", 98},            // 75 keypad /
    {"\u21A9\uFE0E", 96}, // 76 keypad Enter
    {nullptr, 0},         // 77
    {"-", 74},            // 78 keypad -
    {"", 188},            // 79 F18
    {"", 189},            // 80 F19
    {"=", 117},           // 81 keypad =
    {"0", 82},            // 82 keypad 0
    {"1", 79},            // 83
    {"2", 80},            // 84
    {"3", 81},            // 85
    {"4", 75},            // 86
    {"5", 76},            // 87
    {"6", 77},            // 88
    {"7", 71},            // 89
    {"", 190},            // 90 F20
    {"8", 72},            // 91
    {"9", 73},            // 92
    {nullptr, 0},         // 93
    {nullptr, 0},         // 94
    {nullptr, 0},         // 95
    {"", 63},             // 96 F5
    {"", 64},             // 97 F6
    {"", 65},             // 98 F7
    {"", 61},             // 99 F3
    {"", 66},             // 100 F8
    {"", 67},             // 101 F9
    {nullptr, 0},         // 102
    {"", 87},             // 103 F11
    {nullptr, 0},         // 104
    {"", 183},            // 105 F13
    {"", 186},            // 106 F16
    {"", 184},            // 107 F14
    {nullptr, 0},         // 108
    {"", 68},             // 109 F10
    {nullptr, 0},         // 110
    {"", 88},             // 111 F12
    {nullptr, 0},         // 112
    {"", 185},            // 113 F15
    {"?\u20DD", 110},     // 114 Help (Insert's position)
    {"\u2196", 102},      // 115 Home
    {"\u21DE", 104},      // 116 Page Up
    {"\u2326", 111},      // 117 forward delete
    {"", 62},             // 118 F4
    {"\u2198", 107},      // 119 End
    {"", 60},             // 120 F2
    {"\u21DF", 109},      // 121 Page Down
    {"", 59},             // 122 F1
    {"\u2190", 105},      // 123
    {"\u2192", 106},      // 124
    {"\u2193", 108},      // 125
    {"\u2191", 103},      // 126
}};

// Function keys: the library writes "F" and the number after one private-use character that
// joins them into one glyph on the system's font (U+F860 for F1-F9, U+F861 for F10-F20).
std::optional<int> functionKeyNumber(std::uint32_t keyCode)
{
    switch (keyCode) {
    case 122: return 1;
    case 120: return 2;
    case 99: return 3;
    case 118: return 4;
    case 96: return 5;
    case 97: return 6;
    case 98: return 7;
    case 100: return 8;
    case 101: return 9;
    case 109: return 10;
    case 103: return 11;
    case 111: return 12;
    case 105: return 13;
    case 107: return 14;
    case 113: return 15;
    case 106: return 16;
    case 64: return 17;
    case 79: return 18;
    case 80: return 19;
    case 90: return 20;
    default: return std::nullopt;
    }
}

} // namespace

bool isKnownKeyCode(std::uint32_t keyCode)
{
    return keyCode < kKeys.size() && kKeys[keyCode].name != nullptr;
}

std::string keyDisplayName(std::uint32_t keyCode)
{
    if (!isKnownKeyCode(keyCode))
        return {};
    if (auto number = functionKeyNumber(keyCode))
        return std::string(*number < 10 ? "\uF860" : "\uF861") + "F" + std::to_string(*number);
    return kKeys[keyCode].name;
}

std::optional<std::uint32_t> evdevCodeForKeyCode(std::uint32_t keyCode)
{
    if (!isKnownKeyCode(keyCode) || kKeys[keyCode].evdev == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(kKeys[keyCode].evdev);
}

std::optional<std::uint32_t> xKeycodeForKeyCode(std::uint32_t keyCode)
{
    auto evdev = evdevCodeForKeyCode(keyCode);
    if (!evdev || *evdev + 8 > 255)
        return std::nullopt;
    return *evdev + 8;
}

std::optional<std::uint32_t> keyCodeForXKeycode(std::uint32_t xKeycode)
{
    for (std::uint32_t code = 0; code < kKeys.size(); ++code)
        if (auto x = xKeycodeForKeyCode(code); x && *x == xKeycode)
            return code;
    return std::nullopt;
}

std::optional<std::uint64_t> modifierFlagForKeyCode(std::uint32_t keyCode)
{
    switch (keyCode) {
    case 56:
    case 60:
        return modifier_flags::kShift;
    case 55:
    case 54:
        return modifier_flags::kCommand;
    case 58:
    case 61:
        return modifier_flags::kOption;
    case 59:
    case 62:
        return modifier_flags::kControl;
    case 57:
        return modifier_flags::kCapsLock;
    default:
        return std::nullopt;
    }
}

} // namespace tarnwick::platform
