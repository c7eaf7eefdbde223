#pragma once
// Small builders shared by the exchange views: every control carries its text (or, for a symbol
// button, what it does) as its accessible name, so tests and assistive tools find it by name.
#include "app/exchange/views/PaletteColors.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/WidgetBuilders.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"

#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QString>

#include <initializer_list>

#include <string>

namespace tarnwick::exchange_views {

inline QPushButton* button(const QString& text, QWidget* parent = nullptr, bool flat = false)
{
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setFlat(flat);
    return b;
}

// A symbol-only button; `name` is its accessible name and tooltip.
inline QPushButton* symbolButton(const QString& symbol, const QString& name, QWidget* parent = nullptr)
{
    auto* b = new QPushButton(symbol, parent);
    b->setAccessibleName(name);
    b->setToolTip(name);
    b->setFlat(true);
    return b;
}

inline QLabel* label(const QString& text, QWidget* parent = nullptr, const QString& style = {})
{
    // Plain text with reordering marks written out: these windows show preset, file and peer names.
    auto* l = new QLabel(parent);
    ui::setPlainText(l, text);
    l->setAccessibleName(text);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

// A symbol of the bundle's symbol set (Contents/Resources/<name>.svg), `size` points square, drawn
// in `colour`: pictographs in text need a font this system may not have, and then draw as boxes.
inline QLabel* symbolImage(const std::string& name, const QString& colour, int size, QWidget* parent = nullptr)
{
    auto* l = new QLabel(parent);
    l->setAccessibleName(QString::fromStdString(name));
    l->setProperty("symbolName", QString::fromStdString(name));
    l->setFixedSize(size + 4, size + 4);
    l->setAlignment(Qt::AlignCenter);
    const auto file = platform::paths::mainBundle() / "Contents" / "Resources" / (name + ".svg");
    const qreal ratio = l->devicePixelRatioF();
    QPixmap pixmap = QIcon(QString::fromStdString(file.string())).pixmap(QSize(size, size), ratio);
    if (!pixmap.isNull()) {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), QColor(colour));
    }
    l->setPixmap(pixmap);
    return l;
}

inline QLabel* badge(const QString& text, const QString& colour, QWidget* parent = nullptr)
{
    auto* l = label(text, parent,
                    QString("color: %1; border: 1px solid %1; border-radius: 4px; padding: 1px 6px;").arg(colour));
    l->setWordWrap(false);
    return l;
}

using ui::divider;

// The theme's own colours (never the system's fixed ones, which some themes' grounds swallow):
// what is chosen or under way, what went well, what needs attention, what failed, and links.
inline QColor chosenTint() { return settings::primaryColour(); }
inline QColor successTint() { return settings::successColour(); }
inline QColor warningTint() { return settings::warningColour(); }
inline QColor failureTint() { return themeColor(settings::SettingsTheme::instance().colors().destructiveColor); }
inline QColor linkTint() { return themeColor(settings::SettingsTheme::instance().colors().accentColor); }
// `tint` deepened where it would not reach `floor` on the windows' grounds (the theme's background
// and its surface over it), under `washes` laid over them: a symbol takes the drawn marks' floor.
inline QString readableOnWindow(const QColor& tint, double floor = ui::kDrawnMarkContrast,
                                std::initializer_list<QColor> washes = {})
{
    return settings::readableOnPage(tint, floor, washes).name();
}
// The wash a chosen row or a badge of `tint` lies on.
inline QColor washOf(QColor tint, float opacity = 0.1f)
{
    tint.setAlphaF(opacity);
    return tint;
}
// Secondary text: the theme's secondary text colour, which the application palette carries as
// its placeholder colour (Mid is the border colour: too faint for text).
inline const platform::NoDestructor<QString> kSecondary("color: palette(placeholder-text);");

} // namespace tarnwick::exchange_views
