#pragma once
// The design of a label icon as the spacer wizard holds it, the designer's presets with the
// numbers behind them, and the reading rules that turn stored numbers back into presets.
#include "app/spacers/CustomSpaceFormat.h"

#include <QColor>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::spacers {

// The raw values are the choices' texts in the designer's pickers. `automatic` is the case
// "Auto" (auto is a keyword here).
enum class IconPaddingPreset { none, standard, large };
enum class TextSizePreset { automatic, small, large };
enum class TextBorderPreset { none, thin, bold };
enum class IconBorderPreset { none, thin, bold };

inline constexpr std::array kIconPaddingPresets{IconPaddingPreset::none, IconPaddingPreset::standard,
                                                IconPaddingPreset::large};
inline constexpr std::array kTextSizePresets{TextSizePreset::automatic, TextSizePreset::small, TextSizePreset::large};
inline constexpr std::array kTextBorderPresets{TextBorderPreset::none, TextBorderPreset::thin, TextBorderPreset::bold};
inline constexpr std::array kIconBorderPresets{IconBorderPreset::none, IconBorderPreset::thin, IconBorderPreset::bold};

std::string_view rawValue(IconPaddingPreset preset);
std::string_view rawValue(TextSizePreset preset);
std::string_view rawValue(TextBorderPreset preset);
std::string_view rawValue(IconBorderPreset preset);
// A preset from its raw value, exactly (case-sensitive).
std::optional<IconPaddingPreset> iconPaddingPresetFromRawValue(std::string_view text);
std::optional<TextSizePreset> textSizePresetFromRawValue(std::string_view text);
std::optional<TextBorderPreset> textBorderPresetFromRawValue(std::string_view text);
std::optional<IconBorderPreset> iconBorderPresetFromRawValue(std::string_view text);

// The numbers behind the presets: margin as a fraction of the canvas side; font size, text
// border strength and icon border width on the 1024-point canvas (none: fitted / not drawn).
double paddingFraction(IconPaddingPreset preset);
std::optional<double> fontSize(TextSizePreset preset);
std::optional<double> textBorderWidth(TextBorderPreset preset);
std::optional<double> iconBorderWidth(IconBorderPreset preset);

// Stored numbers back to presets, as a reader of the metadata maps them.
IconPaddingPreset paddingPresetFor(std::optional<double> padding);
TextSizePreset textSizePresetFor(std::optional<double> fontSize);
TextBorderPreset textBorderPresetFor(std::optional<double> width);
IconBorderPreset iconBorderPresetFor(std::optional<double> width);

// Colours are sRGB both ways; a colour that cannot be converted is stored as opaque black.
CustomSpaceCodableColor codableColor(const QColor& color);
QColor colorFrom(const CustomSpaceCodableColor& color);

// The platform's standard blue (systemBlue).
QColor standardBlue();

// The design fields of the wizard's state, with a new wizard's values.
struct SpacerDesign {
    std::string iconText;
    QColor iconBackgroundColor = standardBlue();
    QColor iconTextColor = QColor(Qt::white);
    bool isBackgroundTransparent = false;
    bool isBackgroundGlass = false;
    IconTextOrientation textOrientation = IconTextOrientation::vertical;
    IconTextAlignment textAlignment = IconTextAlignment::center;
    bool isTextMirrored = false;
    IconPaddingPreset paddingPreset = IconPaddingPreset::standard;
    TextSizePreset textSizePreset = TextSizePreset::automatic;
    TextBorderPreset textBorderPreset = TextBorderPreset::none;
    QColor textBorderColor = QColor(Qt::black);
    IconBorderPreset iconBorderPreset = IconBorderPreset::none;
    QColor iconBorderColor = QColor(Qt::black);
    bool operator==(const SpacerDesign&) const = default;
};

} // namespace tarnwick::spacers
