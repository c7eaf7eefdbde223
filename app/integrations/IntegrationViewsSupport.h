#pragma once
// Small drawing helpers the integration views share.
#include "app/appsettings/ThemeDefinition.h"
#include "app/integrations/IntegrationChoices.h"

#include <QColor>
#include <QString>

#include <string>

class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace tarnwick::integrations {

// Fills `frame` with the theme colour `role` (at `opacity`) in a rounded rectangle, again after
// every theme change; an outline in the border colour at half strength when `outlined`.
void followSurface(QFrame* frame, CodableColor ThemeColors::*role, int radius, double opacity = 1.0,
                   bool outlined = false);
// Colours `label`'s text with the theme colour `role`, again after every theme change.
void followTextColor(QLabel* label, CodableColor ThemeColors::*role, double opacity = 1.0);

// A button with a symbol and a word; the word is its accessible name.
QPushButton* symbolButton(const std::string& symbol, const QString& text, bool prominent, QWidget* parent = nullptr);
// A button showing only a symbol; `help` is its tooltip and accessible name.
QPushButton* iconButton(const std::string& symbol, const QString& help, QWidget* parent = nullptr);
// "doc.on.doc" + "Copy" in the text colour, or "checkmark" + "Copied!" in the success colour.
void showCopyState(QPushButton* button, bool copied, bool withWord);

QLabel* textLabel(const QString& text, QWidget* parent = nullptr);

// The theme's colour for what a status dot says, deepened where it would not stand out (3:1) from
// the page, its cards and their surfaces in this theme and appearance.
QColor statusDotColour(SystemDot dot);
// A round status dot, 8 points across (its object name "StatusDot").
QLabel* statusDot(QWidget* parent);
// Shows `kind` on `dot`, now and after every theme change.
void showStatusDot(QLabel* dot, SystemDot kind);

} // namespace tarnwick::integrations
