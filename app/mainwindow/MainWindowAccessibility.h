#pragma once
// Accessibility for widgets of the main window whose Qt interfaces hide what they show or lack a
// press action; see MainWindowAccessibility.cpp. Qt's own interfaces for its widget classes are
// found before ours, so these are classes of their own rather than properties on Qt's.
#include <QListWidget>
#include <QPushButton>

namespace tarnwick {

// An item view whose rows are widgets in its cells: the row widgets are its accessible children.
class WidgetRowList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;
};

// A (checkable) button whose accessible press action clicks it.
class PressableButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};

// The editor's row widgets (AppRowView, ItemRowView) are list items of their WidgetRowList.
void installMainWindowAccessibility();

} // namespace tarnwick
