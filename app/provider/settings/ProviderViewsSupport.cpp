#include "app/provider/settings/ProviderViewsSupport.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace tarnwick::provider {

using settings::SettingsTheme;

QLabel* styledLabel(const QString& text, settings::TextStyle style, bool secondary, QWidget* parent,
                    QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFont(settings::textFont(style, weight));
    if (secondary) {
        QPointer<QLabel> guard(label);
        SettingsTheme::follow(label, [guard] {
            if (guard)
                guard->setStyleSheet(settings::colorStyle(
                    SettingsTheme::color(SettingsTheme::instance().colors().secondaryTextColor)));
        });
    }
    return label;
}

void setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

QPushButton* linkButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPointer<QPushButton> guard(button);
    SettingsTheme::follow(button, [guard] {
        if (guard)
            guard->setStyleSheet(QString("QPushButton { border: none; %1 }")
                                     .arg(settings::colorStyle(
                                         SettingsTheme::color(SettingsTheme::instance().colors().accentColor))));
    });
    return button;
}

QLabel* symbolImage(const std::string& name, int size, const QColor& tint, QWidget* parent)
{
    auto* label = settings::symbolLabel(name, size, parent);
    settings::setSymbol(label, name, tint, size);
    return label;
}

QPushButton* textButton(const QString& text, bool prominent, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setDefault(prominent);
    button->setAutoDefault(prominent);
    button->setProperty("prominent", prominent);
    return button;
}

} // namespace tarnwick::provider
