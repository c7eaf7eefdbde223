#pragma once
// One property-list value: the tree that XML, binary and old-style text plists all describe.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::platform {

class PlistValue;

// Keys sorted by their UTF-8 bytes, the order in which macOS writes and prints dictionaries.
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;
using PlistArray = std::vector<PlistValue>;
using PlistData = std::vector<std::uint8_t>;

// A plist date: seconds since 2001-01-01 00:00:00 UTC, as both binary and Foundation keep it.
struct PlistDate {
    double secondsSinceReferenceDate = 0;

    // Dates before Foundation's distantPast (the year 1; the XML form cannot write a year before
    // 0 back unchanged) or further than kMaxSeconds after 2001 (about 3,170 years) are damaged
    // input.
    static constexpr double kMinSeconds = -63114076800.0;
    static constexpr double kMaxSeconds = 1e11;

    static PlistDate fromTimePoint(std::chrono::system_clock::time_point t);
    // Clamped to the range of system_clock (years 1677 to 2262).
    std::chrono::system_clock::time_point timePoint() const;
    // Finite, from kMinSeconds to kMaxSeconds.
    bool isValid() const
    {
        return secondsSinceReferenceDate >= kMinSeconds && secondsSinceReferenceDate <= kMaxSeconds;
    }
    friend bool operator==(const PlistDate&, const PlistDate&) = default;
};

class PlistValue {
public:
    enum class Type { Dictionary, Array, String, Integer, Real, Boolean, Date, Data };

    // An empty dictionary: the usual root of a plist.
    PlistValue();
    PlistValue(PlistDictionary v);
    PlistValue(PlistArray v);
    PlistValue(std::string v);
    PlistValue(std::string_view v);
    PlistValue(const char* v);
    PlistValue(bool v);
    PlistValue(double v);
    PlistValue(PlistDate v);
    PlistValue(PlistData v);
    // Integers of any width. Unsigned values above INT64_MAX stay unsigned (binary plists keep
    // them as 128-bit integers); every other integer is held as int64.
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    PlistValue(I v) : PlistValue(fromIntegral(v)) {}

    Type type() const;
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isArray() const { return type() == Type::Array; }
    bool isString() const { return type() == Type::String; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    // A number in Foundation's sense: integer, real or Boolean (NSNumber covers all three).
    bool isNumber() const { return isInteger() || isReal() || isBoolean(); }

    // Typed access: null / none when the value is of another type.
    const PlistDictionary* dictionary() const;
    PlistDictionary* dictionary();
    const PlistArray* array() const;
    PlistArray* array();
    const std::string* string() const;
    const PlistData* data() const;
    std::optional<bool> boolean() const;
    std::optional<double> real() const;
    std::optional<PlistDate> date() const;
    // The integer as int64; none for non-integers and for unsigned values above INT64_MAX.
    std::optional<std::int64_t> integer() const;
    // The integer as uint64; none for non-integers and negative values.
    std::optional<std::uint64_t> unsignedInteger() const;
    // True for an integer held as unsigned (above INT64_MAX).
    bool isUnsignedInteger() const;

    // Dictionary lookup; null when this is not a dictionary or the key is absent.
    const PlistValue* find(std::string_view key) const;
    PlistValue* find(std::string_view key);

    friend bool operator==(const PlistValue& a, const PlistValue& b);

private:
    struct Unsigned {
        std::uint64_t value;
        friend bool operator==(const Unsigned&, const Unsigned&) = default;
    };
    using Storage = std::variant<PlistDictionary, PlistArray, std::string, std::int64_t, Unsigned, double,
                                 bool, PlistDate, PlistData>;

    template <std::integral I>
    static PlistValue fromIntegral(I v)
    {
        if constexpr (std::is_unsigned_v<I>) {
            if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(INT64_MAX))
                return PlistValue(Storage(Unsigned{static_cast<std::uint64_t>(v)}));
        }
        return PlistValue(Storage(static_cast<std::int64_t>(v)));
    }
    explicit PlistValue(Storage s);

    Storage storage_;
};

} // namespace tarnwick::platform
