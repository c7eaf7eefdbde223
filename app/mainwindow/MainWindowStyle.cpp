/*
 * Reads the scheme and colours from the shared settings theme, turns them into Qt colours and
 * style sheet text, and gives a widget that text again when the theme changes.
 */
#include "app/mainwindow/MainWindowStyle.h"

#include "app/ui/SettingsStyle.h"

#include <QWidget>

namespace tarnwick {

ColorScheme currentColorScheme()
{
    return settings::SettingsTheme::instance().colorScheme();
}

ThemeColors currentThemeColors()
{
    return settings::SettingsTheme::instance().colors();
}

QColor themeColor(const CodableColor& color, double opacityFactor)
{
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.opacity * opacityFactor));
}

QString cssColor(const QColor& color)
{
    return QString("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

void followThemeStyle(QWidget* widget, ThemeStyleSheet sheet)
{
    settings::SettingsTheme::follow(widget, [widget, sheet = std::move(sheet)] {
        // Scheme and colours are read inside the callback, so a later run picks up the new theme.
        // setStyleSheet replaces the widget's whole sheet: of two followers on one widget, the
        // last to run wins.
        widget->setStyleSheet(sheet(currentThemeColors(), currentColorScheme() == ColorScheme::dark));
    });
}

void followColor(QWidget* widget, std::function<QColor(const ThemeColors& colors, bool dark)> pick)
{
    followThemeStyle(widget, [pick = std::move(pick)](const ThemeColors& colors, bool dark) {
        // Having no selector, the rule reaches the widget's children too.
        return QString("color: %1;").arg(cssColor(pick(colors, dark)));
    });
}

} // namespace tarnwick
