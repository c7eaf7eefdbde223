#include "app/mainwindow/MainWindowStyle.h"

#include <QPalette>
#include <QWidget>

namespace tarnwick {

ColorScheme colorSchemeOf(const QWidget* widget)
{
    const QColor window = widget ? widget->palette().color(QPalette::Window) : QColor(Qt::white);
    return window.lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

ThemeColors themeColorsFor(const QWidget* widget)
{
    return ThemeManager::currentColors(colorSchemeOf(widget));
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

} // namespace tarnwick
