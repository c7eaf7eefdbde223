// The key table: every code 0 to 126 with its name and the key in the same position on Linux.
#include "platform/hotkeys/KeyCodes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tarnwick::platform {
namespace {

struct Row {
    const char* name;
    int xKeycode; // 0: none
};

// Indexed by code; nullptr name: unknown to the library.
const std::map<std::uint32_t, Row>& expected()
{
    static const std::map<std::uint32_t, Row> rows{
        {0, {"A", 38}},   {1, {"S", 39}},   {2, {"D", 40}},   {3, {"F", 41}},   {4, {"H", 43}},
        {5, {"G", 42}},   {6, {"Z", 52}},   {7, {"X", 53}},   {8, {"C", 54}},   {9, {"V", 55}},
        {10, {"§", 94}},  {11, {"B", 56}},  {12, {"Q", 24}},  {13, {"W", 25}},  {14, {"E", 26}},
        {15, {"R", 27}},  {16, {"Y", 29}},  {17, {"T", 28}},  {18, {"1", 10}},  {19, {"2", 11}},
        {20, {"3", 12}},  {21, {"4", 13}},  {22, {"6", 15}},  {23, {"5", 14}},  {24, {"=", 21}},
        {25, {"9", 18}},  {26, {"7", 16}},  {27, {"-", 20}},  {28, {"8", 17}},  {29, {"0", 19}},
        {30, {"]", 35}},  {31, {"O", 32}},  {32, {"U", 30}},  {33, {"[", 34}},  {34, {"I", 31}},
        {35, {"P", 33}},  {36, {"↩︎", 36}}, {37, {"L", 46}},  {38, {"J", 44}},  {39, {"\"", 48}},
        {40, {"K", 45}},  {41, {";", 47}},  {42, {"\\", 51}}, {43, {",", 59}},  {44, {"/", 61}},
        {45, {"N", 57}},  {46, {"M", 58}},  {47, {".", 60}},  {48, {"⇥", 23}},  {49, {"␣", 65}},
        {50, {"`", 49}},  {51, {"⌫", 22}},  {52, {nullptr, 0}}, {53, {"⎋", 9}}, {54, {"⌘", 134}},
        {55, {"⌘", 133}}, {56, {"⇧", 50}},  {57, {"⇪", 66}},  {58, {"⌥", 64}},  {59, {"⌃", 37}},
        {60, {"⇧", 62}},  {61, {"⌥", 108}}, {62, {"⌃", 105}}, {63, {"FN", 0}},  {64, {"\uF861F17", 195}},
        {65, {".", 91}},  {66, {nullptr, 0}}, {67, {"𝗑", 63}}, {68, {nullptr, 0}}, {69, {"+", 86}},
        {70, {nullptr, 0}}, {71, {"⌧", 77}}, {72, {"🔊", 123}}, {73, {"🔉", 122}}, {74, {"🔇", 121}},
        {75, {"/", 106}}, {76, {"↩︎", 104}}, {77, {nullptr, 0}}, {78, {"-", 82}}, {79, {"\uF861F18", 196}},
        {80, {"\uF861F19", 197}}, {81, {"=", 125}}, {82, {"0", 90}}, {83, {"1", 87}}, {84, {"2", 88}},
        {85, {"3", 89}},  {86, {"4", 83}},  {87, {"5", 84}},  {88, {"6", 85}},  {89, {"7", 79}},
        {90, {"\uF861F20", 198}}, {91, {"8", 80}}, {92, {"9", 81}}, {93, {nullptr, 0}}, {94, {nullptr, 0}},
        {95, {nullptr, 0}}, {96, {"\uF860F5", 71}}, {97, {"\uF860F6", 72}}, {98, {"\uF860F7", 73}},
        {99, {"\uF860F3", 69}}, {100, {"\uF860F8", 74}}, {101, {"\uF860F9", 75}}, {102, {nullptr, 0}},
        {103, {"\uF861F11", 95}}, {104, {nullptr, 0}}, {105, {"\uF861F13", 191}}, {106, {"\uF861F16", 194}},
        {107, {"\uF861F14", 192}}, {108, {nullptr, 0}}, {109, {"\uF861F10", 76}}, {110, {nullptr, 0}},
        {111, {"\uF861F12", 96}}, {112, {nullptr, 0}}, {113, {"\uF861F15", 193}}, {114, {"?\u20DD", 118}},
        {115, {"↖", 110}}, {116, {"⇞", 112}}, {117, {"⌦", 119}}, {118, {"\uF860F4", 70}}, {119, {"↘", 115}},
        {120, {"\uF860F2", 68}}, {121, {"⇟", 117}}, {122, {"\uF860F1", 67}}, {123, {"←", 113}},
        {124, {"→", 114}}, {125, {"↓", 116}}, {126, {"↑", 111}},
    };
    return rows;
}

TEST(KeyTable, EveryCodeHasTheLibraryNameAndTheKeyInItsPosition)
{
    ASSERT_EQ(expected().size(), 127u);
    int known = 0;
    std::set<std::uint32_t> xKeycodes;
    for (const auto& [code, row] : expected()) {
        SCOPED_TRACE(code);
        EXPECT_EQ(isKnownKeyCode(code), row.name != nullptr);
        EXPECT_EQ(keyDisplayName(code), row.name ? row.name : "");
        known += row.name != nullptr;
        auto x = xKeycodeForKeyCode(code);
        if (row.xKeycode == 0) {
            EXPECT_FALSE(x);
            continue;
        }
        ASSERT_TRUE(x);
        EXPECT_EQ(*x, static_cast<std::uint32_t>(row.xKeycode));
        EXPECT_EQ(*evdevCodeForKeyCode(code) + 8, *x);
        EXPECT_EQ(keyCodeForXKeycode(*x), code) << "the mapping goes both ways";
        EXPECT_TRUE(xKeycodes.insert(*x).second) << "two codes share X keycode " << *x;
    }
    EXPECT_EQ(known, 114);
    for (std::uint32_t code : {127u, 128u, 200u, 0xFFFFu}) {
        EXPECT_FALSE(isKnownKeyCode(code));
        EXPECT_EQ(keyDisplayName(code), "");
        EXPECT_FALSE(xKeycodeForKeyCode(code));
    }
    EXPECT_FALSE(keyCodeForXKeycode(0));
    EXPECT_FALSE(keyCodeForXKeycode(255));
}

} // namespace
} // namespace tarnwick::platform
