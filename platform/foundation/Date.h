#pragma once
// Dates as Foundation and Core Data store them: seconds since 2001-01-01 00:00:00 UTC.
#include <chrono>

namespace tarnwick::platform {

using Date = std::chrono::system_clock::time_point;

// Seconds from 1970-01-01 to 2001-01-01 (NSTimeIntervalSince1970 of the reference date).
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

// Whether seconds since 2001 name a date the clock can hold (about 1677 to 2262); false for NaN
// and infinities. Readers that report errors reject other values; the conversions below clamp them.
bool isRepresentableDate(double referenceSeconds);

// timeIntervalSinceReferenceDate of a date.
double referenceDateSeconds(Date date);
// Date(timeIntervalSinceReferenceDate:), clamped to the clock's range (NaN: the reference date).
Date dateFromReferenceSeconds(double seconds);

double unixSeconds(Date date);
Date dateFromUnixSeconds(double seconds);

} // namespace tarnwick::platform
