#include "app/ui/WindowKeys.h"

#include "platform/foundation/NoDestructor.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace tarnwick::ui {

namespace {

class CtrlWCloses final : public QObject {
protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !receiver->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_W || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier ||
            QApplication::activePopupWidget())
            return false;
        QWidget* window = static_cast<QWidget*>(receiver)->window();
        if (!window || !window->isVisible())
            return false;
        // A dialog is answered as its Cancel answers it; any other window closes as its title
        // bar's button closes it.
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else
            window->close();
        return true;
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
