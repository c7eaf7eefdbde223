#pragma once
// What a screen reader is told about widgets that a scroll area has scrolled out of its view.
// Qt's own interfaces report a widget as showing whenever it is shown, wherever its scroll area
// has moved it; AT-SPI's "showing" (and "visible") go only when the interface's state is
// `offscreen` (or `invisible`, which means hidden and is kept for that). So: the app's own
// interfaces ask isScrolledOutOfView, and Qt's push, check and radio buttons, tool buttons without
// a menu, fields, plain text areas, sliders, labels and plain containers get interfaces of ours that read as Qt's
// and add `offscreen` while a scroll area has them out of view.
#include <QString>

class QAbstractButton;
class QAbstractScrollArea;
class QAccessibleInterface;
class QWidget;

namespace tarnwick::ui {

// Whether a scroll area that `widget` lies in (nested ones too) has scrolled it wholly out of its
// view. A widget in no scroll area, or with any part in view, is not.
bool isScrolledOutOfView(const QWidget* widget);

// Installs (once) the interfaces that report widgets as offscreen while a scroll area has them out
// of view. Call before the widgets are made: an interface, once asked for, stays the widget's.
void reportScrolledOutWidgets();

// Qt's generic button interface for `button`, reporting it offscreen while a scroll area has it
// out of view: for the app's own buttons without a meta-object of their own, which the factory
// above leaves alone (they are asked for under "QAbstractButton", where other interfaces of the
// app's answer).
QAccessibleInterface* scrolledButtonAccessible(QAbstractButton* button);

// Names `area` for assistive technology (Tab stops at it, so the arrow keys scroll it) and makes
// its content report what it scrolls out of view.
void nameScrollArea(QAbstractScrollArea* area, const QString& name);

} // namespace tarnwick::ui
