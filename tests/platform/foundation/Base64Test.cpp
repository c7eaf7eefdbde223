#include <gtest/gtest.h>

#include "platform/foundation/Base64.h"

using namespace tarnwick::platform;

namespace {

TEST(Base64, EncodesAndDecodesStandardVectors)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00\x3E", 4), "+/8APg=="},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64DecodeToString(text), bytes);
    }
}

TEST(Base64, RejectsBadCharactersAndPadding)
{
    const char* bad[] = {
        "Zg",        // unpadded
        "Zg=",       // short padding
        "Z===",      // too much padding
        "====",
        "Zg==Zg==",  // padding in the middle
        "Zm9v YmFy", // white space
        "Zm9vYmFy\n",
        "Zm-v",      // URL alphabet
        "Zm_v",
        "Zm9v*A==",
        "Zm=v",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64Decode(text));
    }
}

TEST(Base64, RoundTripsEveryByte)
{
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        std::vector<std::uint8_t> slice(all.begin(), all.begin() + n);
        EXPECT_EQ(base64Decode(base64Encode(slice)), slice);
    }
}

} // namespace
