#pragma once
// Opt-in accessibility for widgets of the main window whose Qt interfaces hide what they show or
// lack a press action; see MainWindowAccessibility.cpp. Set the property to true on the widget
// before its interface is first asked for (that is, when it is made).
namespace tarnwick {

// An item view whose rows are widgets in its cells: the row widgets are its children.
inline constexpr const char* kAccessibleWidgetRows = "tarnwickAccessibleWidgetRows";
// A row widget of such a list: a list item.
inline constexpr const char* kAccessibleRow = "tarnwickAccessibleRow";
// A (checkable) button whose press action clicks it.
inline constexpr const char* kAccessiblePressable = "tarnwickAccessiblePressable";

void installMainWindowAccessibility();

} // namespace tarnwick
