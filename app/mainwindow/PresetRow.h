#pragma once
// One preset of the list, painted: its name, its shortcut and last-applied mark, and the Apply,
// Duplicate and Delete buttons. The list paints and hit-tests every row through one layout, so
// what is drawn, what a click hits and what a screen reader is told come from the same rects.
#include <QFont>
#include <QRect>
#include <QString>

#include <optional>
#include <string>

class QPainter;
class QWidget;

namespace tarnwick {

enum class PresetRowPart { none, name, shortcut, lastApplied, apply, duplicate, remove };

struct PresetRowValues {
    std::string name;
    std::optional<std::string> shortcutText;
    bool isLastApplied = false;
    bool isInCooldown = false;
    bool isSelected = false;
    // Pointer and press state of the row's buttons: the button drawn pressed, and how far its
    // press style has come (0 at rest, 1 held down; it eases back after the release).
    PresetRowPart hovered = PresetRowPart::none;
    PresetRowPart pressed = PresetRowPart::none;
    double pressAmount = 0;
    // Keyboard focus, while the list shows it (focused from the keyboard): on the row itself (the
    // selected row, else the first), or on one of its buttons; each draws the focus mark.
    bool rowFocused = false;
    PresetRowPart focused = PresetRowPart::none;
};

struct PresetRowLayout {
    QRect row; // the selection background
    QRect name, shortcut, lastApplied, apply, duplicate, remove;
    // The name as drawn: whole, or cut with an ellipsis to the room the row has.
    QString shownName;
    QString shownShortcut;

    QRect rectOf(PresetRowPart part) const;
    // The button under `point`, else none.
    PresetRowPart buttonAt(const QPoint& point) const;
};

class PresetRowStyle {
public:
    static constexpr int kListInset = 6;   // the list's padding left and right
    static constexpr int kRowPadding = 10; // the row's own padding left and right
    static constexpr int kSpacing = 12;
    static constexpr int kIconButton = 22;

    explicit PresetRowStyle(const QWidget* view);

    int rowHeight() const;
    // The rects of a row drawn in `cell` (a full-width cell of the list).
    PresetRowLayout layout(const QRect& cell, const PresetRowValues& values) const;
    void paint(QPainter& painter, const PresetRowLayout& layout, const PresetRowValues& values) const;

    const QFont& nameFont() const { return nameFont_; }
    static QString lastAppliedText() { return QStringLiteral("✓ Last applied"); }

private:
    const QWidget* view_;
    QFont nameFont_, shortcutFont_, captionFont_, applyFont_, symbolFont_;
};

} // namespace tarnwick
