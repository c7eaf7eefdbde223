// What a screen reader sees of the main window where Qt's own interfaces fall short:
// - the painted preset list: each row is a list item with its texts and its three buttons, each
//   button pressable (the same as a click) and placed where it is drawn;
// - lists whose rows are widgets in item-view cells (the editor's Apps and Dock Items): the row
//   widgets with their own buttons and labels, instead of the viewport and the cells that hide
//   them;
// - checkable buttons (the editor's section picker and filters): a press action that does what a
//   click does, besides the state, where Qt offers only a "Toggle" that changes no page.
#include "app/mainwindow/MainWindowAccessibility.h"
#include "app/mainwindow/AppRow.h"
#include "app/mainwindow/ItemRow.h"
#include "app/mainwindow/PresetListView.h"
#include "app/ui/ScrolledAccessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace tarnwick {

namespace {

// Declared ahead because rows and their parts refer to each other: a part points to its row, and
// the row makes its parts. Members that need the whole row class are defined after it.
class PresetRowAccessible;

// The list: one child per preset row, made when first asked for and kept while the row lives.
class PresetListAccessible final : public QAccessibleWidget {
public:
    explicit PresetListAccessible(PresetListView* view) : QAccessibleWidget(view, QAccessible::List), view_(view)
    {
        // Runs on each change of the presets, so that no interface stays for a row that has left.
        // The view is the connection's context, which ends the connection when the view is
        // destroyed.
        QObject::connect(&view->contentModel().list(), &PresetListModel::presetsChanged, view,
                         [this] { forgetLeftRows(); });
    }
    ~PresetListAccessible() override;

    // Null once the view is destroyed; the rows and parts check this before they use it.
    PresetListView* view() const { return view_; }
    int childCount() const override { return view_ ? view_->rowCount() : 0; }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    int rowOf(const DockPreset* preset) const;
    // While the keyboard is on a row or one of its buttons, that is what has the focus, not the
    // list around it.
    QAccessibleInterface* focusChild() const override;
    // Without this both the list and the row or button inside it would report the focus.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (focusChild())
            s.focused = false;
        return s;
    }

private:
    void forgetLeftRows();

    QPointer<PresetListView> view_;
    // Keyed by preset, not by row number, so a row keeps its interface when the list is reordered.
    // The weak pointer tells whether the address still belongs to the same preset, as a freed
    // address can be used again. Qt's registry holds the interfaces, and the ids stored here serve
    // to find and delete them. Mutable, because child() is const and fills it on demand.
    mutable std::map<const DockPreset*, std::pair<std::weak_ptr<DockPreset>, QAccessible::Id>> rows_;
};

// One part of a row: its name, shortcut and last-applied texts, and its three buttons.
class PresetRowPartAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The plain pointer to the row holds because the row deletes its parts in its own destructor.
    PresetRowPartAccessible(PresetRowAccessible* row, PresetRowPart part) : row_(row), part_(part) {}

    bool isValid() const override;
    // There is no QObject behind a painted part, so Qt cannot find or free its interface through
    // one; the row registers it and keeps its id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The result is an untyped pointer, so it must point at the action base itself, which the
        // cast ensures for a class with two bases. Texts return null and so offer no action.
        return type == QAccessible::ActionInterface && isButton() ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return isButton() ? QStringList{pressAction()} : QStringList{}; }
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Decides the role, the actions and the focusable state together; a new kind of button has to
    // be added here.
    bool isButton() const
    {
        return part_ == PresetRowPart::apply || part_ == PresetRowPart::duplicate || part_ == PresetRowPart::remove;
    }

    PresetRowAccessible* row_;
    PresetRowPart part_;
};

// One preset's row. It keeps the preset, not a row number, and looks the number up at each call,
// so its answers stay right when rows move. Texts, geometry and state are read from the view every
// time and nothing of them is stored.
class PresetRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PresetRowAccessible(PresetListAccessible* list, std::weak_ptr<DockPreset> preset)
        : list_(list), preset_(std::move(preset))
    {
    }
    // The parts are registered under ids of their own and would outlive the row, with a dangling
    // pointer to it, if they were not deleted here.
    ~PresetRowAccessible() override
    {
        for (auto& [part, id] : parts_)
            QAccessible::deleteAccessibleInterface(id);
    }

    PresetListView* view() const { return list_->view(); }
    // Gives -1 when the preset is gone or no longer in the list; isValid() and the lookups below
    // rest on this.
    int row() const
    {
        auto preset = preset_.lock();
        return preset ? list_->rowOf(preset.get()) : -1;
    }
    // Tells a preset without a name ("Unknown") from one that no longer exists (empty).
    std::string presetName() const
    {
        auto preset = preset_.lock();
        return preset ? preset->name().value_or("Unknown") : std::string();
    }
    // A row that has left the list yields default values, so callers need no check of their own.
    PresetRowValues values() const { return view() && row() >= 0 ? view()->rowValues(row()) : PresetRowValues{}; }
    PresetRowLayout layout() const { return view() && row() >= 0 ? view()->rowLayout(row()) : PresetRowLayout{}; }
    // Row layouts are in viewport coordinates. A null rectangle stays null; mapped, it would
    // become a position on the screen for something that is not drawn.
    QRect toScreen(const QRect& rect) const
    {
        if (!view() || rect.isNull())
            return {};
        return QRect(view()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    // Scrolled out of the list's view (or the list is not on screen): not showing.
    bool isOffscreen(const QRect& rect) const
    {
        return !view() || !view()->isVisible() || !view()->viewport()->rect().intersects(rect);
    }
    // Which of the row's parts has the keyboard focus: none when the row does not, the row
    // itself as PresetRowPart::name.
    std::optional<PresetRowPart> keyboardFocus() const
    {
        // The view has one keyboard focus, which counts for the selected row; every other row
        // answers that it has none.
        if (!view() || !view()->hasFocus() || !values().isSelected)
            return std::nullopt;
        // The view says "none" when the row as a whole has the focus. Here that becomes the name,
        // so an empty result can only mean that the focus is elsewhere.
        return view()->focusedPart() == PresetRowPart::none ? PresetRowPart::name : view()->focusedPart();
    }
    // The interface of `part` among the row's children, made when first asked for.
    QAccessibleInterface* childFor(PresetRowPart part) const
    {
        const auto shown = parts();
        const auto at = std::find(shown.begin(), shown.end(), part);
        return at == shown.end() ? nullptr : child(static_cast<int>(at - shown.begin()));
    }

    // The parts shown now, in reading order.
    std::vector<PresetRowPart> parts() const
    {
        // The name and the three buttons are always there, the two texts only when they apply, so
        // a row has four to six children. With a last-applied text but no shortcut the order is
        // name, last applied, apply, duplicate, remove, and apply has index 2.
        std::vector<PresetRowPart> shown{PresetRowPart::name};
        const auto v = values();
        if (v.shortcutText)
            shown.push_back(PresetRowPart::shortcut);
        if (v.isLastApplied)
            shown.push_back(PresetRowPart::lastApplied);
        for (auto part : {PresetRowPart::apply, PresetRowPart::duplicate, PresetRowPart::remove})
            shown.push_back(part);
        return shown;
    }

    bool isValid() const override { return view() && row() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view() ? view()->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return list_; }
    int childCount() const override { return static_cast<int>(parts().size()); }
    // The index counts the parts shown now, but interfaces are stored by part. When a shortcut
    // appears, apply moves from index 1 to 2 and keeps its interface and id.
    QAccessibleInterface* child(int index) const override
    {
        const auto shown = parts();
        if (index < 0 || index >= static_cast<int>(shown.size()))
            return nullptr;
        const auto part = shown[static_cast<std::size_t>(index)];
        auto it = parts_.find(part);
        if (it == parts_.end()) {
            auto* made = new PresetRowPartAccessible(const_cast<PresetRowAccessible*>(this), part);
            // Registering hands the object to Qt, which keeps it until the id is deleted; it must
            // not be deleted directly.
            it = parts_.emplace(part, QAccessible::registerAccessibleInterface(made)).first;
        }
        return QAccessible::accessibleInterface(it->second);
    }
    // Compares only with interfaces already made and makes none. A part that is not shown now
    // gives -1, even if its interface still exists.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto shown = parts();
        for (std::size_t i = 0; i < shown.size(); ++i) {
            auto it = parts_.find(shown[i]);
            if (it != parts_.end() && QAccessible::accessibleInterface(it->second) == child)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Null for a point between the parts, where only the row itself lies.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (auto* c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QString::fromStdString(presetName());
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return toScreen(layout().row); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.selected = values().isSelected;
        s.focusable = true;
        // True only when the row as a whole has the focus; on one of its buttons, that button
        // reports it instead.
        s.focused = keyboardFocus() == PresetRowPart::name;
        // A row that has left the list is invisible; one that is merely scrolled away still exists
        // and is marked offscreen.
        if (!isValid())
            s.invisible = true;
        else if (isOffscreen(layout().row))
            s.offscreen = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    // Pressing a row selects it, as a click does.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // The name is checked because a caller may pass any action name, and the validity because
        // the preset may have left since the row was handed out.
        if (name == pressAction() && isValid())
            view()->press(row(), PresetRowPart::none);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Not owned: the list deletes its rows in its destructor and so outlives them.
    PresetListAccessible* list_;
    // Weak, so that a screen reader's hold on a row does not keep a removed preset alive.
    std::weak_ptr<DockPreset> preset_;
    mutable std::map<PresetRowPart, QAccessible::Id> parts_;
};

// Deleting a row's interface also deletes its parts, through the row's destructor.
PresetListAccessible::~PresetListAccessible()
{
    for (auto& [key, entry] : rows_)
        QAccessible::deleteAccessibleInterface(entry.second);
}

QAccessibleInterface* PresetListAccessible::child(int index) const
{
    if (!view_)
        return nullptr;
    auto preset = view_->contentModel().list().presetAt(index);
    if (!preset)
        return nullptr;
    auto it = rows_.find(preset.get());
    // An entry whose preset has expired belongs to an earlier preset at the same address. Its
    // interface would answer for that one for good, so it is deleted and a new one made.
    if (it == rows_.end() || it->second.first.expired()) {
        if (it != rows_.end())
            QAccessible::deleteAccessibleInterface(it->second.second);
        auto* row = new PresetRowAccessible(const_cast<PresetListAccessible*>(this), preset);
        rows_[preset.get()] = {preset, QAccessible::registerAccessibleInterface(row)};
        it = rows_.find(preset.get());
    }
    return QAccessible::accessibleInterface(it->second.second);
}

// Looks for the interface among the list's own rows before the cast, so the cast meets nothing but
// a row. The number returned is the current one; an unknown interface gives -1.
int PresetListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    for (const auto& [key, entry] : rows_)
        if (QAccessible::accessibleInterface(entry.second) == child)
            return static_cast<const PresetRowAccessible*>(child)->row();
    return -1;
}

QAccessibleInterface* PresetListAccessible::childAt(int x, int y) const
{
    if (!view_)
        return nullptr;
    // Screen readers ask in screen coordinates, while the view finds its rows in viewport
    // coordinates.
    const QPoint local = view_->viewport()->mapFromGlobal(QPoint(x, y));
    // A point below the last row gives an invalid index, whose row is -1.
    const int row = view_->indexAt(local).row();
    return row >= 0 ? child(row) : nullptr;
}

// Compares addresses, not names or ids, and gives -1 for a preset that is not in the list.
int PresetListAccessible::rowOf(const DockPreset* preset) const
{
    if (!view_)
        return -1;
    const auto& presets = view_->contentModel().list().presets();
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].get() == preset)
            return static_cast<int>(i);
    return -1;
}

// Goes from the selected preset to its row, then to the focused part of that row. Null when the
// view lacks the focus or nothing is selected, in which case the list itself reports the focus.
QAccessibleInterface* PresetListAccessible::focusChild() const
{
    if (!view_ || !view_->hasFocus())
        return nullptr;
    const int row = view_->contentModel().selectedPresetID()
                        ? view_->contentModel().list().rowOf(*view_->contentModel().selectedPresetID())
                        : -1;
    auto* rowInterface = row >= 0 ? static_cast<PresetRowAccessible*>(child(row)) : nullptr;
    if (!rowInterface)
        return nullptr;
    const PresetRowPart part = view_->focusedPart();
    return part == PresetRowPart::none ? rowInterface : rowInterface->childFor(part);
}

// Drops the interfaces of presets that were destroyed or taken out of the list, then reports the
// new order. Rows that only moved keep theirs.
void PresetListAccessible::forgetLeftRows()
{
    for (auto it = rows_.begin(); it != rows_.end();) {
        auto preset = it->second.first.lock();
        if (preset && rowOf(preset.get()) >= 0) {
            ++it;
            continue;
        }
        // Announced before the deletion, because the event is built from the interface and needs
        // it alive.
        if (auto* row = QAccessible::accessibleInterface(it->second.second)) {
            QAccessibleEvent gone(row, QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&gone);
        }
        QAccessible::deleteAccessibleInterface(it->second.second);
        // Erasing returns the next entry, so the loop advances here and not in its header.
        it = rows_.erase(it);
    }
    // Sent even when no row has left: the change may have added or moved rows, and a reader has to
    // ask for the children again.
    if (view_) {
        QAccessibleEvent reordered(view_.data(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reordered);
    }
}

bool PresetRowPartAccessible::isValid() const
{
    return row_->isValid();
}

QWindow* PresetRowPartAccessible::window() const
{
    return row_->window();
}

QAccessibleInterface* PresetRowPartAccessible::parent() const
{
    return row_;
}

QString PresetRowPartAccessible::text(QAccessible::Text t) const
{
    const QString name = QString::fromStdString(row_->presetName());
    if (t != QAccessible::Name)
        return {};
    // Each button names the preset it acts on: a reader that lists the window's buttons (or lands
    // on one by Tab) says which row's it is.
    switch (part_) {
    case PresetRowPart::name: return name;
    // The shortcut may have been cleared since this part was made, hence the empty fallback.
    case PresetRowPart::shortcut: return QString::fromStdString(row_->values().shortcutText.value_or(""));
    case PresetRowPart::lastApplied: return "Last applied";
    case PresetRowPart::apply: return "Apply " + name;
    case PresetRowPart::duplicate: return "Duplicate " + name;
    case PresetRowPart::remove: return "Delete " + name;
    // No part is made for this value, as the row's parts() does not list it; the case keeps the
    // switch complete.
    case PresetRowPart::none: break;
    }
    return {};
}

QRect PresetRowPartAccessible::rect() const
{
    return row_->toScreen(row_->layout().rectOf(part_));
}

QAccessible::Role PresetRowPartAccessible::role() const
{
    return isButton() ? QAccessible::Button : QAccessible::StaticText;
}

QAccessible::State PresetRowPartAccessible::state() const
{
    QAccessible::State s;
    // Set before the block below, which derives focusable from it: during the cooldown the apply
    // button is disabled and cannot take the focus.
    if (part_ == PresetRowPart::apply && row_->values().isInCooldown)
        s.disabled = true;
    if (isButton()) {
        s.focusable = !s.disabled;
        s.focused = row_->keyboardFocus() == part_;
    }
    if (!isValid())
        s.invisible = true;
    else if (row_->isOffscreen(row_->layout().rectOf(part_)))
        s.offscreen = true;
    return s;
}

// Presses the part in the view by the row's present number, so the action reaches the right preset
// even if the list was reordered after the reader found the button.
void PresetRowPartAccessible::doAction(const QString& name)
{
    if (name == pressAction() && isButton() && isValid())
        row_->view()->press(row_->row(), part_);
}

// A button whose accessible press does what a click does, also when it is checkable.
class PressableButtonAccessible final : public QAccessibleWidget {
public:
    explicit PressableButtonAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            // The accessible name goes first, for buttons that show only an icon; without one the
            // visible text serves.
            const QString name = button()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = button()->isCheckable();
        s.checked = button()->isChecked();
        // A hidden button is reported as invisible only; offscreen is kept for a shown one that is
        // scrolled out of view.
        s.offscreen = !s.invisible && ui::isScrolledOutOfView(widget());
        return s;
    }
    // Replaces the base class's action list, so a checkable button offers a press here and no
    // toggle.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && button()->isEnabled())
            button()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A list of row widgets: its children are the rows, in list order, not the viewport that holds
// them nor Qt's cells.
class WidgetRowListAccessible final : public QAccessibleWidget {
public:
    explicit WidgetRowListAccessible(WidgetRowList* list) : QAccessibleWidget(list, QAccessible::List) {}

    WidgetRowList* list() const { return static_cast<WidgetRowList*>(widget()); }
    // Null for an index outside the list and for an item without a row widget.
    QWidget* rowWidget(int index) const
    {
        auto* item = list()->item(index);
        return item ? list()->itemWidget(item) : nullptr;
    }
    int childCount() const override { return list()->count(); }
    QAccessibleInterface* child(int index) const override
    {
        auto* row = rowWidget(index);
        // Qt makes the row's interface through the factory below at the first request and caches
        // it; the list neither stores nor deletes it.
        return row ? QAccessible::queryAccessibleInterface(row) : nullptr;
    }
    // Matched by the widget behind the interface, since the list keeps no record of the interfaces
    // it has returned.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (child && rowWidget(i) == child->object())
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (auto* c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }
};

// A row of such a list; its parent is the list (past the viewport), so walking up and down agree.
class WidgetRowAccessible final : public QAccessibleWidget {
public:
    explicit WidgetRowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.offscreen = !s.invisible && ui::isScrolledOutOfView(widget());
        return s;
    }

    // Climbs from the row through the viewport to the list. A row that is in no such list falls
    // back to its ordinary parent.
    QAccessibleInterface* parent() const override
    {
        for (QWidget* up = widget()->parentWidget(); up; up = up->parentWidget())
            if (auto* list = qobject_cast<WidgetRowList*>(up))
                return QAccessible::queryAccessibleInterface(list);
        return QAccessibleWidget::parent();
    }
};

// Chooses by the object's real type and ignores the class name passed in. Qt owns the interface
// returned and deletes it with its object.
QAccessibleInterface* mainWindowAccessibleFactory(const QString&, QObject* object)
{
    if (auto* list = qobject_cast<PresetListView*>(object))
        return new PresetListAccessible(list);
    if (auto* rows = qobject_cast<WidgetRowList*>(object))
        return new WidgetRowListAccessible(rows);
    if (auto* button = qobject_cast<PressableButton*>(object))
        return new PressableButtonAccessible(button);
    // By class: a row names itself while it is made, before any property could be set on it.
    if (qobject_cast<AppRowView*>(object) || qobject_cast<ItemRowView*>(object))
        return new WidgetRowAccessible(static_cast<QWidget*>(object));
    // Null means "not ours": Qt goes on to its other factories and its own interfaces.
    return nullptr;
}

} // namespace

void installPresetListAccessibility()
{
    // The static is initialised once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(mainWindowAccessibleFactory);
        return true;
    }();
    (void)installed;
}

// Tells screen readers that the focus moved to a row, or to one of its buttons, which Qt cannot
// report by itself because neither is a widget. The factory must be installed before the view's
// interface is first asked for: the cast below relies on the list's children being the rows made
// here.
void announcePresetRowFocus(PresetListView* view, int row, PresetRowPart part)
{
    auto* list = QAccessible::queryAccessibleInterface(view);
    auto* rowInterface = list ? static_cast<PresetRowAccessible*>(list->child(row)) : nullptr;
    if (!rowInterface)
        return;
    // Null when the part is not shown in that row; then nothing is announced.
    QAccessibleInterface* target = part == PresetRowPart::none ? rowInterface : rowInterface->childFor(part);
    if (target) {
        QAccessibleEvent event(target, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

// The one factory serves the preset list, the row lists and the buttons alike, so this and the
// function above can be called in either order.
void installMainWindowAccessibility()
{
    installPresetListAccessibility();
}

} // namespace tarnwick
