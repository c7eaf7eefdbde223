#pragma once
// The theme colours the share views draw with: the theme's (ThemeManager.colorsForScheme) for the
// widget's light or dark look.
#include "app/appsettings/ThemeManager.h"

#include <QColor>
#include <QPalette>

namespace tarnwick::exchange_views {

struct PaletteColors {
    QColor primary;       // prominent buttons and accents
    QColor background;
    QColor surface;
    QColor text;          // also the foreground of prominent buttons
    QColor secondaryText;
};

// Dark when the window colour is darker than its text.
inline bool isDarkAppearance(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

inline QColor themeColor(const CodableColor& c)
{
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.opacity));
}

inline PaletteColors paletteColors(const QPalette& palette)
{
    const ThemeColors t =
        ThemeManager::currentColors(isDarkAppearance(palette) ? ColorScheme::dark : ColorScheme::light);
    return {themeColor(t.primaryColor), themeColor(t.backgroundColor), themeColor(t.surfaceColor),
            themeColor(t.textColor), themeColor(t.secondaryTextColor)};
}

} // namespace tarnwick::exchange_views
