/*
 * Gives screen readers their interfaces for common Qt widgets, with an offscreen flag added while
 * a scroll area has the widget out of view. A factory, installed once, picks the interface class
 * by the widget's exact meta-object, or a plain container one under the names QWidget and QFrame.
 * The interfaces read their widget live: each state starts from QAccessibleWidget, gains what the
 * control needs and goes through scrolledState, which asks isScrolledOutOfView. Nothing is stored
 * or updated while scrolling. The factory must be in place before a widget's interface is first
 * asked for, since Qt keeps the one it has.
 */
#include "app/ui/ScrolledAccessibility.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace tarnwick::ui {

// Follows the widget's rectangle up through its parents and cuts it to each scroll viewport on the
// way; once nothing is left, the widget is out of view. For example, a 100 × 20 widget at y = 300
// in a content widget scrolled to y = -400 lands at y = -100 in the viewport, and its cut with a
// viewport that starts at 0 is empty. `widget` must not be null.
bool isScrolledOutOfView(const QWidget* widget)
{
    QRect rect = widget->rect();
    // Ends at a window, because a dialog or popup with a parent is placed on the screen, not
    // inside that parent, and does not move when a scroll area around the parent scrolls.
    for (const QWidget* at = widget; !at->isWindow() && at->parentWidget(); at = at->parentWidget()) {
        rect.translate(at->pos());
        const QWidget* parent = at->parentWidget();
        auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        // The viewport is what clips the content. Scroll bars and other children placed directly
        // on the area fail this test and are not cut.
        if (area && area->viewport() == parent) {
            // The cut rectangle is what goes on up, so with nested areas the part left by the
            // inner one must also show in the outer one.
            rect &= parent->rect();
            if (rect.isEmpty())
                return true;
        }
    }
    return false;
}

namespace {

// "&Save" reads "Save"; "&&" stays one ampersand.
QString withoutMnemonic(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An ampersand with a character after it is skipped and that character is taken as it is,
        // so "Save && E&xit" becomes "Save & Exit". One at the very end has nothing to mark and is
        // kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

// Reads the `invisible` flag, so it has to be given a state that QAccessibleWidget has already
// filled in. A hidden widget keeps `invisible` alone and is spared the walk up its parents.
QAccessible::State scrolledState(QAccessible::State state, const QWidget* widget)
{
    if (!state.invisible && isScrolledOutOfView(widget))
        state.offscreen = true;
    return state;
}

// A container (a row, a card): Qt's generic interface with the role Qt gives its class.
class ScrolledWidget final : public QAccessibleWidget {
public:
    ScrolledWidget(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QAccessible::State state() const override { return scrolledState(QAccessibleWidget::state(), widget()); }
};

// A push, tool (without a menu), check or radio button, read as Qt reads one.
class ScrolledButton final : public QAccessibleWidget {
public:
    explicit ScrolledButton(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button)
    {
        // QAccessibleWidget reports the objects connected to a controlling signal as controlled by
        // this one. A checkable button tells its change by toggled, which also fires when code
        // switches it.
        addControllingSignal(button->isCheckable() ? QStringLiteral("toggled(bool)") : QStringLiteral("clicked()"));
    }

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    // Worked out at each call; the constructor's Button role is just a start. A radio button is
    // checkable and auto-exclusive, a check box checkable alone. A checkable push or tool button
    // therefore reads as a check box, or as a radio button once made auto-exclusive.
    QAccessible::Role role() const override
    {
        if (!button()->isCheckable())
            return QAccessible::Button;
        return button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }
    QString text(QAccessible::Text t) const override
    {
        QString text;
        if (t == QAccessible::Name) {
            text = button()->accessibleName();
            if (text.isEmpty())
                text = withoutMnemonic(button()->text());
        } else if (t == QAccessible::Accelerator) {
            // A default push button answers to Enter. For others the marked letter of the caption
            // counts, so "&Save" gives Alt+S on platforms with mnemonics.
            auto* push = qobject_cast<QPushButton*>(button());
            if (push && push->isDefault())
                text = QKeySequence(Qt::Key_Enter).toString(QKeySequence::NativeText);
            else
                text = QKeySequence::mnemonic(button()->text()).toString(QKeySequence::NativeText);
        }
        return text.isEmpty() ? QAccessibleWidget::text(t) : text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = button()->isCheckable();
        s.checked = button()->isChecked();
        // A partly checked box also counts as checked for isChecked(), so the mixed flag is what
        // tells the two apart.
        if (auto* box = qobject_cast<QCheckBox*>(button()); box && box->checkState() == Qt::PartiallyChecked)
            s.checkStateMixed = true;
        s.pressed = button()->isDown();
        if (auto* push = qobject_cast<QPushButton*>(button()))
            s.defaultButton = push->isDefault();
        if (auto* tool = qobject_cast<QToolButton*>(button()))
            s.hotTracked = tool->autoRaise();
        return scrolledState(s, widget());
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }
    // A disabled button ignores every action, focus included. Toggling emits toggled() but not
    // clicked(), so work that must follow a change made through a screen reader has to be
    // connected to toggled().
    void doAction(const QString& name) override
    {
        if (!button()->isEnabled())
            return;
        // animateClick shows the button down and clicks a moment later, so this returns before the
        // clicked() handlers run, and one that opens a modal dialog does not hold up the caller.
        if (name == pressAction())
            button()->animateClick();
        else if (name == toggleAction())
            button()->toggle();
        else
            QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == pressAction() && !button()->shortcut().isEmpty())
            return {button()->shortcut().toString()};
        return {};
    }
};

// A label: its text (plain) as its name, a picture as a graphic.
class ScrolledLabel final : public QAccessibleWidget, public QAccessibleImageInterface {
public:
    explicit ScrolledLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QLabel* label() const { return static_cast<QLabel*>(widget()); }

    QAccessible::Role role() const override
    {
        return label()->pixmap().isNull() ? QAccessible::StaticText : QAccessible::Graphic;
    }
    QString text(QAccessible::Text t) const override
    {
        QString text;
        if (t == QAccessible::Name) {
            text = label()->accessibleName();
            if (text.isEmpty()) {
                text = label()->text();
                const auto format = label()->textFormat();
                // For AutoText this is the test QLabel itself uses, so markup is stripped where
                // the label draws it as markup, and plain text is read out as it stands.
                if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
                    QTextDocument document;
                    document.setHtml(text);
                    text = document.toPlainText();
                }
                // An ampersand is a mnemonic mark only in a label with a buddy; without one "R&D"
                // is drawn, and read, as it stands. This comes after the markup is resolved,
                // because stripping first would turn "&lt;" into "lt;".
                if (label()->buddy())
                    text = withoutMnemonic(text);
            }
        }
        return text.isEmpty() ? QAccessibleWidget::text(t) : text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return scrolledState(s, widget());
    }
    // Adds the pair that leads from the label to the control it names, when the caller's mask asks
    // for it. A buddy without an interface is left out rather than added as null.
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        auto found = QAccessibleWidget::relations(match);
        if ((match & QAccessible::Labelled) && label()->buddy())
            if (auto* buddy = QAccessible::queryAccessibleInterface(label()->buddy()))
                found.append({buddy, QAccessible::Labelled});
        return found;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The result travels as void*, so the cast to the exact base must happen here: with
        // several bases, the image part does not lie at the address of `this`.
        if (type == QAccessible::ImageInterface)
            return static_cast<QAccessibleImageInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString imageDescription() const override { return label()->toolTip(); }
    QSize imageSize() const override { return label()->pixmap().size(); }
    QPoint imagePosition() const override
    {
        return label()->pixmap().isNull() ? QPoint() : label()->mapToGlobal(label()->pos());
    }
};

// A one-line field: its text, cursor and selection, editable as the field is.
class ScrolledLineEdit final : public QAccessibleWidget,
                               public QAccessibleTextInterface,
                               public QAccessibleEditableTextInterface {
public:
    explicit ScrolledLineEdit(QLineEdit* field) : QAccessibleWidget(field, QAccessible::EditableText)
    {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    QLineEdit* field() const { return static_cast<QLineEdit*>(widget()); }
    // Only the normal echo mode counts as readable. A field that shows its text just while it is
    // edited (PasswordEchoOnEdit) is treated as hidden even then.
    bool shown() const { return field()->echoMode() == QLineEdit::Normal; }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            if (shown())
                return field()->text();
            // A password gives one star for each character, so "abc" reads "***". NoEcho shows
            // nothing on screen and gives nothing here either.
            return field()->echoMode() == QLineEdit::NoEcho ? QString() : QString(field()->text().size(), QLatin1Char('*'));
        }
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override
    {
        // A read-only field refuses the user's typing but not a setText from code, so the check
        // has to be made here.
        if (t == QAccessible::Value && !field()->isReadOnly())
            field()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // As Qt has it: editable text, read-only or not.
        s.editable = true;
        s.readOnly = field()->isReadOnly();
        s.passwordEdit = !shown();
        s.selectableText = true;
        return scrolledState(s, widget());
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index != 0)
            return;
        // -1 and -1 without a selection.
        *start = field()->selectionStart();
        *end = *start + static_cast<int>(field()->selectedText().size());
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            field()->deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        // The interface gives an end that is not included, while the field wants a length: 2 to 5
        // selects three characters.
        if (index == 0)
            field()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int start, int end) const override
    {
        if (start > end || !shown())
            return {};
        return field()->text().mid(start, end - start);
    }
    // An offset of -2 stands for the cursor and is resolved here, before Qt's general search for
    // word or line bounds runs over text() and characterCount(). The same holds for the two
    // methods after it.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        if (!shown())
            return hidden(start, end);
        return QAccessibleTextInterface::textBeforeOffset(offset == -2 ? cursorPosition() : offset, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        if (!shown())
            return hidden(start, end);
        return QAccessibleTextInterface::textAfterOffset(offset == -2 ? cursorPosition() : offset, type, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        if (!shown())
            return hidden(start, end);
        return QAccessibleTextInterface::textAtOffset(offset == -2 ? cursorPosition() : offset, type, start, end);
    }
    int characterCount() const override { return static_cast<int>(field()->text().size()); }
    // A password's characters are not told.
    static QString hidden(int* start, int* end)
    {
        *start = *end = -1;
        return {};
    }
    // Where the character is drawn while the field is not scrolled sideways (names fit their fields).
    QRect characterRect(int offset) const override
    {
        const QString character = text(offset, offset + 1);
        if (character.isEmpty())
            return {};
        const QFontMetrics metrics(field()->font());
        const QMargins margins = field()->textMargins();
        const QRect inner = field()->contentsRect().marginsRemoved(margins);
        // The character starts where the text before it ends, measured in the field's font.
        // Vertically the line is centred: an inner height of 30 and a font height of 16 leave 7
        // pixels above.
        const int x = inner.left() + 2 + metrics.horizontalAdvance(field()->text().left(offset));
        const QRect rect(x, inner.top() + (inner.height() - metrics.height()) / 2, metrics.horizontalAdvance(character),
                         metrics.height());
        return rect.translated(field()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override { return field()->cursorPositionAt(field()->mapFromGlobal(point)); }
    void scrollToSubstring(int start, int end) override
    {
        // Works by moving the cursor. `start` comes last, so the cursor rests there; a selection
        // is dropped on the way.
        field()->setCursorPosition(end);
        field()->setCursorPosition(start);
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }
    // The three edits build the whole new text and set it. setText emits textChanged() but not
    // textEdited(), and leaves the cursor at the end.
    void deleteText(int start, int end) override { field()->setText(field()->text().remove(start, end - start)); }
    void insertText(int offset, const QString& text) override { field()->setText(field()->text().insert(offset, text)); }
    void replaceText(int start, int end, const QString& text) override
    {
        field()->setText(field()->text().replace(start, end - start, text));
    }
};

// A plain text area: its text, cursor and selection through its document, editable as it is.
class ScrolledPlainTextEdit final : public QAccessibleWidget,
                                    public QAccessibleTextInterface,
                                    public QAccessibleEditableTextInterface {
public:
    explicit ScrolledPlainTextEdit(QPlainTextEdit* area) : QAccessibleWidget(area, QAccessible::EditableText)
    {
        addControllingSignal(QStringLiteral("textChanged()"));
    }

    QPlainTextEdit* area() const { return static_cast<QPlainTextEdit*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return area()->toPlainText();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override
    {
        if (t == QAccessible::Value && !area()->isReadOnly())
            area()->setPlainText(text);
        else
            QAccessibleWidget::setText(t, text);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !area()->isReadOnly();
        s.readOnly = area()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return scrolledState(s, widget());
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // A cursor over [start, end), clamped to the document.
    QTextCursor span(int start, int end) const
    {
        // A separate cursor on the document: moving it leaves the area's own cursor and selection
        // alone until it is handed to setTextCursor.
        QTextCursor cursor(area()->document());
        const int last = characterCount();
        // QTextCursor refuses a position outside the document and stays where it was, so both ends
        // are brought into range first. In "abc" (3 characters) a span from 1 to 99 covers "bc".
        cursor.setPosition(std::clamp(start, 0, last));
        cursor.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
        return cursor;
    }
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        const QTextCursor cursor = area()->textCursor();
        if (index != 0 || !cursor.hasSelection())
            return;
        *start = cursor.selectionStart();
        *end = cursor.selectionEnd();
    }
    int selectionCount() const override { return area()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index != 0)
            return;
        // textCursor() hands out a copy, so the change takes effect only when it is set back. The
        // cursor keeps its position.
        QTextCursor cursor = area()->textCursor();
        cursor.clearSelection();
        area()->setTextCursor(cursor);
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            area()->setTextCursor(span(start, end));
    }
    int cursorPosition() const override { return area()->textCursor().position(); }
    void setCursorPosition(int position) override { area()->setTextCursor(span(position, position)); }
    QString text(int start, int end) const override
    {
        if (start > end)
            return {};
        // The document separates blocks by U+2029; a reader is given the newline the area shows.
        return span(start, end).selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return QAccessibleTextInterface::textBeforeOffset(offset == -2 ? cursorPosition() : offset, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return QAccessibleTextInterface::textAfterOffset(offset == -2 ? cursorPosition() : offset, type, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        return QAccessibleTextInterface::textAtOffset(offset == -2 ? cursorPosition() : offset, type, start, end);
    }
    // QTextDocument also counts the separator that closes its last block, which is no character of
    // the text: an empty document counts 1 and gives 0 here.
    int characterCount() const override { return std::max(0, area()->document()->characterCount() - 1); }
    QRect characterRect(int offset) const override
    {
        // span would clamp such an offset and give the rectangle of some other place, so it is
        // turned away first.
        if (offset < 0 || offset >= characterCount())
            return {};
        // cursorRect gives the caret's place and height; its width is replaced by that of the
        // character. It is in viewport coordinates, so the viewport, not the area with its frame,
        // maps it to the screen.
        const QRect caret = area()->cursorRect(span(offset, offset));
        const QString character = text(offset, offset + 1);
        const QRect rect(caret.left(), caret.top(), QFontMetrics(area()->font()).horizontalAdvance(character),
                         caret.height());
        return rect.translated(area()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return area()->cursorForPosition(area()->viewport()->mapFromGlobal(point)).position();
    }
    void scrollToSubstring(int start, int end) override
    {
        // Shows the end first, then the start: when the range is taller than the view, the start
        // is what stays visible. The area's cursor is left at `start`, without a selection.
        area()->setTextCursor(span(end, end));
        area()->ensureCursorVisible();
        area()->setTextCursor(span(start, start));
        area()->ensureCursorVisible();
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }
    // These edits go through a cursor, so just the span changes and the rest of the document is
    // left alone. insertText on a cursor with a selection removes the selected text first, which
    // makes it serve as a replace.
    void deleteText(int start, int end) override { span(start, end).removeSelectedText(); }
    void insertText(int offset, const QString& text) override { span(offset, offset).insertText(text); }
    void replaceText(int start, int end, const QString& text) override { span(start, end).insertText(text); }
};

// A slider: its value, range and step.
class ScrolledSlider final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ScrolledSlider(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider)
    {
        addControllingSignal(QStringLiteral("valueChanged(int)"));
    }

    QSlider* slider() const { return static_cast<QSlider*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QString::number(slider()->value());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override { return scrolledState(QAccessibleWidget::state(), widget()); }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return slider()->value(); }
    // A value that is no number turns into 0, and QSlider then limits it to its range: 150 on a
    // slider from 0 to 100 sets 100.
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }
};

// Asked once per class up the hierarchy, before Qt's own factory. For a control it answers only
// when the widget's class is exactly one of Qt's (or a subclass without a meta-object of its
// own), so the app's interfaces for its own classes, found under their names, are never taken
// over. Asked under "QWidget" or "QFrame", no class below had an interface of its own: it answers
// as Qt would there, for any widget. It answers wherever the widget is: an interface is made at
// the first accessibility event, often before a widget is put into its scroll area, and stays.
QAccessibleInterface* scrolledWidgetAccessible(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    // A spin box's field is part of the spin box's own interface, as Qt has it.
    if (!widget || widget->objectName() == QLatin1String("qt_spinbox_lineedit"))
        return nullptr;
    // This and the next test go by the name asked for, not by the widget's class, so they catch
    // subclasses that nothing answered for further down. A QLabel is a QFrame too, but it is
    // answered under "QLabel" before the question gets this far.
    if (className == QLatin1String("QFrame"))
        return new ScrolledWidget(widget, QAccessible::Border);
    if (className == QLatin1String("QWidget"))
        return new ScrolledWidget(widget, QAccessible::Client);
    // Compared by address, so a subclass with its own meta-object matches none of these. A match
    // also proves the type, which the static_casts below rely on.
    const QMetaObject* kind = widget->metaObject();
    if (kind == &QPushButton::staticMetaObject || kind == &QCheckBox::staticMetaObject
        || kind == &QRadioButton::staticMetaObject)
        return new ScrolledButton(static_cast<QAbstractButton*>(widget));
    // The menu is looked for once, when the interface is made, so it has to be set on the button
    // before then. With a menu, Qt's own interface answers.
    if (kind == &QToolButton::staticMetaObject)
        return static_cast<QToolButton*>(widget)->menu() ? nullptr : new ScrolledButton(static_cast<QAbstractButton*>(widget));
    if (kind == &QLabel::staticMetaObject)
        return new ScrolledLabel(static_cast<QLabel*>(widget));
    if (kind == &QLineEdit::staticMetaObject)
        return new ScrolledLineEdit(static_cast<QLineEdit*>(widget));
    if (kind == &QPlainTextEdit::staticMetaObject)
        return new ScrolledPlainTextEdit(static_cast<QPlainTextEdit*>(widget));
    if (kind == &QSlider::staticMetaObject)
        return new ScrolledSlider(static_cast<QSlider*>(widget));
    return nullptr;
}

} // namespace

// The static's initializer runs on the first call alone, so callers may repeat this. Qt asks the
// factory installed last first, which puts this one ahead of those installed before it.
void reportScrolledOutWidgets()
{
    static const bool installed = [] {
        QAccessible::installFactory(scrolledWidgetAccessible);
        return true;
    }();
    (void)installed;
}

// Makes a new interface at each call, to be returned from a factory, so that Qt's accessibility
// cache takes it over and deletes it. `button` must not be null: the constructor reads it.
QAccessibleInterface* scrolledButtonAccessible(QAbstractButton* button)
{
    return new ScrolledButton(button);
}

void nameScrollArea(QAbstractScrollArea* area, const QString& name)
{
    // Comes first, because setting the name raises an accessibility event that can make
    // interfaces, and one made before the factory is in place stays as it is.
    reportScrolledOutWidgets();
    area->setAccessibleName(name);
}

} // namespace tarnwick::ui
