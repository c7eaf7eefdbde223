/*
 * Maps the designer's presets to their picker texts and drawing numbers, and maps stored texts,
 * numbers and colours back. Texts are read by comparing against rawValue, so both directions share
 * one spelling. Numbers are read by cut-offs lying between the preset values, so a preset's own
 * number returns the same preset while an in-between number snaps to one. The functions share no
 * mutable state and can be called in any order.
 */
#include "app/spacers/SpacerDesign.h"

#include <algorithm>

namespace tarnwick::spacers {

namespace {

// Tries the listed cases in turn, so a new preset must also join its array in the header or its
// text reads back as nullopt.
template<class E, std::size_t N>
std::optional<E> fromRaw(const std::array<E, N>& cases, std::string_view text)
{
    for (E preset : cases)
        if (rawValue(preset) == text)
            return preset;
    return std::nullopt;
}

double unit(double component)
{
    return std::clamp(component, 0.0, 1.0);
}

} // namespace

std::string_view rawValue(IconPaddingPreset preset)
{
    switch (preset) {
    case IconPaddingPreset::none: return "None";
    case IconPaddingPreset::standard: return "Standard";
    case IconPaddingPreset::large: return "Large";
    }
    // Reached only by a value that is no enumerator, such as a bad cast; the fallback matches a
    // new design's preset.
    return "Standard";
}

std::string_view rawValue(TextSizePreset preset)
{
    switch (preset) {
    case TextSizePreset::automatic: return "Auto";
    case TextSizePreset::small: return "Small";
    case TextSizePreset::large: return "Large";
    }
    return "Auto";
}

std::string_view rawValue(TextBorderPreset preset)
{
    switch (preset) {
    case TextBorderPreset::none: return "None";
    case TextBorderPreset::thin: return "Thin";
    case TextBorderPreset::bold: return "Bold";
    }
    return "None";
}

std::string_view rawValue(IconBorderPreset preset)
{
    switch (preset) {
    case IconBorderPreset::none: return "None";
    case IconBorderPreset::thin: return "Thin";
    case IconBorderPreset::bold: return "Bold";
    }
    return "None";
}

std::optional<IconPaddingPreset> iconPaddingPresetFromRawValue(std::string_view text)
{
    return fromRaw(kIconPaddingPresets, text);
}
std::optional<TextSizePreset> textSizePresetFromRawValue(std::string_view text)
{
    return fromRaw(kTextSizePresets, text);
}
std::optional<TextBorderPreset> textBorderPresetFromRawValue(std::string_view text)
{
    return fromRaw(kTextBorderPresets, text);
}
std::optional<IconBorderPreset> iconBorderPresetFromRawValue(std::string_view text)
{
    return fromRaw(kIconBorderPresets, text);
}

// These values must stay on their own side of the cut-offs in paddingPresetFor, 0.05 and 0.15, or
// a stored preset reads back as another.
double paddingFraction(IconPaddingPreset preset)
{
    switch (preset) {
    case IconPaddingPreset::none: return 0.0;
    case IconPaddingPreset::standard: return 0.1;
    case IconPaddingPreset::large: return 0.2;
    }
    return 0.1;
}

std::optional<double> fontSize(TextSizePreset preset)
{
    switch (preset) {
    case TextSizePreset::automatic: return std::nullopt;
    case TextSizePreset::small: return 80.0;
    case TextSizePreset::large: return 250.0;
    }
    return std::nullopt;
}

std::optional<double> textBorderWidth(TextBorderPreset preset)
{
    switch (preset) {
    case TextBorderPreset::none: return std::nullopt;
    case TextBorderPreset::thin: return 3.0;
    case TextBorderPreset::bold: return 10.0;
    }
    return std::nullopt;
}

std::optional<double> iconBorderWidth(IconBorderPreset preset)
{
    switch (preset) {
    case IconBorderPreset::none: return std::nullopt;
    case IconBorderPreset::thin: return 8.0;
    case IconBorderPreset::bold: return 20.0;
    }
    return std::nullopt;
}

// A margin of 0.12 passes the first cut-off, falls under 0.15 and gives standard, whose own
// fraction is 0.1. Exactly 0.15 gives large.
IconPaddingPreset paddingPresetFor(std::optional<double> padding)
{
    if (!padding)
        return IconPaddingPreset::standard;
    if (*padding < 0.05)
        return IconPaddingPreset::none;
    if (*padding < 0.15)
        return IconPaddingPreset::standard;
    return IconPaddingPreset::large;
}

// Only a missing size gives automatic. The cut-off belongs to small: 120 is small, 121 is large.
TextSizePreset textSizePresetFor(std::optional<double> size)
{
    if (!size)
        return TextSizePreset::automatic;
    return *size <= 120 ? TextSizePreset::small : TextSizePreset::large;
}

// Zero and negative widths count as no border; 5 is still thin, 6 is bold.
TextBorderPreset textBorderPresetFor(std::optional<double> width)
{
    if (!width || *width <= 0)
        return TextBorderPreset::none;
    return *width <= 5 ? TextBorderPreset::thin : TextBorderPreset::bold;
}

// Exactly 12 is still thin, 13 is bold.
IconBorderPreset iconBorderPresetFor(std::optional<double> width)
{
    if (!width || *width <= 0)
        return IconBorderPreset::none;
    return *width <= 12 ? IconBorderPreset::thin : IconBorderPreset::bold;
}

// Components are fractions of one: standardBlue gives about 0, 0.478, 1 and alpha 1.
CustomSpaceCodableColor codableColor(const QColor& color)
{
    if (!color.isValid())
        return {0, 0, 0, 1};
    const QColor rgb = color.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QColor colorFrom(const CustomSpaceCodableColor& color)
{
    // Clamped first because fromRgbF returns an invalid colour for an alpha outside 0 to 1; a
    // stored 1.2 becomes 1.
    return QColor::fromRgbF(static_cast<float>(unit(color.red)), static_cast<float>(unit(color.green)),
                            static_cast<float>(unit(color.blue)), static_cast<float>(unit(color.alpha)));
}

QColor standardBlue()
{
    return QColor(0, 122, 255);
}

} // namespace tarnwick::spacers
