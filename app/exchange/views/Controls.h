#pragma once
// Small builders shared by the exchange views: every control carries its text (or, for a symbol
// button, what it does) as its accessible name, so tests and assistive tools find it by name.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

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
    auto* l = new QLabel(text, parent);
    l->setAccessibleName(text);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

inline QLabel* badge(const QString& text, const QString& colour, QWidget* parent = nullptr)
{
    auto* l = label(text, parent,
                    QString("color: %1; border: 1px solid %1; border-radius: 4px; padding: 1px 6px;").arg(colour));
    l->setWordWrap(false);
    return l;
}

// A horizontal rule between sections.
inline QFrame* divider(QWidget* parent, bool sunken = false)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    if (sunken)
        line->setFrameShadow(QFrame::Sunken);
    return line;
}

inline const QString kBlue = "#0a84ff";
inline const QString kGreen = "#30a14e";
inline const QString kOrange = "#f28c28";
inline const QString kRed = "#e5484d";
inline const QString kPurple = "#8e44ad";
inline const QString kSecondary = "color: palette(mid);";

} // namespace tarnwick::exchange_views
