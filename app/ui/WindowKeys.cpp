#include "app/ui/WindowKeys.h"

#include "platform/foundation/NoDestructor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tarnwick::ui {

namespace {

// The button that Escape presses in `window` by its shortcut (a panel's "Close"), if it shows one.
QAbstractButton* escapeButtonOf(QWidget* window)
{
    const QKeySequence escape(Qt::Key_Escape);
    for (auto* button : window->findChildren<QAbstractButton*>())
        if (button->shortcut() == escape && button->isVisible() && button->isEnabled() && button->window() == window)
            return button;
    return nullptr;
}

// A control that can hold the keyboard and says what it is.
bool takesKeyboard(const QWidget* w, const QWidget* window)
{
    if (!w || w->window() != window || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
        return false;
    auto* button = qobject_cast<const QAbstractButton*>(w);
    return !w->accessibleName().isEmpty() || (button && !button->text().isEmpty());
}

// The window that was active when a window took the keyboard, and its control that had it.
class Opener final : public QObject {
public:
    Opener(QWidget* window, QWidget* opener) : QObject(window), window_(opener), focus_(opener->focusWidget()) {}

    // Gives the keyboard back once the closing window is gone, unless another window took it.
    void giveBack(QWidget* closed) const
    {
        QPointer<QWidget> window = window_;
        QPointer<QWidget> focus = focus_;
        QPointer<QWidget> gone = closed;
        QTimer::singleShot(0, window, [window, focus, gone] {
            QWidget* active = QApplication::activeWindow();
            if (!window || !window->isVisible() || (gone && gone->isVisible()) ||
                (active && active != gone && active->isVisible()))
                return;
            window->raise();
            window->activateWindow();
            QWidget* control = focus;
            if (!takesKeyboard(control, window)) {
                // The control that had it went away: the window's first named control.
                control = nullptr;
                for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
                    if (takesKeyboard(w, window)) {
                        control = w;
                        break;
                    }
            }
            if (control)
                control->setFocus(Qt::ActiveWindowFocusReason);
        });
    }

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> focus_;
};

bool takesTheKeyboardWhenShown(const QWidget* window)
{
    const Qt::WindowType type = window->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop &&
           !window->testAttribute(Qt::WA_ShowWithoutActivating) &&
           !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

class CtrlWCloses final : public QObject {
protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!receiver->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(receiver);
        if (widget->isWindow() && !event->spontaneous() &&
            (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            followOpener(widget, event->type() == QEvent::Show);
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_W || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier ||
            QApplication::activePopupWidget())
            return false;
        QWidget* window = static_cast<QWidget*>(receiver)->window();
        if (!window || !window->isVisible())
            return false;
        closeByKeyboard(window);
        return true;
    }

private:
    // A window that takes the keyboard remembers the window it took it from; when it closes
    // while it has it, the keyboard goes back there, as a window manager would hand it on (and
    // without one nothing would: X gives it to the root window).
    static void followOpener(QWidget* window, bool shown)
    {
        if (!takesTheKeyboardWhenShown(window))
            return;
        Opener* opener = nullptr;
        for (QObject* child : window->children())
            if (auto* found = dynamic_cast<Opener*>(child))
                opener = found;
        if (shown) {
            QWidget* active = QApplication::activeWindow();
            if (!active || active == window || !active->isVisible())
                return;
            delete opener;
            new Opener(window, active);
        } else if (opener && (QApplication::activeWindow() == window || !QApplication::activeWindow())) {
            opener->giveBack(window);
        }
    }

    // Ctrl+W answers a window as its escape answers it, so its owner hears the answer it listens
    // for: a button that Escape presses is pressed, a dialog gets the Escape key (a message box
    // presses its escape button, whose click its owner waits on; QDialog::reject() would end the
    // box without it), and any other window closes as its title bar's button closes it.
    static void closeByKeyboard(QWidget* window)
    {
        if (QAbstractButton* escape = escapeButtonOf(window)) {
            escape->click();
            return;
        }
        if (qobject_cast<QDialog*>(window)) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &press);
            return;
        }
        window->close();
    }
};

} // namespace

void closeWindowsWithCtrlW()
{
    // Never destroyed: the filter dies with the application that owns it, not at exit.
    static platform::NoDestructor<QPointer<CtrlWCloses>> installed;
    if (*installed || !qApp)
        return;
    *installed = new CtrlWCloses;
    (*installed)->setParent(qApp);
    qApp->installEventFilter(*installed);
}

} // namespace tarnwick::ui
