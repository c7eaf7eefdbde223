#pragma once
// The theme colours the share views draw with: the application's theme in its effective
// appearance (never guessed from a widget's own palette, which a style sheet may have made
// transparent).
#include "app/appsettings/ThemeManager.h"
#include "app/ui/SettingsStyle.h"

#include <QColor>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace tarnwick::exchange_views {

struct PaletteColors {
    QColor primary;       // prominent buttons and accents
    QColor background;
    QColor surface;
    QColor text;          // also the foreground of prominent buttons
    QColor secondaryText;
};

// Dark when the application's effective appearance is.
inline bool isDarkAppearance(const QPalette& /*palette*/)
{
    return settings::SettingsTheme::instance().colorScheme() == ColorScheme::dark;
}

// WCAG's contrast ratio of two colours (1 to 21).
inline double contrast(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        auto channel = [](double s) { return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline QColor themeColor(const CodableColor& c)
{
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.opacity));
}

inline PaletteColors paletteColors(const QPalette& /*palette*/)
{
    const ThemeColors t = settings::SettingsTheme::instance().colors();
    return {themeColor(t.primaryColor), themeColor(t.backgroundColor), themeColor(t.surfaceColor),
            themeColor(t.textColor), themeColor(t.secondaryTextColor)};
}

} // namespace tarnwick::exchange_views
