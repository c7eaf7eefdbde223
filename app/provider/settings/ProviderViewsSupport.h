#pragma once
// Small drawing helpers shared by Mivorel's card and the list of applications with access.
#include "app/settings/SettingsStyle.h"

#include <QColor>
#include <QString>

#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace tarnwick::provider {

// A label in a text style, its text also its accessible name; `secondary` draws it in the
// theme's secondary text colour (again after every theme change).
QLabel* styledLabel(const QString& text, settings::TextStyle style, bool secondary, QWidget* parent,
                    QFont::Weight weight = QFont::Normal);
// Sets a label's text and accessible name together.
void setLabelText(QLabel* label, const QString& text);
// A borderless button in the accent colour that reads as a link.
QPushButton* linkButton(const QString& text, QWidget* parent);
// A push button whose text is its accessible name; `prominent` is the default-styled one.
QPushButton* textButton(const QString& text, bool prominent, QWidget* parent);

// A label showing the symbol `name`, `size` points square, in `tint` (the text colour when invalid).
QLabel* symbolImage(const std::string& name, int size, const QColor& tint, QWidget* parent);

// The system's blue and orange.
inline QColor systemBlue() { return QColor(0, 122, 255); }
inline QColor systemOrange() { return QColor(255, 149, 0); }

} // namespace tarnwick::provider
