#pragma once
// The sidebar's preset list over ContentModel: an item view whose rows are painted (one row per
// preset, whatever their number, costs nothing until it scrolls into view), click selection,
// the row's Apply, Duplicate and Delete buttons, live drag reordering (the area below the last
// row makes a preset the last), and Delete or Backspace asking to delete the selected preset.
// By keyboard: Up, Down, Home, End, the page keys and type-ahead select, Return or Space applies
// the selected row (or presses its focused button), Tab and the Left and Right keys move the focus
// through the row's buttons.
// Screen readers see every row with its texts and buttons (MainWindowAccessibility.cpp).
// Every row has the same height, so where a row is follows from its number alone: an edit of a
// long list lays out nothing (a QListView places every row again after each insert or move).
#include "app/mainwindow/ContentModel.h"
#include "app/mainwindow/PresetRow.h"
#include "app/ui/PressStyle.h"

#include <QAbstractItemView>

#include <functional>

namespace tarnwick {

class PresetListView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit PresetListView(ContentModel& model, QWidget* parent = nullptr);

    ContentModel& contentModel() const { return model_; }
    int rowCount() const;
    // What row `row` shows and where, in viewport coordinates.
    PresetRowValues rowValues(int row) const;
    PresetRowLayout rowLayout(int row) const;
    const PresetRowStyle& rowStyle() const { return style_; }
    // What a click on the part does (a disabled Apply does nothing); also the screen reader's press.
    void press(int row, PresetRowPart part);
    // The selected row's button that has the keyboard focus; none while the row itself has it.
    PresetRowPart focusedPart() const { return focusedPart_; }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Type-ahead selects the row it finds.
    void keyboardSearch(const QString& search) override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rowStateChanged();
    void selectRow(int row);
    // Runs one of Qt's moves of the current index (Home, End, the page keys, type-ahead) from the
    // selected row and selects the row it ends on: the row shown selected is the one that acts.
    void moveSelectionWith(const std::function<void()>& move);
    int selectedRow() const;
    // The parts the keyboard visits in the selected row, the row itself first.
    std::vector<PresetRowPart> keyboardParts() const;
    void setFocusedPart(PresetRowPart part);
    // Whether a press is a held key's repeat.
    bool isRepeat(const QKeyEvent& press) const;
    // The preset under a drop at `point`; none below the last row (the end zone).
    std::optional<platform::ObjectID> dropTargetAt(const QPoint& point) const;

    ContentModel& model_;
    PresetRowStyle style_;
    // The row and button under the pointer, and the button held down.
    int hoveredRow_ = -1;
    PresetRowPart hoveredPart_ = PresetRowPart::none;
    int pressedRow_ = -1;
    PresetRowPart pressedPart_ = PresetRowPart::none;
    // The button drawn in the press style, which eases back after the release.
    PressAnimation pressAnimation_;
    int pressShownRow_ = -1;
    PresetRowPart pressShownPart_ = PresetRowPart::none;
    std::optional<QPoint> dragFrom_;
    PresetRowPart focusedPart_ = PresetRowPart::none;
    // The last key let go and its time: X repeats a held key as a release and a press of the same
    // time, which Qt marks as a repeat only when it finds both queued together.
    int releasedKey_ = 0;
    quint64 releasedAt_ = 0;
};

// The accessibility interfaces of the list's rows (installed once per process).
void installPresetListAccessibility();
// Tells screen readers that the keyboard focus is on `row`, or on its button `part`.
void announcePresetRowFocus(PresetListView* view, int row, PresetRowPart part);

} // namespace tarnwick
