#pragma once
// A theme: the colours of every window for the light and the dark appearance and a few layout
// numbers, read from one JSON file of the themes folder. Every key is required; numbers may be
// integers or reals; unknown keys are ignored. The application never writes theme files.
#include "platform/foundation/Expected.h"
#include "platform/foundation/Json.h"

#include <string>
#include <string_view>
#include <variant>

namespace tarnwick {

struct CodableColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    bool operator==(const CodableColor&) const = default;
    static CodableColor fromJson(const platform::json::Value& value, const std::string& path);
    platform::json::Value toJson() const;
};

struct ThemeColors {
    CodableColor primaryColor;
    CodableColor secondaryColor;
    CodableColor backgroundColor;
    CodableColor surfaceColor;
    CodableColor textColor;
    CodableColor secondaryTextColor;
    CodableColor accentColor;
    CodableColor destructiveColor;
    CodableColor successColor;
    CodableColor warningColor;
    CodableColor borderColor;
    CodableColor dividerColor;
    CodableColor shadowColor;

    bool operator==(const ThemeColors&) const = default;
    static ThemeColors fromJson(const platform::json::Value& value, const std::string& path);
    platform::json::Value toJson() const;
};

struct ThemeLayout {
    double cornerRadius = 0;
    double padding = 0;
    double smallPadding = 0;
    double largePadding = 0;
    double borderWidth = 0;
    double shadowRadius = 0;
    double animationDuration = 0;

    bool operator==(const ThemeLayout&) const = default;
    static ThemeLayout fromJson(const platform::json::Value& value, const std::string& path);
    platform::json::Value toJson() const;
};

struct ThemeDefinition {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string version;
    ThemeColors lightMode;
    ThemeColors darkMode;
    ThemeLayout layout;

    bool operator==(const ThemeDefinition&) const = default;
    static ThemeDefinition fromJson(const platform::json::Value& value, const std::string& path);
    platform::json::Value toJson() const;

    // The stock theme's identity: the id alone puts the system palette in place of the dark
    // colours; all three together mark a default theme file as not customised.
    static constexpr std::string_view kStockID = "tarnwick-default";
    static constexpr std::string_view kStockName = "Tarnwick Default";
    static constexpr std::string_view kStockAuthor = "Tarnwick Team";
    bool hasStockIdentity() const { return id == kStockID && name == kStockName && author == kStockAuthor; }
};

// Decodes the bytes of a theme file (no checks beyond the shape).
Expected<ThemeDefinition, platform::JsonError> decodeThemeDefinition(std::string_view bytes);

class ThemeError {
public:
    enum class Kind { fileNotFound, invalidJSON, missingRequiredField, invalidColorValue };
    ThemeError(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}

    Kind kind() const { return kind_; }
    const std::string& value() const { return value_; }
    std::string description() const;
    bool operator==(const ThemeError&) const = default;

private:
    Kind kind_;
    std::string value_;
};

// The built-in theme, used until (or when no) theme file loads.
const ThemeDefinition& defaultTheme();

// "#RRGGBB" of the colour's components times 255, cut toward zero. A negative product shows as
// "-" and its magnitude; one beyond 64 bits is clamped.
std::string colorHexText(const CodableColor& color);

// Fails with invalidColorValue for the first colour (in field order) with a component outside 0...1.
Expected<void, ThemeError> validateThemeColors(const ThemeColors& colors);

// The checks of a decoded theme: id, name, light colours, dark colours.
Expected<void, ThemeError> validateTheme(const ThemeDefinition& theme);

// "RRGGBB" or "AARRGGBB", with any non-alphanumeric characters at either end ignored; anything
// else (or text that is not hexadecimal) gives opaque black.
CodableColor colorFromHex(std::string_view hex);

} // namespace tarnwick
