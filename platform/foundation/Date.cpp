#include "platform/foundation/Date.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::platform {

double unixSeconds(Date date)
{
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

namespace {

// The clock keeps 64-bit nanoseconds: about 292 years either side of 1970. A date outside (or NaN)
// would make the conversion to the clock's integer ticks undefined, so it is clamped to the ends
// (NaN to the reference date).
constexpr double kClockLimitSeconds = 9.2e9;

double clampedUnixSeconds(double seconds)
{
    if (std::isnan(seconds))
        return kReferenceDateUnixSeconds;
    return std::clamp(seconds, -kClockLimitSeconds, kClockLimitSeconds);
}

} // namespace

bool isRepresentableDate(double referenceSeconds)
{
    const double unix = referenceSeconds + kReferenceDateUnixSeconds;
    return unix >= -kClockLimitSeconds && unix <= kClockLimitSeconds;
}

Date dateFromUnixSeconds(double seconds)
{
    auto d = std::chrono::duration<double>(clampedUnixSeconds(seconds));
    return Date(std::chrono::round<Date::duration>(d));
}

double referenceDateSeconds(Date date)
{
    // Subtract in the clock's integer ticks first so dates near 2001 keep full precision; the
    // clock's first decades lie further from 2001 than its ticks reach, and are subtracted as
    // seconds.
    constexpr auto reference = std::chrono::duration_cast<Date::duration>(
        std::chrono::seconds(static_cast<long long>(kReferenceDateUnixSeconds)));
    if (date.time_since_epoch() < Date::duration::min() + reference)
        return unixSeconds(date) - kReferenceDateUnixSeconds;
    return std::chrono::duration<double>(date.time_since_epoch() - reference).count();
}

Date dateFromReferenceSeconds(double seconds)
{
    // The offset from 2001 is counted in the clock's ticks before it is added, so it must fit
    // them too: a date of the clock's first decades (before about 1709) lies further from 2001
    // than from 1970, and is counted from 1970 instead.
    if (!isRepresentableDate(seconds) || std::fabs(seconds) > kClockLimitSeconds)
        return dateFromUnixSeconds(std::isnan(seconds) ? kReferenceDateUnixSeconds : seconds + kReferenceDateUnixSeconds);
    auto offset = std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds));
    return Date(std::chrono::seconds(static_cast<long long>(kReferenceDateUnixSeconds))) + offset;
}

} // namespace tarnwick::platform
