#pragma once
// What the plist fuzz targets check beyond "no crash": a value that was read comes back the same
// through each writer and the reader of its format.
#include "platform/foundation/Date.h"
#include "platform/plist/Plist.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnwick::fuzz {

using platform::Plist;
using platform::PlistValue;

[[noreturn]] inline void roundTripFailed(const char* writer, const std::string& detail)
{
    std::fprintf(stderr, "round trip through the %s writer changed the value: %s\n", writer, detail.c_str());
    std::abort();
}

// XML keeps reals as decimal text and dates to the second; everything else is exact.
inline bool same(const PlistValue& a, const PlistValue& b, bool xml)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case PlistValue::Type::Dictionary: {
        const auto &x = *a.dictionary(), &y = *b.dictionary();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !same(i->second, j->second, xml))
                return false;
        return true;
    }
    case PlistValue::Type::Array: {
        const auto &x = *a.array(), &y = *b.array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i], xml))
                return false;
        return true;
    }
    case PlistValue::Type::Real: {
        const double x = *a.real(), y = *b.real();
        if (!xml)
            return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        return x == y || std::fabs(x - y) <= 1e-6 * std::fmax(1.0, std::fabs(x));
    }
    case PlistValue::Type::Date: {
        const double x = a.date()->secondsSinceReferenceDate, y = b.date()->secondsSinceReferenceDate;
        return xml ? std::fabs(x - y) < 1.0 : std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    }
    default: return a == b;
    }
}

// Every date read converts to the clock as a reader of it would, landing on the same instant when
// the clock can hold it.
inline void checkDates(const PlistValue& value)
{
    if (const auto* dictionary = value.dictionary()) {
        for (const auto& [key, item] : *dictionary)
            checkDates(item);
    } else if (const auto* array = value.array()) {
        for (const auto& item : *array)
            checkDates(item);
    } else if (const auto date = value.date()) {
        const double seconds = date->secondsSinceReferenceDate;
        const double back = platform::referenceDateSeconds(date->timePoint());
        if (platform::isRepresentableDate(seconds) && !(std::fabs(back - seconds) <= 1e-3)) {
            std::fprintf(stderr, "date %.17g reads as %.17g\n", seconds, back);
            std::abort();
        }
    }
}

inline void checkRoundTrips(const PlistValue& value)
{
    checkDates(value);
    auto binary = Plist::parse(Plist::toBinary(value));
    if (!binary)
        roundTripFailed("binary", binary.error().message());
    if (!same(value, *binary, false))
        roundTripFailed("binary", "values differ");

    auto xml = Plist::parse(Plist::toXML(value));
    if (!xml)
        roundTripFailed("XML", xml.error().message());
    if (!same(value, *xml, true))
        roundTripFailed("XML", "values differ");

    // Old-style text keeps only strings, data, arrays and dictionaries (numbers and dates become
    // strings), so its text must come back unchanged after one pass.
    const std::string text = Plist::toOpenStep(value);
    auto back = Plist::parseOpenStep(text);
    if (!back)
        roundTripFailed("old-style text", back.error().message());
    if (Plist::toOpenStep(*back) != text)
        roundTripFailed("old-style text", "texts differ");
}

} // namespace tarnwick::fuzz
