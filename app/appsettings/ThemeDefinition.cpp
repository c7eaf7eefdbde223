/*
 * Turns the JSON text of a theme into a ThemeDefinition and back, checks a decoded theme, converts
 * colours to and from hexadecimal text, and builds the stock theme. Decoding descends from the
 * theme to its two palettes and its layout, and from a palette to its colours; toJson() mirrors
 * that with the same keys. Decoding settles only the shape, so validateTheme() has to run
 * afterwards to catch empty names and components out of range. Tables of member pointers and keys
 * drive the palette and layout code, and the colour table also drives validation.
 */
#include "app/appsettings/ThemeDefinition.h"
#include "platform/foundation/NoDestructor.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace tarnwick {

namespace json = platform::json;

namespace {

// Entry i belongs to entry i of kColorKeys, so both tables must change together and keep one
// order. The order also decides which bad colour validateThemeColors() reports. A count larger
// than the list still compiles and leaves null member pointers at the end.
constexpr std::array<CodableColor ThemeColors::*, 13> kColorFields{
    &ThemeColors::primaryColor,     &ThemeColors::secondaryColor, &ThemeColors::backgroundColor,
    &ThemeColors::surfaceColor,     &ThemeColors::textColor,      &ThemeColors::secondaryTextColor,
    &ThemeColors::accentColor,      &ThemeColors::destructiveColor, &ThemeColors::successColor,
    &ThemeColors::warningColor,     &ThemeColors::borderColor,    &ThemeColors::dividerColor,
    &ThemeColors::shadowColor};
constexpr std::array<const char*, 13> kColorKeys{
    "primaryColor", "secondaryColor", "backgroundColor", "surfaceColor", "textColor", "secondaryTextColor",
    "accentColor",  "destructiveColor", "successColor",  "warningColor", "borderColor", "dividerColor",
    "shadowColor"};

// Paired by index with kLayoutKeys, under the same rule as the colour tables.
constexpr std::array<double ThemeLayout::*, 7> kLayoutFields{
    &ThemeLayout::cornerRadius, &ThemeLayout::padding,      &ThemeLayout::smallPadding,
    &ThemeLayout::largePadding, &ThemeLayout::borderWidth,  &ThemeLayout::shadowRadius,
    &ThemeLayout::animationDuration};
constexpr std::array<const char*, 7> kLayoutKeys{"cornerRadius", "padding",      "smallPadding",     "largePadding",
                                                  "borderWidth",  "shadowRadius", "animationDuration"};

// Gives at least two hexadecimal digits for one component: 0.5 * 255 = 127.5 is cut to 127, "7F";
// 1.5 gives 382, "17E"; -0.5 gives "-7F".
std::string componentHex(double component)
{
    const double product = std::trunc(component * 255.0);
    std::int64_t value = 0;
    // Casting a NaN or a value beyond 64 bits to an integer is undefined, so these cases are
    // settled before the cast. The upper literal rounds to 2^63 as a double, hence >= and not >.
    if (std::isnan(product))
        value = 0;
    else if (product >= 9223372036854775807.0)
        value = std::numeric_limits<std::int64_t>::max();
    else if (product <= -9223372036854775808.0)
        value = std::numeric_limits<std::int64_t>::min();
    else
        value = static_cast<std::int64_t>(product);
    // The longest text is a minus sign, 16 digits and the terminator, 18 characters.
    char buffer[24];
    if (value < 0) {
        // Negating the smallest 64-bit value would overflow; adding 1 before the negation and
        // again after it, as unsigned, gives 2^63 for it.
        const auto magnitude = static_cast<std::uint64_t>(-(value + 1)) + 1;
        std::snprintf(buffer, sizeof buffer, "-%02llX", static_cast<unsigned long long>(magnitude));
    } else {
        std::snprintf(buffer, sizeof buffer, "%02llX", static_cast<unsigned long long>(value));
    }
    return buffer;
}

// Both bounds are allowed: exactly 0 and exactly 1 pass.
bool outOfRange(double c) { return c < 0.0 || c > 1.0; }

} // namespace

CodableColor CodableColor::fromJson(const json::Value& value, const std::string& path)
{
    CodableColor c;
    c.red = json::required<double>(value, "red", path);
    c.green = json::required<double>(value, "green", path);
    c.blue = json::required<double>(value, "blue", path);
    // Required like the others; the member's default of 1 does not stand in for a missing key.
    c.opacity = json::required<double>(value, "opacity", path);
    return c;
}

json::Value CodableColor::toJson() const
{
    return {{"red", red}, {"green", green}, {"blue", blue}, {"opacity", opacity}};
}

ThemeColors ThemeColors::fromJson(const json::Value& value, const std::string& path)
{
    ThemeColors colors;
    for (std::size_t i = 0; i < kColorFields.size(); ++i)
        colors.*kColorFields[i] = json::required<CodableColor>(value, kColorKeys[i], path);
    return colors;
}

json::Value ThemeColors::toJson() const
{
    json::Value out = json::Value::object();
    for (std::size_t i = 0; i < kColorFields.size(); ++i)
        out[kColorKeys[i]] = (this->*kColorFields[i]).toJson();
    return out;
}

ThemeLayout ThemeLayout::fromJson(const json::Value& value, const std::string& path)
{
    ThemeLayout layout;
    for (std::size_t i = 0; i < kLayoutFields.size(); ++i)
        layout.*kLayoutFields[i] = json::required<double>(value, kLayoutKeys[i], path);
    return layout;
}

json::Value ThemeLayout::toJson() const
{
    json::Value out = json::Value::object();
    for (std::size_t i = 0; i < kLayoutFields.size(); ++i)
        out[kLayoutKeys[i]] = this->*kLayoutFields[i];
    return out;
}

ThemeDefinition ThemeDefinition::fromJson(const json::Value& value, const std::string& path)
{
    ThemeDefinition theme;
    theme.id = json::required<std::string>(value, "id", path);
    theme.name = json::required<std::string>(value, "name", path);
    theme.author = json::required<std::string>(value, "author", path);
    theme.description = json::required<std::string>(value, "description", path);
    theme.version = json::required<std::string>(value, "version", path);
    // The two palette keys are spelled with an underscore, unlike the camelCase colour and layout
    // keys, and must match those in toJson().
    theme.lightMode = json::required<ThemeColors>(value, "light_mode", path);
    theme.darkMode = json::required<ThemeColors>(value, "dark_mode", path);
    theme.layout = json::required<ThemeLayout>(value, "layout", path);
    return theme;
}

json::Value ThemeDefinition::toJson() const
{
    return {{"id", id},
            {"name", name},
            {"author", author},
            {"description", description},
            {"version", version},
            {"light_mode", lightMode.toJson()},
            {"dark_mode", darkMode.toJson()},
            {"layout", layout.toJson()}};
}

Expected<ThemeDefinition, platform::JsonError> decodeThemeDefinition(std::string_view bytes)
{
    return json::decodeAs<ThemeDefinition>(bytes);
}

std::string ThemeError::description() const
{
    switch (kind_) {
    case Kind::fileNotFound:
        return "Theme file not found at: " + value_;
    case Kind::invalidJSON:
        return "Invalid theme JSON: " + value_;
    case Kind::missingRequiredField:
        return "Theme missing required field: " + value_;
    case Kind::invalidColorValue:
        return "Invalid color value: " + value_;
    }
    // Reached only if kind_ holds none of the enumerators; with no default case, a compiler can
    // warn when a new Kind lacks its text.
    return value_;
}

// Opacity is left out: {1, 0.5, 0} gives "#FF7F00" at any opacity.
std::string colorHexText(const CodableColor& color)
{
    return "#" + componentHex(color.red) + componentHex(color.green) + componentHex(color.blue);
}

Expected<void, ThemeError> validateThemeColors(const ThemeColors& colors)
{
    // Stops at the first bad colour. The error carries its hexadecimal text, not its field name,
    // so white with opacity 1.5 is reported as "#FFFFFF".
    for (auto field : kColorFields) {
        const CodableColor& c = colors.*field;
        if (outOfRange(c.red) || outOfRange(c.green) || outOfRange(c.blue) || outOfRange(c.opacity))
            return makeUnexpected(ThemeError(ThemeError::Kind::invalidColorValue, colorHexText(c)));
    }
    return {};
}

// The first failure wins: an empty name hides a bad dark colour. Author, description, version and
// layout are not checked.
Expected<void, ThemeError> validateTheme(const ThemeDefinition& theme)
{
    if (theme.id.empty())
        return makeUnexpected(ThemeError(ThemeError::Kind::missingRequiredField, "id"));
    if (theme.name.empty())
        return makeUnexpected(ThemeError(ThemeError::Kind::missingRequiredField, "name"));
    if (auto light = validateThemeColors(theme.lightMode); !light)
        return light;
    return validateThemeColors(theme.darkMode);
}

CodableColor colorFromHex(std::string_view hex)
{
    // isalnum() is undefined for negative values, which a plain char can hold, hence the cast.
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    while (!hex.empty() && !alnum(hex.front()))
        hex.remove_prefix(1);
    while (!hex.empty() && !alnum(hex.back()))
        hex.remove_suffix(1);
    std::uint64_t number = 0;
    for (char c : hex) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Each digit shifts the earlier ones up by four bits, so the last two digits end in the
        // lowest byte.
        number = number * 16 + static_cast<std::uint64_t>(digit);
    }
    auto byte = [&](int shift) { return static_cast<double>((number >> shift) & 0xFF) / 255.0; };
    // The length counts after trimming, so "#3AAFA9" has 6 digits and gives 58/255, 175/255 and
    // 169/255, opaque.
    if (hex.size() == 6)
        return {byte(16), byte(8), byte(0), 1.0};
    // Alpha comes first: in "803AAFA9" the top byte 0x80 gives opacity 128/255, about 0.5.
    if (hex.size() == 8)
        return {byte(16), byte(8), byte(0), byte(24)};
    // Any other length ends here, so the short form "#FFF" gives black, not white.
    return {0, 0, 0, 1};
}

const ThemeDefinition& defaultTheme()
{
    // Built once, on the first call, and not destroyed at exit, so the returned reference stays
    // valid for the life of the process.
    static const platform::NoDestructor<ThemeDefinition> theme([] {
        ThemeDefinition t;
        t.id = std::string(ThemeDefinition::kStockID);
        t.name = std::string(ThemeDefinition::kStockName);
        t.author = std::string(ThemeDefinition::kStockAuthor);
        t.description = "The default Tarnwick theme with teal and ocean colors";
        t.version = "1.1";
        auto& l = t.lightMode;
        l.primaryColor = colorFromHex("3AAFA9");
        l.secondaryColor = colorFromHex("2B7A78");
        l.backgroundColor = colorFromHex("EEF2F1");
        // Written as components because its opacity is below 1, which six digits cannot express;
        // the shadows are too.
        l.surfaceColor = {0.98, 0.988, 0.984, 0.92};
        l.textColor = colorFromHex("121717");
        l.secondaryTextColor = colorFromHex("566160");
        l.accentColor = colorFromHex("3AAFA9");
        l.destructiveColor = colorFromHex("FF3B30");
        l.successColor = colorFromHex("34C759");
        l.warningColor = colorFromHex("FF9500");
        l.borderColor = colorFromHex("D5E0DE");
        l.dividerColor = colorFromHex("D5E0DE");
        l.shadowColor = {0, 0, 0, 0.14};
        auto& d = t.darkMode;
        d.primaryColor = colorFromHex("3AAFA9");
        d.secondaryColor = colorFromHex("2B7A78");
        d.backgroundColor = colorFromHex("17252A");
        d.surfaceColor = colorFromHex("1E2D33");
        d.textColor = colorFromHex("FFFFFF");
        d.secondaryTextColor = colorFromHex("AAAAAA");
        d.accentColor = colorFromHex("3AAFA9");
        d.destructiveColor = colorFromHex("FF453A");
        d.successColor = colorFromHex("32D74B");
        d.warningColor = colorFromHex("FF9F0A");
        d.borderColor = colorFromHex("333333");
        d.dividerColor = colorFromHex("333333");
        d.shadowColor = {0, 0, 0, 0.3};
        // Filled by position, so it depends on the member order of ThemeLayout: corner radius 6,
        // paddings 16, 8 and 24, border 1, shadow radius 2, animation 0.2.
        t.layout = {6, 16, 8, 24, 1, 2, 0.2};
        return t;
    }());
    return *theme;
}

} // namespace tarnwick
