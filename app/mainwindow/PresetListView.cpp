/*
 * Draws the presets as rows of one fixed height and turns mouse, keys, drags and tool tips into
 * calls on ContentModel, which owns the selection, the cooldown and the drag. Painting and hit
 * testing both go through PresetRowStyle's layout of rowValues(), so a click lands on the button
 * that was drawn. The buttons are not widgets: the view itself tracks the hovered, pressed and
 * focused part. Qt's current index serves merely as a cursor for the inherited key handling and is
 * kept in step with the model's selection.
 */
#include "app/mainwindow/PresetListView.h"

#include "app/ui/FocusMarkStyle.h"
#include "app/ui/PlainText.h"

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <limits>

namespace tarnwick {

namespace {

// Paints a row from the view's rowValues() rather than from the index's roles, because hover,
// press, focus and cooldown are known to the view and its model, not to the list. The view is also
// the delegate's parent, so the plain pointer does not outlive it.
class PresetRowDelegate final : public QStyledItemDelegate {
public:
    explicit PresetRowDelegate(PresetListView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto values = view_->rowValues(index.row());
        const PresetRowLayout layout = view_->rowStyle().layout(option.rect, values);
        view_->rowStyle().paint(*painter, layout, values);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // No width is asked for: the rows take the viewport's width in visualRect().
        return {0, view_->rowStyle().rowHeight()};
    }

private:
    PresetListView* view_;
};

} // namespace

PresetListView::PresetListView(ContentModel& model, QWidget* parent)
    : QAbstractItemView(parent), model_(model), style_(this)
{
    installPresetListAccessibility();
    setModel(&model_.list());
    setItemDelegate(new PresetRowDelegate(this));
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt's own selection stays off because ContentModel holds the selected preset by its identity,
    // which survives rows moving.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(0, 4, 0, 4);
    // Without tracking, moves would arrive only with a button held down, and mouseMoveEvent()
    // could not follow the hover.
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName("Presets");
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QAbstractItemView { background: transparent; }");
    connect(&model_, &ContentModel::rowStateChanged, this, &PresetListView::rowStateChanged);
    connect(&model_, &ContentModel::selectionChanged, this, &PresetListView::rowStateChanged);
    // The keys' cursor stands on the selected row, however it was selected.
    connect(&model_, &ContentModel::selectionChanged, this, [this] {
        // NoUpdate moves the cursor without touching Qt's selection. When the selected preset is
        // not listed the cursor stays where it is.
        if (const int row = selectedRow(); row >= 0 && currentIndex().row() != row)
            selectionModel()->setCurrentIndex(model_.list().index(row), QItemSelectionModel::NoUpdate);
    });
    pressAnimation_.changed = [this] { viewport()->update(); };
}

int PresetListView::rowCount() const
{
    return model_.list().rowCount();
}

// Gathers what a row shows at this moment, for painting, hit testing and tool tips alike. A row
// outside the list gives default values.
PresetRowValues PresetListView::rowValues(int row) const
{
    PresetRowValues values;
    auto preset = model_.list().presetAt(row);
    if (!preset)
        return values;
    values.name = preset->name().value_or("Unknown");
    values.shortcutText = model_.shortcutText(*preset);
    values.isLastApplied = model_.isLastApplied(*preset);
    values.isInCooldown = model_.isInCooldown();
    values.isSelected = model_.selectedPresetID() && *model_.selectedPresetID() == preset->objectID();
    // Focused from the keyboard, the list marks the row it acts on (the selected one, else the
    // first) or that row's focused button.
    if (ui::showsFocusMark(this) && (values.isSelected || (row == 0 && !model_.selectedPresetID()))) {
        // Either the row as a whole or one of its buttons carries the mark: with no focused part
        // the row does.
        values.rowFocused = focusedPart_ == PresetRowPart::none;
        values.focused = focusedPart_;
    }
    if (row == hoveredRow_)
        values.hovered = hoveredPart_;
    // The shown press is stored apart from pressedRow_, which is cleared on release, so the button
    // can still be drawn while the animation runs back to 0.
    if (row == pressShownRow_ && pressAnimation_.amount() > 0) {
        values.pressed = pressShownPart_;
        values.pressAmount = pressAnimation_.amount();
    }
    return values;
}

PresetRowLayout PresetListView::rowLayout(int row) const
{
    QRect cell = visualRect(model_.list().index(row));
    cell.setLeft(0);
    cell.setWidth(viewport()->width());
    return style_.layout(cell, rowValues(row));
}

// Rows share one height, so the place is plain arithmetic in viewport coordinates. With rows of 40
// and a scroll offset of 100, row 3 starts at 120 - 100 = 20; rows scrolled off the top get a
// negative one.
QRect PresetListView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model() || index.row() >= rowCount())
        return {};
    const int height = style_.rowHeight();
    return QRect(0, index.row() * height - verticalOffset(), viewport()->width(), height);
}

// The reverse of visualRect(): with rows of 40 and an offset of 100, a point at y 25 is 125 / 40,
// row 3. The test for a negative y is needed because integer division rounds towards zero and
// would turn -5 into row 0. Below the last row the index is invalid, and its row() is -1.
QModelIndex PresetListView::indexAt(const QPoint& point) const
{
    const int y = point.y() + verticalOffset();
    if (point.x() < 0 || point.x() >= viewport()->width() || y < 0)
        return {};
    const int row = y / style_.rowHeight();
    return row < rowCount() ? model_.list().index(row) : QModelIndex();
}

void PresetListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // The scroll range may not have followed a new row yet.
    executeDelayedItemsLayout();
    // The rectangle is relative to the viewport, so the distances below are added to the present
    // scroll value. The scroll bar keeps the result within its range.
    const QRect rect = visualRect(index);
    if (rect.isNull())
        return;
    const int height = viewport()->height();
    int value = verticalScrollBar()->value();
    switch (hint) {
    case PositionAtTop:
        value += rect.top();
        break;
    case PositionAtBottom:
        value += rect.top() + rect.height() - height;
        break;
    case PositionAtCenter:
        value += rect.top() + rect.height() / 2 - height / 2;
        break;
    case EnsureVisible:
        // Scrolls by the least amount that shows the row. In a viewport of 200, a row of 40 at 180
        // needs 180 + 40 - 200 = 20. The smaller of the two distances is taken so that a row
        // taller than the viewport keeps its top in sight.
        if (rect.top() < 0)
            value += rect.top();
        else if (rect.top() + rect.height() > height)
            value += std::min(rect.top(), rect.top() + rect.height() - height);
        break;
    }
    verticalScrollBar()->setValue(value);
}

// Works out the row for Qt's key handling without selecting it; moveSelectionWith() does that
// afterwards. With no cursor, current is -1, so moving down gives row 0. The clamp stops moves at
// the ends: from row 8 of 10, a page of 4 gives 12, which becomes 9.
QModelIndex PresetListView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int rows = rowCount();
    if (rows == 0)
        return {};
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    // At least one row, or a viewport lower than a row would make the page keys do nothing.
    const int page = std::max(1, viewport()->height() / style_.rowHeight());
    int row = current;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        row = current - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = current + 1;
        break;
    case MovePageUp:
        row = current - page;
        break;
    case MovePageDown:
        row = current + page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    default:
        break;
    }
    return model_.list().index(std::clamp(row, 0, rows - 1));
}

int PresetListView::horizontalOffset() const
{
    return 0;
}

int PresetListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool PresetListView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

// The selection is ContentModel's, shown by the rows themselves; Qt's is never used.
void PresetListView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion PresetListView::visualRegionForSelection(const QItemSelection&) const
{
    return {};
}

void PresetListView::updateGeometries()
{
    const int height = style_.rowHeight();
    // Multiplied in 64 bits, since many rows times their height could overflow an int. Ten rows of
    // 40 in a viewport of 250 give a range of 0 to 150; content that fits gives 0 and cannot be
    // scrolled.
    const qint64 content = qint64(rowCount()) * height;
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(height);
    bar->setPageStep(viewport()->height());
    bar->setRange(0, int(std::clamp<qint64>(content - viewport()->height(), 0, std::numeric_limits<int>::max())));
    QAbstractItemView::updateGeometries();
}

void PresetListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    scheduleDelayedItemsLayout();
}

void PresetListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // This is called while the rows are still there; the delayed layout measures the list after
    // they have gone.
    scheduleDelayedItemsLayout();
}

void PresetListView::paintEvent(QPaintEvent* event)
{
    const int rows = rowCount();
    if (rows == 0)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int height = style_.rowHeight();
    const QRect area = event->rect();
    // Only rows that cross the area to repaint are drawn, which keeps a long list cheap. With rows
    // of 40, an offset of 100 and an area from 0 to 59, these are rows 100 / 40 = 2 to 159 / 40 =
    // 3.
    const int first = std::max(0, (area.top() + verticalOffset()) / height);
    const int last = std::min(rows - 1, (area.bottom() + verticalOffset()) / height);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model_.list().index(row);
        option.rect = visualRect(index);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

// The common end of a mouse click, a key press and an assistive technology's press. The local
// shared pointer keeps the preset alive through the model call, even if its row goes away
// meanwhile.
void PresetListView::press(int row, PresetRowPart part)
{
    auto preset = model_.list().presetAt(row);
    if (!preset)
        return;
    // Pressed from elsewhere (an assistive technology's press), the list takes the keyboard as a
    // click does: Return then acts on this row, not on the editor beside it.
    if (!hasFocus()) {
        setFocus(Qt::OtherFocusReason);
        // focusInEvent() leaves the focused part alone for this focus reason, so an older button
        // focus is cleared here.
        setFocusedPart(PresetRowPart::none);
    }
    switch (part) {
    case PresetRowPart::apply:
        // Return reaches this point for a focused row without going through keyboardParts(), so
        // the cooldown has to be checked here as well.
        if (!model_.isInCooldown())
            model_.applyPresetFromList(*preset);
        break;
    case PresetRowPart::duplicate:
        model_.duplicatePreset(*preset);
        break;
    case PresetRowPart::remove:
        model_.requestDeletion(preset);
        break;
    default:
        selectRow(row);
        break;
    }
}

void PresetListView::selectRow(int row)
{
    if (auto preset = model_.list().presetAt(row)) {
        model_.selectPreset(*preset);
        scrollTo(model_.list().index(row));
    }
}

// Gives -1 when nothing is selected and also when the selected preset is not in the list.
int PresetListView::selectedRow() const
{
    const auto& selected = model_.selectedPresetID();
    return selected ? model_.list().rowOf(*selected) : -1;
}

// The stops of Tab and the arrow keys, in their order; `none` stands for the row itself. It is
// always the first entry, so the result is never empty and focusInEvent() may take the last one.
std::vector<PresetRowPart> PresetListView::keyboardParts() const
{
    std::vector<PresetRowPart> parts{PresetRowPart::none};
    if (selectedRow() < 0)
        return parts;
    // Apply is passed over while the cooldown holds it back, as a disabled button is.
    if (!model_.isInCooldown())
        parts.push_back(PresetRowPart::apply);
    parts.push_back(PresetRowPart::duplicate);
    parts.push_back(PresetRowPart::remove);
    return parts;
}

void PresetListView::setFocusedPart(PresetRowPart part)
{
    if (part == focusedPart_)
        return;
    focusedPart_ = part;
    viewport()->update();
    // Announced only while the list has the focus; otherwise focusInEvent() tells it later.
    if (hasFocus() && selectedRow() >= 0)
        announcePresetRowFocus(this, selectedRow(), part);
}

void PresetListView::rowStateChanged()
{
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::StateChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void PresetListView::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int row = indexAt(at).row();
    // Other buttons and the empty space skip QAbstractItemView's handler, which would move the
    // current index and start selecting by its own rules.
    if (event->button() != Qt::LeftButton || row < 0) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    setFocusedPart(PresetRowPart::none);
    const auto part = rowLayout(row).buttonAt(at);
    if (part != PresetRowPart::none) {
        // A button is only armed here; mouseReleaseEvent() decides whether it was a click. No drag
        // start is stored, so a drag cannot begin on a button.
        pressedRow_ = row;
        pressedPart_ = part;
        pressShownRow_ = row;
        pressShownPart_ = part;
        pressAnimation_.setPressed(true);
        return;
    }
    // Pressing elsewhere on the row selects it at once and remembers the point from which a drag
    // may start.
    dragFrom_ = at;
    selectRow(row);
}

void PresetListView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int row = indexAt(at).row();
    const auto part = row >= 0 ? rowLayout(row).buttonAt(at) : PresetRowPart::none;
    if (row != hoveredRow_ || part != hoveredPart_) {
        hoveredRow_ = row;
        hoveredPart_ = part;
        viewport()->update();
    }
    if (!dragFrom_ || !(event->buttons() & Qt::LeftButton)
        || (at - *dragFrom_).manhattanLength() < QApplication::startDragDistance())
        return;
    // The row is looked up at the point of the press, since the pointer may already be over a
    // neighbour.
    const int from = indexAt(*dragFrom_).row();
    // Cleared before exec(), which does not return until the drag ends, so the same press cannot
    // start a second drag.
    dragFrom_.reset();
    auto preset = model_.list().presetAt(from);
    if (!preset)
        return;
    // Must come before exec(): dragEnterEvent() and dragMoveEvent() ignore the drag unless the
    // model knows the dragged preset.
    model_.beginDrag(*preset);
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setText(QString::fromStdString(preset->objectID().uriRepresentation()));
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
}

void PresetListView::mouseReleaseEvent(QMouseEvent* event)
{
    dragFrom_.reset();
    const int row = pressedRow_;
    const auto part = pressedPart_;
    // The armed press is cleared before press() runs, so nothing it sets off can find it still
    // standing.
    pressedRow_ = -1;
    pressedPart_ = PresetRowPart::none;
    if (row < 0) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // The button comes up again even when the pointer has left it and no click follows.
    pressAnimation_.setPressed(false);
    // A click: released over the button it went down on.
    if (indexAt(event->position().toPoint()).row() == row && rowLayout(row).buttonAt(event->position().toPoint()) == part)
        press(row, part);
}

void PresetListView::leaveEvent(QEvent* event)
{
    hoveredRow_ = -1;
    hoveredPart_ = PresetRowPart::none;
    viewport()->update();
    QAbstractItemView::leaveEvent(event);
}

// Keys act on the model's selected row, with -1 for none. The keys named here are accepted even
// when they change nothing, such as Up on the first row, so they do not pass on to a parent
// widget. The rest go to Qt through moveSelectionWith().
void PresetListView::keyPressEvent(QKeyEvent* event)
{
    const int current = selectedRow();
    // Moving by the arrow keys within the list is a keyboard focus change, as Tab's between
    // controls is: from now on the window shows where focus is.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down || event->key() == Qt::Key_Left
        || event->key() == Qt::Key_Right)
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // The same question as the row's delete button.
        if (auto preset = model_.list().presetAt(current))
            model_.requestDeletion(preset);
        event->accept();
        return;
    case Qt::Key_Up:
        setFocusedPart(PresetRowPart::none);
        if (current > 0)
            selectRow(current - 1);
        event->accept();
        return;
    case Qt::Key_Down:
        setFocusedPart(PresetRowPart::none);
        // With nothing selected this is -1 + 1 = 0, so Down selects the first row.
        if (current + 1 < rowCount())
            selectRow(current + 1);
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const auto parts = keyboardParts();
        auto at = std::find(parts.begin(), parts.end(), focusedPart_);
        // The focused part can drop out of the list, as Apply does when a cooldown begins;
        // stepping then starts from the row itself.
        if (at == parts.end())
            at = parts.begin();
        if (event->key() == Qt::Key_Right && at + 1 != parts.end())
            setFocusedPart(*(at + 1));
        else if (event->key() == Qt::Key_Left && at != parts.begin())
            setFocusedPart(*(at - 1));
        event->accept();
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // The row applies, as its Apply button does (held back by the cooldown the same way); a
        // focused button is pressed. A held key presses once.
        if (current >= 0 && !isRepeat(*event))
            press(current, focusedPart_ == PresetRowPart::none ? PresetRowPart::apply : focusedPart_);
        event->accept();
        return;
    default:
        // Home, End and the page keys come back through moveCursor(), and typed letters through
        // keyboardSearch().
        moveSelectionWith([&] { QAbstractItemView::keyPressEvent(event); });
    }
}

void PresetListView::keyboardSearch(const QString& search)
{
    moveSelectionWith([&] { QAbstractItemView::keyboardSearch(search); });
}

// Runs one of Qt's cursor moves and carries the outcome over to the model: the cursor is set on
// the selected row, Qt moves it, and the row it reaches is selected.
void PresetListView::moveSelectionWith(const std::function<void()>& move)
{
    // Qt's current index is not the selection (the list selects through its model): it starts
    // where the selection is.
    const int selected = selectedRow();
    if (selected >= 0 && currentIndex().row() != selected)
        selectionModel()->setCurrentIndex(model_.list().index(selected), QItemSelectionModel::NoUpdate);
    const QModelIndex before = currentIndex();
    move();
    const QModelIndex now = currentIndex();
    // The comparison with selectedRow() also covers nesting: a typed letter passes through here
    // from keyPressEvent() and again from keyboardSearch(), and the outer pass finds the row
    // already selected.
    if (now.isValid() && now != before && now.row() != selectedRow()) {
        setFocusedPart(PresetRowPart::none);
        selectRow(now.row());
    }
}

void PresetListView::keyReleaseEvent(QKeyEvent* event)
{
    // Kept for isRepeat(), which compares the next press with this release.
    releasedKey_ = event->key();
    releasedAt_ = event->timestamp();
    QAbstractItemView::keyReleaseEvent(event);
}

// Besides Qt's own repeat flag, a press with the same key and time as the last release counts as a
// held key. Released at 5000 and pressed at 5000 is a repeat; pressed at 5080 is a new press.
bool PresetListView::isRepeat(const QKeyEvent& press) const
{
    // A time of 0 is no time: events made in the program carry none.
    return press.isAutoRepeat()
           || (press.timestamp() != 0 && press.key() == releasedKey_ && press.timestamp() == releasedAt_);
}

// Returning true tells Qt that the focus has been dealt with and stays here. At either end of the
// parts the base class moves it to the neighbouring control.
bool PresetListView::focusNextPrevChild(bool next)
{
    // Tab walks through the selected row's buttons before it leaves the list.
    if (hasFocus()) {
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        const auto parts = keyboardParts();
        auto at = std::find(parts.begin(), parts.end(), focusedPart_);
        if (at == parts.end())
            at = parts.begin();
        if (next && at + 1 != parts.end()) {
            setFocusedPart(*(at + 1));
            return true;
        }
        if (!next && at != parts.begin()) {
            setFocusedPart(*(at - 1));
            return true;
        }
    }
    return QAbstractItemView::focusNextPrevChild(next);
}

// Sets the part directly rather than through setFocusedPart(), as the repaint and the announcement
// follow below anyway. Other reasons, such as the window becoming active again, keep the part that
// was focused before.
void PresetListView::focusInEvent(QFocusEvent* event)
{
    // Back-tabbing into the list lands on the row's last button, as it would in a row of widgets.
    if (event->reason() == Qt::BacktabFocusReason)
        focusedPart_ = keyboardParts().back();
    else if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::MouseFocusReason)
        focusedPart_ = PresetRowPart::none;
    QAbstractItemView::focusInEvent(event);
    viewport()->update();
    // Qt tells screen readers the list took the focus once this returns: the row (or its button)
    // that the keyboard is on is told after that, so it is what they report.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the focus or the selection may have changed before the timer ran.
        if (hasFocus() && selectedRow() >= 0)
            announcePresetRowFocus(this, selectedRow(), focusedPart_);
    });
}

void PresetListView::focusOutEvent(QFocusEvent* event)
{
    // Reset only when Tab leads away; after a menu or another window the same button is focused
    // again.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        focusedPart_ = PresetRowPart::none;
    QAbstractItemView::focusOutEvent(event);
    viewport()->update();
}

// None over the empty space below the rows, which dropEntered() is told as well.
std::optional<platform::ObjectID> PresetListView::dropTargetAt(const QPoint& point) const
{
    if (auto preset = model_.list().presetAt(indexAt(point).row()))
        return preset->objectID();
    return std::nullopt;
}

void PresetListView::dragEnterEvent(QDragEnterEvent* event)
{
    // Takes only drags that carry text while the model has a preset being dragged; text dragged in
    // from elsewhere is turned away.
    if (!event->mimeData()->hasText() || !model_.draggingPresetID()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    model_.dropEntered(dropTargetAt(event->position().toPoint()));
}

void PresetListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasText() || !model_.draggingPresetID()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Reported on each move, so the model hears of the row now under the pointer.
    model_.dropEntered(dropTargetAt(event->position().toPoint()));
}

void PresetListView::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // No position is passed: the model has had the target from the enter and move events.
    model_.performDrop();
}

// Tool tips belong to parts of a painted row, so they are chosen by the same layout that was
// drawn. Buttons are tested before the name, and a place without a tip hides one still showing.
// Returning true keeps the base class from showing its own.
bool PresetListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = indexAt(help->pos()).row();
        QString tip;
        if (row >= 0) {
            const auto layout = rowLayout(row);
            const auto part = layout.buttonAt(help->pos());
            if (part == PresetRowPart::duplicate)
                tip = "Duplicate preset";
            else if (part == PresetRowPart::remove)
                tip = "Delete preset";
            else if (layout.name.contains(help->pos()))
                tip = ui::plainToolTip(QString::fromStdString(rowValues(row).name));
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractItemView::viewportEvent(event);
}

void PresetListView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // The style is built anew from the view, and the layout asked for below then sets the
        // scroll range for the new row height.
        style_ = PresetRowStyle(this);
        // The rows' height follows the font.
        scheduleDelayedItemsLayout();
    }
    QAbstractItemView::changeEvent(event);
}

} // namespace tarnwick
