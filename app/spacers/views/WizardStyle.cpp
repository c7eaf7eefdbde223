#include "app/spacers/views/WizardStyle.h"

#include "app/ui/ReadableColors.h"

#include <QLabel>
#include <QPushButton>

namespace tarnwick::spacers::wizard {

QLabel* centredLabel(const QString& value, TextStyle style, const QColor& color, QWidget* parent, QFont::Weight weight)
{
    auto* text = actionviews::textLabel(value, style, color, parent, weight);
    text->setAlignment(Qt::AlignCenter);
    return text;
}

QColor onWizard(const WizardColors& colors, const QColor& tint, double floor, const QColor& wash)
{
    const QColor header = ui::over(colors.surface, colors.background);
    const QColor card = ui::over(withAlpha(colors.surface, 0.5), colors.background);
    return ui::readableTint(tint, {ui::over(wash, colors.background), ui::over(wash, header), ui::over(wash, card)}, floor);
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

QColor prominentLabelColor(const WizardColors& colors)
{
    return ui::readableTextOn(colors.primary, Qt::white, ui::kDrawnTextContrast);
}

QString prominentButtonStyle(const WizardColors& colors)
{
    return QString("QPushButton { background: %1; color: %4; border-radius: 6px; padding: 5px 14px; }"
                   "QPushButton:disabled { background: %2; color: %3; }")
        .arg(css(colors.primary), css(withAlpha(colors.secondaryText, 0.25)), css(withAlpha(colors.secondaryText, 0.8)),
             css(prominentLabelColor(colors)));
}

} // namespace tarnwick::spacers::wizard
