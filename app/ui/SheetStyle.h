#pragma once
// Colours, symbols and text styles of the action settings sheet. Theme colours come from the
// theme manager for the application's effective appearance; the system colours (control
// background, separator, text background) from the widget's palette. Symbols are the bundle's
// images, through the application's one symbol table.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <string>

namespace tarnwick::actionviews {

struct SheetColors {
    QColor primary;
    QColor warning;
    QColor background;
    QColor text;
    QColor secondaryText;
    QColor controlBackground;
    QColor separator;
    QColor textBackground;
    // The colours for now: the shared theme manager's when the application made it, else the
    // stock theme's; `palette` gives the system colours.
    static SheetColors current(const QPalette& palette);
};

QColor withAlpha(QColor color, double opacity);
// The label colour for a button filled with the theme's primary colour: white where it reads,
// else whichever of the theme's text colours reads better on it.
QColor prominentLabel(const SheetColors& colors);
// The style sheet of a button filled with the primary colour: its label reads on the fill and on
// the fill held down (which moves away from the label), with `radius` corners and `padding`.
QString prominentButtonStyle(const SheetColors& colors, int radius, const QString& padding);
QString css(const QColor& color);
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A bundle symbol drawn at `size` points in one colour; a name the bundle lacks draws the
// generic icon.
QPixmap symbolPixmap(const std::string& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// A label showing the symbol; its accessible name is the symbol's name.
QLabel* symbolLabel(const std::string& name, int size, const QColor& color, QWidget* parent = nullptr);

enum class TextStyle { title, title2, title3, headline, subheadline, body, caption, caption2 };
QFont styledFont(const QFont& base, TextStyle style, QFont::Weight weight = QFont::Normal);
// A label whose accessible name is its text.
QLabel* textLabel(const QString& text, TextStyle style, const QColor& color, QWidget* parent = nullptr,
                  QFont::Weight weight = QFont::Normal);

} // namespace tarnwick::actionviews
