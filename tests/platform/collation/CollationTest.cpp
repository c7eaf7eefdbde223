/*
 * Pins the localized comparison with literal pairs, where case alone makes no difference.
 */
#include <gtest/gtest.h>

#include "platform/collation/Collation.h"

#include <string>

using namespace tarnwick::platform;

namespace {

// "é" precomposed and as "e" + combining acute.
const std::string kComposed = "Caf\xC3\xA9";
const std::string kDecomposed = "Cafe\xCC\x81";

TEST(Collation, LocalizedCaseInsensitiveOrder)
{
    // In byte order "Banana" would come first, as 'B' is 0x42 and 'a' 0x61.
    EXPECT_EQ(localizedCaseInsensitiveCompare("apple", "Banana"), std::weak_ordering::less);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Zebra", "apple"), std::weak_ordering::greater);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Work", "wORK"), std::weak_ordering::equivalent);
    // The texts differ in length, 5 bytes against 6, so matching bytes cannot make them
    // equivalent.
    EXPECT_EQ(localizedCaseInsensitiveCompare(kComposed, kDecomposed), std::weak_ordering::equivalent);
    // Accents still count.
    EXPECT_NE(localizedCaseInsensitiveCompare("cafe", kComposed), std::weak_ordering::equivalent);
}

} // namespace
