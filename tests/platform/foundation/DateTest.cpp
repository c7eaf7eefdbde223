#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "platform/foundation/Date.h"

using namespace tarnwick::platform;

namespace {

TEST(Date, CountsSecondsFrom2001)
{
    struct Case {
        double unix;
        double reference;
    };
    const Case cases[] = {
        {978307200.0, 0.0},          // 2001-01-01T00:00:00Z
        {1704067200.0, 725760000.0}, // 2024-01-01T00:00:00Z
        {0.0, -978307200.0},         // 1970
        {978307200.25, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unix);
        Date d = dateFromUnixSeconds(c.unix);
        EXPECT_DOUBLE_EQ(referenceDateSeconds(d), c.reference);
        EXPECT_EQ(dateFromReferenceSeconds(c.reference), d);
        EXPECT_DOUBLE_EQ(unixSeconds(dateFromReferenceSeconds(c.reference)), c.unix);
    }
}

TEST(Date, KeepsSubSecondPrecision)
{
    double stored = 725846400.123456;
    EXPECT_NEAR(referenceDateSeconds(dateFromReferenceSeconds(stored)), stored, 1e-6);
}

} // namespace

namespace {

// Seconds the clock cannot hold clamp to its ends instead of overflowing the conversion.
TEST(Date, ClampsWhatTheClockCannotHold)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(dateFromReferenceSeconds(nan), dateFromReferenceSeconds(0));
    EXPECT_EQ(dateFromReferenceSeconds(1e300), dateFromReferenceSeconds(1e12));
    EXPECT_EQ(dateFromReferenceSeconds(-1e300), dateFromReferenceSeconds(-1e12));
    EXPECT_LT(dateFromReferenceSeconds(-1e300), dateFromReferenceSeconds(0));
    EXPECT_GT(dateFromReferenceSeconds(std::numeric_limits<double>::infinity()), dateFromReferenceSeconds(4e9));
    EXPECT_EQ(dateFromUnixSeconds(nan), dateFromReferenceSeconds(0));
    EXPECT_FALSE(isRepresentableDate(nan));
    EXPECT_FALSE(isRepresentableDate(1e300));
    EXPECT_TRUE(isRepresentableDate(7e8));
}

// Every date the clock holds converts to itself, also those further from 2001 than the clock's
// ticks reach (its first decades, about 1677 to 1709), and the ends clamp.
TEST(Date, EveryRepresentableDateConvertsToItself)
{
    struct Case {
        double reference;
        bool representable;
    };
    const Case cases[] = {
        {-9999999999.0, true},                          // 1684: a fuzzer's input, counted in ticks it overflowed
        {-9.2e9 - kReferenceDateUnixSeconds, true},     // the clock's first second
        {-9.21e9, true},
        {-9.2e9 - kReferenceDateUnixSeconds - 1, false},
        {9.2e9 - kReferenceDateUnixSeconds, true},      // its last
        {9.2e9 - kReferenceDateUnixSeconds + 1, false},
        {-1e19, false},
        {9999999999999999999999999999.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(isRepresentableDate(c.reference), c.representable);
        const double unix = std::clamp(c.reference + kReferenceDateUnixSeconds, -9.2e9, 9.2e9);
        const Date date = dateFromReferenceSeconds(c.reference);
        EXPECT_NEAR(unixSeconds(date), unix, 1e-3);
        if (c.representable)
            EXPECT_NEAR(referenceDateSeconds(date), c.reference, 1e-3);
    }
}

} // namespace
