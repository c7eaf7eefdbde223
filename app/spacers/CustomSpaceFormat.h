#pragma once
// What a custom spacer bundle stores on disk. A spacer is `<name>.app` in the CustomSpaces
// folder, with Contents/Info.plist, Contents/MacOS/stub, Contents/Resources/AppIcon.icns and,
// from this system, Contents/Resources/TarnwickCustomSpaceMetadata.json (the record below) and,
// for an uploaded icon, the picture itself as TarnwickCustomSpaceSourceIcon.png.
#include "platform/foundation/Expected.h"
#include "platform/foundation/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::spacers {

// The marker other components test: any file path containing it is a custom spacer.
inline constexpr std::string_view kCustomSpaceMarker = "/Tarnwick/CustomSpaces/";
bool isCustomSpacePath(std::string_view path);

enum class CustomSpaceIconMode { upload, create };
enum class IconTextOrientation { vertical, horizontal };
enum class IconTextAlignment { leading, center, trailing };

std::string_view toString(CustomSpaceIconMode mode);
std::string_view toString(IconTextOrientation orientation);
std::string_view toString(IconTextAlignment alignment);
std::optional<CustomSpaceIconMode> iconModeFromString(std::string_view text);
std::optional<IconTextOrientation> orientationFromString(std::string_view text);
std::optional<IconTextAlignment> alignmentFromString(std::string_view text);

// A colour as its four components, normally 0...1.
struct CustomSpaceCodableColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const CustomSpaceCodableColor&) const = default;

    static CustomSpaceCodableColor fromJson(const platform::json::Value& value, const std::string& path);
    platform::json::Value toJson() const;
};

// The designer's settings of a label icon; lengths are points of the 1024-point canvas.
struct CustomSpaceGeneratedIconConfig {
    std::string text;
    CustomSpaceCodableColor backgroundColor;
    CustomSpaceCodableColor textColor;
    bool isBackgroundTransparent = false;
    IconTextOrientation orientation = IconTextOrientation::vertical;
    IconTextAlignment alignment = IconTextAlignment::center;
    bool isMirrored = false;
    std::optional<double> padding;
    std::optional<double> fontSize;
    std::optional<double> textBorderWidth;
    std::optional<CustomSpaceCodableColor> textBorderColor;
    std::optional<double> iconBorderWidth;
    std::optional<CustomSpaceCodableColor> iconBorderColor;
    std::optional<bool> tahoeAware;
    std::optional<bool> isBackgroundGlass;
    bool operator==(const CustomSpaceGeneratedIconConfig&) const = default;

    static CustomSpaceGeneratedIconConfig fromJson(const platform::json::Value& value, const std::string& path);
    platform::json::Value toJson() const;
};

struct CustomSpaceMetadata {
    std::int64_t schemaVersion = 1;
    std::string name;
    CustomSpaceIconMode iconMode = CustomSpaceIconMode::create;
    std::optional<CustomSpaceGeneratedIconConfig> generatedIconConfig;
    std::optional<std::string> sourceIconFileName;
    bool operator==(const CustomSpaceMetadata&) const = default;

    static CustomSpaceMetadata fromJson(const platform::json::Value& value, const std::string& path = {});
    platform::json::Value toJson() const;

    // Pretty-printed, keys sorted at every level, absent optionals left out.
    std::string encoded() const;
    // Strict reading: a missing or mistyped required field, or an unknown enumeration string,
    // anywhere in the record fails the whole record. Unknown keys are ignored.
    static Expected<CustomSpaceMetadata, platform::JsonError> decode(std::string_view text);
};

} // namespace tarnwick::spacers
