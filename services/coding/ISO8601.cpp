/*
 * Converts between internet date-time text and Date by fixed character positions. Parsing checks
 * the nineteen characters of date and time, then moves a cursor over the optional fraction and the
 * required zone. decodeISO8601Date puts this behind the decoder, so text that does not parse
 * becomes a decoding failure with its coding path. Formatting drops the fraction, so a round trip
 * keeps whole seconds only.
 */
#include "services/coding/ISO8601.h"

#include <chrono>
#include <cstdio>

namespace tarnwick::services {

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out)
{
    // Short text is refused here, so callers can probe any position without checking the length
    // first.
    if (at + count > text.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

bool expect(std::string_view text, std::size_t at, char c)
{
    return at < text.size() && text[at] == c;
}

} // namespace

std::optional<Date> parseInternetDateTime(std::string_view text)
{
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || !expect(text, 4, '-') || !digits(text, 5, 2, month) || !expect(text, 7, '-')
        || !digits(text, 8, 2, day) || !expect(text, 10, 'T') || !digits(text, 11, 2, hour)
        || !expect(text, 13, ':') || !digits(text, 14, 2, minute) || !expect(text, 16, ':')
        || !digits(text, 17, 2, second))
        return std::nullopt;
    using namespace std::chrono;
    year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    // The calendar check refuses days such as 2023-02-29 before the date is converted; a leap
    // second written as 60 is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    std::size_t at = 19;
    nanoseconds fraction{0};
    if (expect(text, at, '.')) {
        ++at;
        std::size_t start = at;
        long long nanos = 0;
        int scale = 100000000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Each digit is worth a tenth of the one before: ".123" gives 100000000 + 20000000 +
            // 3000000 nanoseconds. After nine digits the scale is 0, so further digits are
            // accepted but add nothing.
            nanos += (text[at] - '0') * static_cast<long long>(scale);
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
        fraction = nanoseconds(nanos);
    }

    minutes offset{0};
    if (expect(text, at, 'Z')) {
        ++at;
    } else if (expect(text, at, '+') || expect(text, at, '-')) {
        int sign = text[at] == '-' ? -1 : 1;
        int offsetHours, offsetMinutes;
        if (!digits(text, at + 1, 2, offsetHours) || !expect(text, at + 3, ':')
            || !digits(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // The offset is local time minus UTC and is subtracted below: 12:30:45+02:00 gives 120
        // minutes and becomes 10:30:45 UTC.
        offset = minutes(sign * (offsetHours * 60 + offsetMinutes));
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;

    // In whole seconds first: the date type holds only a few centuries around 1970.
    auto instant = sys_seconds(sys_days(date)) + hours(hour) + minutes(minute) + seconds(second) - offset;
    // The spare second leaves room for the fraction, which is added after the range check and is
    // always below one second.
    auto limit = duration_cast<seconds>(Date::duration::max()) - seconds(1);
    if (instant.time_since_epoch() > limit || instant.time_since_epoch() < -limit)
        return std::nullopt;
    return time_point_cast<Date::duration>(instant) + duration_cast<Date::duration>(fraction);
}

std::string formatInternetDateTime(Date date)
{
    using namespace std::chrono;
    // Rounds down, not toward zero, so half a second before 1970 gives 23:59:59 on 1969-12-31 and
    // the time of day is never negative.
    auto secs = floor<seconds>(date);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd(days);
    hh_mm_ss<seconds> time(secs - days);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

Date decodeISO8601Date(const Decoder& decoder)
{
    std::string text = decoder.decodeString();
    if (auto date = parseInternetDateTime(text))
        return *date;
    decoder.dataCorrupted("Invalid ISO-8601 date: " + text);
}

} // namespace tarnwick::services
