// The kit's parts that a screen reader and a name field depend on, offscreen: a name field shows
// the marks that reorder a name and gives the name back as it was; a tooltip made plain reaches
// assistive technology as plain text; widgets scrolled out of a scroll area's view are reported
// offscreen (AT-SPI: not "showing"), in view they are not, and the interfaces that say so read
// as Qt's own would.
#include "app/ui/NameField.h"
#include "app/ui/PlainText.h"
#include "app/ui/ScrolledAccessibility.h"
#include "app/ui/SettingsControls.h"
#include "tests/app/ui/QtTwins.h"
#include "tests/support/AccessibleTree.h"
#include "tests/support/ThemedApplication.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>
#include <functional>

namespace tarnwick::testing {
namespace {

// Makes the QApplication on the first call and hands out the same one afterwards, since Qt allows
// a single instance per process. Each test calls it before it builds a widget, because widgets
// cannot be made without it. It is never deleted, so nothing of Qt's is torn down during static
// destruction.
QApplication& application()
{
    // QApplication keeps references to argc and argv for its whole life, so these are static like
    // the application itself. The name is a writable array because argv holds non-const pointers.
    static int argc = 1;
    static char name[] = "tw_tests_app_ui";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// ---- Name fields ---------------------------------------------------------------------------------

// Types `text` into `field` one character at a time, as a keyboard (or an input method) does.
void type(QWidget* field, const QString& text)
{
    // The events carry the character as their text and no real key code, so the field inserts by
    // text. sendEvent delivers at once and straight to the widget, so the field needs neither
    // focus nor a shown window. A character outside the basic plane would arrive as two surrogate
    // halves; the texts typed here have none.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

// One name with the form a field shows for it. A row is checked in both directions, name to text
// and text back to name, so the two strings must be exact inverses.
struct Written {
    const char* what;
    QString name;  // as stored
    QString shown; // as the field shows it
};

TEST(NameField, ShowsEachMarkWrittenOutAndGivesTheNameBackAsItWas)
{
    application();
    const std::vector<Written> cases{
        {"no mark", QStringLiteral("Work"), QStringLiteral("Work")},
        {"an override", QStringLiteral("Report \u202Efdp.exe"), QStringLiteral("Report \\u202Efdp.exe")},
        {"every kind of mark", QStringLiteral("a\u061Cb\u200Ec\u200Fd\u202Ae\u2066f\u2069"),
         QStringLiteral("a\\u061Cb\\u200Ec\\u200Fd\\u202Ae\\u2066f\\u2069")},
        {"text that spells a mark", QStringLiteral("see \\u202E here"), QStringLiteral("see \\\\u202E here")},
        {"a backslash before a mark", QStringLiteral("dir\\\u202Eexe"), QStringLiteral("dir\\\\\\u202Eexe")},
        {"two backslashes spelling a mark", QStringLiteral("\\\\u2066"), QStringLiteral("\\\\\\\\u2066")},
        {"backslashes elsewhere", QStringLiteral("C:\\Users\\\\x \\"), QStringLiteral("C:\\Users\\\\x \\")},
        {"a lower-case spelling", QStringLiteral("\\u202e"), QStringLiteral("\\u202e")},
        {"a spelling of no mark", QStringLiteral("\\u0041"), QStringLiteral("\\u0041")},
        {"markup and Arabic", QStringLiteral("<b>\u0639\u0631\u0628</b>"), QStringLiteral("<b>\u0639\u0631\u0628</b>")},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::NameField field(c.name);
        EXPECT_EQ(field.text(), c.shown);
        // The shown text must hold only the spelling of a mark; a real one left in it would
        // reorder the line on screen.
        EXPECT_FALSE(holdsReorderingMark(field.text()));
        EXPECT_EQ(field.name(), c.name);
        // Kept as shown, the text stands for the same name again.
        field.setName(field.name());
        // Catches a setName that takes shown text for a name, which would double the backslashes
        // again on each round.
        EXPECT_EQ(field.name(), c.name);
    }
}

TEST(NameField, PastedAndComposedMarksAreWrittenOutWhereTheyGo)
{
    application();
    ui::NameField field(QStringLiteral("Report"));
    QStringList edited;
    // QLineEdit emits textEdited for edits by the user and not for text set from code. The handler
    // reads name() while the signal is being delivered, so the name must already be up to date at
    // that moment.
    QObject::connect(&field, &QLineEdit::textEdited, [&] { edited << field.name(); });
    // An input method commits text with a mark in it (a keyboard cannot type one into a field).
    field.setCursorPosition(6);
    // Only the commit string is set and there is no preedit text, so the event inserts its text at
    // the cursor in one step.
    QInputMethodEvent compose;
    compose.setCommitString(QStringLiteral(" \u202Efdp"));
    QApplication::sendEvent(&field, &compose);
    EXPECT_EQ(field.text(), QStringLiteral("Report \\u202Efdp"));
    EXPECT_EQ(field.name(), QStringLiteral("Report \u202Efdp"));
    // last() on an empty list is undefined, so the test stops here if no edit was signalled.
    ASSERT_FALSE(edited.isEmpty());
    EXPECT_EQ(edited.last(), field.name()) << "a handler of the edit reads the name with its mark";

    // Pasted between "Report" and " ": the cursor ends after what was pasted.
    field.setCursorPosition(6);
    QApplication::clipboard()->setText(QStringLiteral("\u2067x\u2069"));
    field.paste();
    EXPECT_EQ(field.text(), QStringLiteral("Report\\u2067x\\u2069 \\u202Efdp"));
    // Positions count shown characters, not those of the name. The pasted text is three characters
    // long but shows as 6 + 1 + 6 = 13, so a cursor moved by three would end up inside the first
    // written-out mark.
    EXPECT_EQ(field.cursorPosition(), 6 + 13);
    EXPECT_EQ(field.name(), QStringLiteral("Report\u2067x\u2069 \u202Efdp"));

    // Typing goes on where the cursor is; deleting a written-out mark's characters leaves text.
    type(&field, QStringLiteral("!"));
    EXPECT_EQ(field.name(), QStringLiteral("Report\u2067x\u2069! \u202Efdp"));
    field.setName(QStringLiteral("a\u202Eb"));
    field.setCursorPosition(7);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), QStringLiteral("a\\u202b"));
    EXPECT_EQ(field.name(), QStringLiteral("a\\u202b"));
}

// What is typed is stored as typed: six characters that spell a mark stay six characters, shown
// with their backslash doubled (as every label shows them), never turned into the mark.
TEST(NameField, TypedTextThatSpellsAMarkStaysText)
{
    application();
    ui::NameField field(QStringLiteral("Report "));
    // The cursor starts behind the trailing space, at the end of the seven characters. The
    // spelling is complete only when the E arrives, and the extra backslash then shifts the text
    // by one, so the cursor has to shift with it or the rest of the file name would land one place
    // too early.
    field.setCursorPosition(7);
    QStringList edited;
    QObject::connect(&field, &QLineEdit::textEdited, [&] { edited << field.name(); });
    type(&field, QStringLiteral("\\u202Efdp.exe"));
    EXPECT_EQ(field.name(), QStringLiteral("Report \\u202Efdp.exe"));
    // Separate from the comparison above, this states the point of the test: no real mark has come
    // into the name through typing.
    EXPECT_FALSE(holdsReorderingMark(field.name()));
    EXPECT_EQ(field.text(), QStringLiteral("Report \\\\u202Efdp.exe"));
    EXPECT_EQ(field.text(), ui::withBidiControlsVisible(field.name())) << "the field and the labels show one text";
    EXPECT_EQ(edited.last(), field.name());
    // Typing goes on after what was typed.
    type(&field, QStringLiteral("!"));
    EXPECT_EQ(field.name(), QStringLiteral("Report \\u202Efdp.exe!"));

    // A backslash typed before a real mark stays a backslash, and the mark stays a mark.
    field.setName(QStringLiteral("a\u202Eb"));
    field.setCursorPosition(1);
    type(&field, QStringLiteral("\\"));
    EXPECT_EQ(field.name(), QStringLiteral("a\\\u202Eb"));
    EXPECT_EQ(field.text(), QStringLiteral("a\\\\\\u202Eb"));

    // Deleting one doubled backslash deletes the one backslash it stands for.
    field.setName(QStringLiteral("x\\u202E"));
    ASSERT_EQ(field.text(), QStringLiteral("x\\\\u202E"));
    field.setCursorPosition(3);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.name(), QStringLiteral("xu202E"));
}

// ---- Descriptions ----------------------------------------------------------------------------------

TEST(PlainToolTip, AssistiveTechnologyReadsTheTextNotTheMarkupThatShowsIt)
{
    application();
    ThemedApplication themed;
    for (const auto& hostile : hostileNames()) {
        const QString name = QString::fromUtf8(hostile.name);
        SCOPED_TRACE(name.toStdString());
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* box = new QCheckBox(&window);
        ui::setPlainToolTip(box, "Deselect " + name);
        column->addWidget(box);
        column->addWidget(new settings::ToggleSwitch(name, &window));
        // The name is repeated four times so that even a short one is wider than the 60 pixels the
        // label may take, and the label has to cut it.
        auto* label = new ui::ElidingLabel(name + name + name + name, &window);
        label->setMaximumWidth(60);
        column->addWidget(label);
        // The label gets its final width only when the window is laid out, so the window is shown
        // and its events are handled before the tooltip is looked at.
        window.show();
        QApplication::processEvents();
        ASSERT_FALSE(label->toolTip().isEmpty()) << "the label is cut, so it has a tooltip";
        EXPECT_EQ(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Description), "Deselect " + name);
        // The whole text is expected here, not the cut one on screen, and without any markup the
        // tooltip uses for display.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Description), name + name + name + name);
        EXPECT_TRUE(checkAccessibleTree(&window, {name}));
    }
}

// ---- Scrolled out of view ------------------------------------------------------------------------

// A widget of Qt's class `Plain`, or with `qts` of its twin whose interface Qt makes.
template<class Plain, class Twin>
Plain* made(bool qts)
{
    // Twin must derive from Plain, so that both branches become a Plain pointer and the caller
    // sets up either one with the same code. The widget has no parent yet.
    return qts ? new Twin : new Plain;
}

// One of each kind of control, label and container, set up alike whichever class it has.
struct Kind {
    // Printed by SCOPED_TRACE, so that a failure in a loop over the kinds tells which one it was.
    const char* what;
    // Makes a new widget on each call. The caller owns it until a layout gives it a parent.
    std::function<QWidget*(bool qts)> make;
};

// Built once, and its order matters: ScrolledPage fills both its lists in this order and the tests
// look up kinds()[i] for widget i. The first entry must fit into the view at the top, and the last
// is the one scrolled to at the end. The widgets are made only when make is called, so the list
// itself needs no application.
const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all{
        {"default button with a mnemonic",
         [](bool qts) {
             auto* b = made<QPushButton, QtPushButton>(qts);
             b->setText("&Save");
             // Sets this button apart from the next one: it has a default state and a description
             // from its tooltip to report, besides the mnemonic both have.
             b->setDefault(true);
             b->setToolTip("Saves it");
             return b;
         }},
        {"button with a mnemonic",
         [](bool qts) {
             auto* b = made<QPushButton, QtPushButton>(qts);
             b->setText("&Open");
             return b;
         }},
        {"checkable push button",
         [](bool qts) {
             auto* b = made<QPushButton, QtPushButton>(qts);
             b->setText("Bold");
             b->setCheckable(true);
             b->setChecked(true);
             return b;
         }},
        {"check box",
         [](bool qts) {
             auto* b = made<QCheckBox, QtCheckBox>(qts);
             b->setText("Mixed");
             b->setTristate(true);
             // The third state is neither checked nor unchecked, so an interface that reports a
             // plain yes or no would read differently from Qt's.
             b->setCheckState(Qt::PartiallyChecked);
             return b;
         }},
        {"radio button",
         [](bool qts) {
             auto* b = made<QRadioButton, QtRadioButton>(qts);
             b->setText("One");
             return b;
         }},
        {"tool button",
         [](bool qts) {
             auto* b = made<QToolButton, QtToolButton>(qts);
             b->setText("More");
             b->setAutoRaise(true);
             // Differs from the button's text on purpose, so the reading shows whether the
             // accessible name wins over "More".
             b->setAccessibleName("Show more");
             return b;
         }},
        {"label",
         [](bool qts) {
             auto* l = made<QLabel, QtLabel>(qts);
             // The default text format detects the tags and treats this as rich text, unlike the
             // next label, where the tags are the text.
             l->setText("A <b>bold</b> line");
             return l;
         }},
        {"plain label",
         [](bool qts) {
             auto* l = made<QLabel, QtLabel>(qts);
             // Keeps the tags as literal characters. The same string is handed to
             // checkAccessibleTree in the test of the offscreen state, so the two belong together.
             l->setTextFormat(Qt::PlainText);
             l->setText("<b>as typed</b>");
             return l;
         }},
        {"selectable label with a picture's tooltip",
         [](bool qts) {
             auto* l = made<QLabel, QtLabel>(qts);
             l->setText("/usr/local/bin/tarnwick");
             l->setTextInteractionFlags(Qt::TextSelectableByMouse);
             l->setToolTip("Path");
             return l;
         }},
        {"picture",
         [](bool qts) {
             auto* l = made<QLabel, QtLabel>(qts);
             QPixmap red(16, 16);
             red.fill(Qt::red);
             l->setPixmap(red);
             return l;
         }},
        {"field",
         [](bool qts) {
             auto* f = made<QLineEdit, QtLineEdit>(qts);
             f->setText("Typed text");
             f->setAccessibleName("Export name");
             // Selects "Typed" and leaves the cursor at 5, so that selection and cursor in the
             // reading differ from those of an untouched field.
             f->setSelection(0, 5);
             return f;
         }},
        {"read-only password",
         [](bool qts) {
             auto* f = made<QLineEdit, QtLineEdit>(qts);
             f->setText("secret");
             f->setEchoMode(QLineEdit::Password);
             f->setReadOnly(true);
             f->setAccessibleName("Password");
             return f;
         }},
        {"text area over two lines",
         [](bool qts) {
             auto* e = made<QPlainTextEdit, QtPlainTextEdit>(qts);
             e->setPlainText("First line\nsecond line");
             e->setAccessibleName("Note");
             QTextCursor cursor = e->textCursor();
             // The selection runs from 6, the start of "line", to 17, the end of "second". The
             // line break at 10 counts as one position, so the second line starts at 11 and the
             // selection crosses the break.
             cursor.setPosition(6);
             cursor.setPosition(17, QTextCursor::KeepAnchor);
             e->setTextCursor(cursor);
             e->setMinimumHeight(60);
             return e;
         }},
        {"read-only text area",
         [](bool qts) {
             auto* e = made<QPlainTextEdit, QtPlainTextEdit>(qts);
             e->setPlainText("Read only");
             e->setReadOnly(true);
             e->setAccessibleName("Status");
             e->setMinimumHeight(60);
             return e;
         }},
        {"slider",
         [](bool qts) {
             auto* s = made<QSlider, QtSlider>(qts);
             s->setOrientation(Qt::Horizontal);
             // Range, value and step are all different numbers, so an interface that mixes them up
             // cannot give the same reading by chance.
             s->setRange(2, 20);
             s->setValue(7);
             s->setSingleStep(3);
             s->setAccessibleName("Timeout");
             return s;
         }},
        {"row",
         [](bool qts) {
             auto* w = made<QWidget, QtWidget>(qts);
             w->setAccessibleName("Row");
             // An empty widget has no size of its own, and the layout could give it no height at
             // all. With 20 pixels there is an area that can be in or out of view.
             w->setMinimumHeight(20);
             return w;
         }},
        {"frame",
         [](bool qts) {
             auto* f = made<QFrame, QtFrame>(qts);
             f->setMinimumHeight(20);
             return f;
         }},
    };
    return all;
}

// What assistive technology reads of `iface`, the offscreen state aside.
std::string reading(QAccessibleInterface* iface)
{
    // Works on a copy of the state. The offscreen bit is cleared because it is the one difference
    // allowed between a widget in a scroll area and its twin; each other bit takes part in the
    // comparison.
    QAccessible::State state = iface->state();
    state.offscreen = false;
    QString out = QStringLiteral("role=%1").arg(int(iface->role()));
    for (auto t : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Accelerator})
        out += QStringLiteral(" text%1='%2'").arg(int(t)).arg(iface->text(t));
    quint64 bits = 0;
    // The state is a struct of one-bit fields. Copying it whole into an integer lets any differing
    // flag show up without naming the flags one by one, and the assertion stops the build if the
    // sizes ever differ.
    static_assert(sizeof(state) == sizeof(bits));
    std::memcpy(&bits, &state, sizeof(bits));
    out += QStringLiteral(" state=%1").arg(bits, 0, 16);
    // An interface returns null for what it does not offer, so each part is added only when
    // present. A part missing on one side then makes the two strings differ.
    if (auto* actions = iface->actionInterface())
        out += " actions=" + actions->actionNames().join(',');
    if (auto* text = iface->textInterface()) {
        int start = 0, end = 0;
        text->selection(0, &start, &end);
        // start and end are used twice: the selection goes into the string first, and textAtOffset
        // overwrites them afterwards. This relies on chained calls being evaluated from left to
        // right, as C++17 guarantees. The calls also fill any place marker inside the text itself,
        // so a text in kinds() should hold no percent sign followed by a digit.
        out += QStringLiteral(" text='%1' count=%2 cursor=%3 selection=%4-%5 word='%6'")
                   .arg(text->text(0, text->characterCount()))
                   .arg(text->characterCount())
                   .arg(text->cursorPosition())
                   .arg(start)
                   .arg(end)
                   .arg(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end));
    }
    out += iface->editableTextInterface() ? " editable" : "";
    if (auto* image = iface->imageInterface())
        out += QStringLiteral(" image '%1' %2x%3")
                   .arg(image->imageDescription())
                   .arg(image->imageSize().width())
                   .arg(image->imageSize().height());
    if (auto* value = iface->valueInterface())
        out += QStringLiteral(" value=%1 [%2..%3] step %4")
                   .arg(value->currentValue().toString(), value->minimumValue().toString(),
                        value->maximumValue().toString(), value->minimumStepSize().toString());
    return out.toStdString();
}

// Each kind once in a scroll area, far apart, and (for comparison) once in a window of Qt's twins.
class ScrolledPage {
public:
    ScrolledPage()
    {
        // Comes before any widget of the page exists, because Qt keeps an interface once it has
        // made one for an object, and a later change would not reach it. It runs again for each
        // page built.
        ui::reportScrolledOutWidgets();
        window.resize(300, 200);
        auto* outer = new QVBoxLayout(&window);
        area = new QScrollArea(&window);
        ui::nameScrollArea(area, "Page");
        area->setWidgetResizable(true);
        // Has no parent until setWidget hands it to the area, which then owns it and the widgets
        // in its layout.
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        for (const auto& kind : kinds()) {
            scrolled.push_back(kind.make(false));
            column->addWidget(scrolled.back());
            // The gap is larger than the 200 pixels of the window, so two neighbours are never in
            // view together. It also follows the last widget, which leaves room to scroll even
            // that one to the top.
            column->addSpacing(400);
        }
        area->setWidget(content);
        outer->addWidget(area, 1);
        // No scroll area here, so the twins have nothing they could be scrolled out of.
        auto* qtColumn = new QVBoxLayout(&qtWindow);
        for (const auto& kind : kinds()) {
            qts.push_back(kind.make(true));
            qtColumn->addWidget(qts.back());
        }
        window.show();
        qtWindow.show();
        // Lets the layouts settle, since positions and the scroll bar's range are not final before
        // that.
        QApplication::processEvents();
    }
    void scrollTo(QWidget* w)
    {
        // The position is taken relative to the content and not the window, so it does not depend
        // on how far the page is scrolled already. The scroll bar limits the value to its range.
        area->verticalScrollBar()->setValue(w->mapTo(area->widget(), QPoint(0, 0)).y());
        QApplication::processEvents();
    }

    QWidget window, qtWindow;
    QScrollArea* area = nullptr;
    // Both lists only borrow: the widgets belong to the two windows and go with them. Index i is
    // the same kind in both.
    std::vector<QWidget*> scrolled, qts;
};

TEST(ScrolledOutOfView, ControlsLabelsAndRowsAreOffscreenOnlyWhileScrolledAway)
{
    application();
    ThemedApplication themed;
    ScrolledPage page;
    ASSERT_EQ(page.area->verticalScrollBar()->value(), 0);
    for (std::size_t i = 0; i < page.scrolled.size(); ++i) {
        SCOPED_TRACE(kinds()[i].what);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(page.scrolled[i]);
        // Stops the test here, as the next lines would follow a null pointer.
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->state().offscreen, i != 0) << "only the first is in view at the top";
        EXPECT_FALSE(iface->state().invisible) << "scrolled away is not hidden";
    }
    page.scrollTo(page.scrolled.back());
    for (std::size_t i = 0; i < page.scrolled.size(); ++i) {
        SCOPED_TRACE(kinds()[i].what);
        // Now only the last widget is in view, and the first, which was in view before, must have
        // changed to offscreen.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(page.scrolled[i])->state().offscreen, i + 1 != page.scrolled.size());
    }
    EXPECT_TRUE(checkAccessibleTree(&page.window, {"<b>as typed</b>"})) << "the check agrees";
    // Outside a scroll area nothing is offscreen.
    for (auto* w : page.qts)
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(w)->state().offscreen);
}

// Ours stand in for Qt's: each kind reads as Qt's own interface reads it, focused, in view.
TEST(ScrolledOutOfView, InterfacesReadAsQtsOwn)
{
    application();
    ThemedApplication themed;
    ScrolledPage page;
    for (std::size_t i = 0; i < page.scrolled.size(); ++i) {
        SCOPED_TRACE(kinds()[i].what);
        page.scrollTo(page.scrolled[i]);
        // Only one window is active at a time, and focus is reported within the active one. The
        // twin is therefore activated, focused and read first, and the page's widget after it.
        page.qts[i]->activateWindow();
        page.qts[i]->setFocus();
        QApplication::processEvents();
        QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(page.qts[i]);
        // A container of any class has ours, as Qt's generic one with the state: its role is Qt's.
        if (qobject_cast<QWidget*>(page.qts[i])->metaObject()->superClass() == &QWidget::staticMetaObject
            || qobject_cast<QWidget*>(page.qts[i])->metaObject()->superClass() == &QFrame::staticMetaObject) {
            // The metaobject's direct base tells the two containers from the other twins, which
            // works because each twin has a metaobject of its own. Just the role is compared for
            // them: a border for the frame, a client area for the row.
            const bool frame = qobject_cast<QFrame*>(page.qts[i]);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(page.scrolled[i])->role(),
                      frame ? QAccessible::Border : QAccessible::Client);
            continue;
        }
        // The dynamic type's name, even in mangled form, contains its namespace. Finding the app's
        // here would mean the twin has one of the app's interfaces, and comparing it would prove
        // nothing about Qt's.
        ASSERT_EQ(QString::fromUtf8(typeid(*qt).name()).indexOf("tarnwick"), -1) << typeid(*qt).name();
        // Kept as a string before the focus moves on; read later, the twin would no longer report
        // itself as focused.
        const std::string qts = reading(qt);
        page.scrolled[i]->activateWindow();
        page.scrolled[i]->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(reading(QAccessible::queryAccessibleInterface(page.scrolled[i])), qts);
    }
}

// The app's own interfaces (a switch, a drop-down) say it too.
TEST(ScrolledOutOfView, TheKitsOwnControlsSayItToo)
{
    application();
    ThemedApplication themed;
    QWidget window;
    window.resize(300, 150);
    auto* outer = new QVBoxLayout(&window);
    auto* area = new QScrollArea(&window);
    ui::nameScrollArea(area, "Page");
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* toggle = new settings::ToggleSwitch("Launch at login");
    auto* picker = settings::menuPicker("Theme");
    column->addWidget(toggle);
    // Far more than the window's 150 pixels, so the switch and the drop-down are never in view
    // together.
    column->addSpacing(600);
    column->addWidget(picker);
    area->setWidget(content);
    outer->addWidget(area);
    window.show();
    QApplication::processEvents();
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(toggle)->state().offscreen);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(picker)->state().offscreen);
    // Nothing follows the drop-down in the column, so the lowest scroll position brings it into
    // view and the two states must swap.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(toggle)->state().offscreen);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(picker)->state().offscreen);
    EXPECT_TRUE(checkAccessibleTree(&window));
}

} // namespace
} // namespace tarnwick::testing
