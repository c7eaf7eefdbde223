#pragma once
// Dates as Foundation and Core Data store them: seconds since 2001-01-01 00:00:00 UTC.
#include <chrono>

namespace tarnwick::platform {

using Date = std::chrono::system_clock::time_point;

// Seconds from 1970-01-01 to 2001-01-01 (NSTimeIntervalSince1970 of the reference date).
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

// timeIntervalSinceReferenceDate of a date.
double referenceDateSeconds(Date date);
// Date(timeIntervalSinceReferenceDate:).
Date dateFromReferenceSeconds(double seconds);

double unixSeconds(Date date);
Date dateFromUnixSeconds(double seconds);

} // namespace tarnwick::platform
