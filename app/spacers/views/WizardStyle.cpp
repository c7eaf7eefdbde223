#include "app/spacers/views/WizardStyle.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace tarnwick::spacers::wizard {

QLabel* centredLabel(const QString& value, TextStyle style, const QColor& color, QWidget* parent, QFont::Weight weight)
{
    auto* text = actionviews::textLabel(value, style, color, parent, weight);
    text->setAlignment(Qt::AlignCenter);
    return text;
}

QPushButton* button(const QString& title, bool prominent, const WizardColors& colors, QWidget* parent)
{
    auto* b = new QPushButton(title, parent);
    b->setAccessibleName(title);
    b->setAutoDefault(false);
    b->setDefault(false);
    if (prominent)
        b->setStyleSheet(prominentButtonStyle(colors));
    return b;
}

namespace {

double luminance(const QColor& c)
{
    auto channel = [](double s) { return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

QColor prominentLabelColor(const WizardColors& colors)
{
    return contrast(colors.text, colors.primary) >= contrast(colors.background, colors.primary) ? colors.text
                                                                                                 : colors.background;
}

QString prominentButtonStyle(const WizardColors& colors)
{
    return QString("QPushButton { background: %1; color: %4; border-radius: 6px; padding: 5px 14px; }"
                   "QPushButton:disabled { background: %2; color: %3; }")
        .arg(css(colors.primary), css(withAlpha(colors.secondaryText, 0.25)), css(withAlpha(colors.secondaryText, 0.8)),
             css(prominentLabelColor(colors)));
}

} // namespace tarnwick::spacers::wizard
