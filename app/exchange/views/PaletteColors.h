#pragma once
// The theme colours the share views draw with: the application's theme in its effective
// appearance (never guessed from a widget's own palette, which a style sheet may have made
// transparent).
#include "app/appsettings/ThemeManager.h"
#include "app/ui/SettingsStyle.h"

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

// Dark when the application's effective appearance is.
inline bool isDarkAppearance(const QPalette& /*palette*/)
{
    return settings::SettingsTheme::instance().colorScheme() == ColorScheme::dark;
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
