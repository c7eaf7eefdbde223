#pragma once
// The theme colours of the main window's views, for the application's effective appearance.
#include "app/appsettings/ThemeManager.h"

#include <QColor>
#include <QString>

#include <functional>

class QWidget;

namespace tarnwick {

// The application's colour scheme (the theme manager's effective appearance), never guessed from
// a widget's own palette: a view with a transparent ground would read as dark.
ColorScheme currentColorScheme();
ThemeColors currentThemeColors();
// The stored sRGB colour, its opacity multiplied by `opacityFactor`.
QColor themeColor(const CodableColor& color, double opacityFactor = 1.0);
// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor& color);

using ThemeStyleSheet = std::function<QString(const ThemeColors& colors, bool dark)>;
// Gives `widget` the style sheet `sheet` makes of the current colours, now and again after every
// theme or appearance change, for the widget's lifetime.
void followThemeStyle(QWidget* widget, ThemeStyleSheet sheet);
// "color: …;" in the colour `pick` chooses, kept current the same way.
void followColor(QWidget* widget, std::function<QColor(const ThemeColors& colors, bool dark)> pick);

} // namespace tarnwick
