#pragma once
// The theme colours of the main window's views, for the colour scheme the widget is drawn in.
#include "app/appsettings/ThemeManager.h"

#include <QColor>
#include <QString>

class QWidget;

namespace tarnwick {

// Dark when the widget's window colour is dark, light otherwise.
ColorScheme colorSchemeOf(const QWidget* widget);
ThemeColors themeColorsFor(const QWidget* widget);
// The stored sRGB colour, its opacity multiplied by `opacityFactor`.
QColor themeColor(const CodableColor& color, double opacityFactor = 1.0);
// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor& color);

} // namespace tarnwick
