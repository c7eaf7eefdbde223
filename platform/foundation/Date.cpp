#include "platform/foundation/Date.h"

#include <cmath>

namespace tarnwick::platform {

double unixSeconds(Date date)
{
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

Date dateFromUnixSeconds(double seconds)
{
    auto d = std::chrono::duration<double>(seconds);
    return Date(std::chrono::round<Date::duration>(d));
}

double referenceDateSeconds(Date date)
{
    // Subtract in the clock's integer ticks first so dates near 2001 keep full precision.
    auto since = date.time_since_epoch() - std::chrono::duration_cast<Date::duration>(
                                               std::chrono::seconds(static_cast<long long>(kReferenceDateUnixSeconds)));
    return std::chrono::duration<double>(since).count();
}

Date dateFromReferenceSeconds(double seconds)
{
    auto offset = std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds));
    return Date(std::chrono::seconds(static_cast<long long>(kReferenceDateUnixSeconds))) + offset;
}

} // namespace tarnwick::platform
