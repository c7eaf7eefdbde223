/*
 * Turns the gap between two times into a short localized phrase such as "2 days ago". The distance
 * is cut down to one whole unit, from seconds up to years, and ICU words it in the default locale,
 * with the sign telling past from future.
 */
#include "app/lastcontext/LastContextAge.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace tarnwick {

// Thresholds are tested smallest first and amounts round down: 90 minutes is 5400 s, under a day,
// so floor(5400 / 3600) gives 1 hour. Months count as 30 days and years as 365, so 364 days gives
// 12 months. The result is empty when ICU reports a failure.
std::string lastContextAgePhrase(platform::Date updatedAt, platform::Date now)
{
    using namespace std::chrono;
    const double seconds = duration<double>(now - updatedAt).count();
    const double magnitude = std::fabs(seconds);
    // Equal times count as past.
    const double sign = seconds >= 0 ? -1.0 : 1.0; // the past is a negative offset
    constexpr double minute = 60, hour = 3600, day = 86400;

    double amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    if (magnitude < minute) {
        amount = std::floor(magnitude);
    } else if (magnitude < hour) {
        amount = std::floor(magnitude / minute);
        unit = UDAT_REL_UNIT_MINUTE;
    } else if (magnitude < day) {
        amount = std::floor(magnitude / hour);
        unit = UDAT_REL_UNIT_HOUR;
    } else if (magnitude < 7 * day) {
        amount = std::floor(magnitude / day);
        unit = UDAT_REL_UNIT_DAY;
    } else if (magnitude < 30 * day) {
        amount = std::floor(magnitude / (7 * day));
        unit = UDAT_REL_UNIT_WEEK;
    } else if (magnitude < 365 * day) {
        amount = std::floor(magnitude / (30 * day));
        unit = UDAT_REL_UNIT_MONTH;
    } else {
        amount = std::floor(magnitude / (365 * day));
        unit = UDAT_REL_UNIT_YEAR;
    }

    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return {};
    icu::UnicodeString text;
    formatter.formatNumeric(sign * amount, unit, text, status);
    if (U_FAILURE(status))
        return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace tarnwick
