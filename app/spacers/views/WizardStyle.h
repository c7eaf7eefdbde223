#pragma once
// How the spacer wizard's window and pages draw: the colours of its swatches, its marks in the theme's,
// its centred labels and its buttons in the theme's colours. The symbols and text styles are the
// sheets' (app/ui/SheetStyle).
#include "app/spacers/views/CustomSpaceWizardView.h"
#include "app/ui/SheetStyle.h"

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace tarnwick::spacers::wizard {

using actionviews::css;
using actionviews::qs;
using actionviews::symbolLabel;
using actionviews::symbolPixmap;
using actionviews::TextStyle;
using actionviews::withAlpha;

// The swatches a spacer's design offers (its own colours, not the window's: the window draws
// with the theme's, through onWizard).
inline const QColor kGreen(52, 199, 89);
inline const QColor kRed(255, 59, 48);
inline const QColor kOrange(255, 149, 0);
inline const QColor kPurple(175, 82, 222);
inline const QColor kGray(142, 142, 147);
inline const QColor kLightGray(170, 170, 170);

// The theme's `tint` for text or a mark on the wizard's ground, its header and its cards (under
// `wash`, when it lies on one): deepened where it would not reach `floor` on one of them.
QColor onWizard(const WizardColors& colors, const QColor& tint, double floor, const QColor& wash = Qt::transparent);

// A centred, wrapping label named by its text.
QLabel* centredLabel(const QString& value, TextStyle style, const QColor& color, QWidget* parent = nullptr,
                     QFont::Weight weight = QFont::Normal);
// A button named by its title that never takes Return; a prominent one is filled with the
// primary colour.
QPushButton* button(const QString& title, bool prominent, const WizardColors& colors, QWidget* parent = nullptr);
// The label of a prominent button: white where it reads on the primary fill, else whichever of the
// theme's text colours reads better (white on a light primary such as Default's teal gives 2.7:1).
QColor prominentLabelColor(const WizardColors& colors);
// The style sheet of a prominent button (greyed while disabled).
QString prominentButtonStyle(const WizardColors& colors);

} // namespace tarnwick::spacers::wizard
