/*
 * Hosts the consent view in a frameless window that stays on top, and turns closing and key
 * presses into answers. show() builds the window when there is none and puts a fresh view into it
 * each time; close() lets the window go, so the next show() starts with a new one. The window's
 * close button and Qt's close event both lead to windowShouldClose(), which refuses the request
 * before closing, whereas close() alone gives no answer.
 */
#include "app/provider/views/WyrloConsentWindowController.h"

#include "app/ui/FloatingWindowHints.h"
#include "app/provider/views/WyrloConsentView.h"
#include "platform/foundation/NoDestructor.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The window draws its own frame and title bar, so its title and close button show whether or
// not a window manager decorates windows (none does under the emulated Mac's X server). Its close
// button and the Escape and Return keys go to the controller and the view; dragging the title bar
// moves it.
class ConsentWindow final : public QWidget {
public:
    static constexpr int kTitleBarHeight = 28;

    explicit ConsentWindow(WyrloConsentWindowController& controller)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), controller_(controller)
    {
        auto* layout = new QVBoxLayout(this);
        // Leaves one pixel at the left, right and bottom for the frame drawn in paintEvent();
        // show() adds the same pixels to the window's size.
        layout->setContentsMargins(1, 0, 1, 1);
        layout->setSpacing(0);
        titleBar_ = new QWidget(this);
        titleBar_->setObjectName("ConsentTitleBar");
        titleBar_->setFixedHeight(kTitleBarHeight);
        auto* bar = new QHBoxLayout(titleBar_);
        bar->setContentsMargins(8, 0, 8, 0);
        auto* close = new QToolButton(titleBar_);
        close->setObjectName("ConsentCloseButton");
        close->setAccessibleName("Close");
        close->setToolTip("Close");
        close->setAutoRaise(true);
        // Without focus on this button, Space cannot press it by accident.
        close->setFocusPolicy(Qt::NoFocus);
        close->setText(QString::fromUtf8("✕"));
        close->setFixedSize(18, 18);
        QObject::connect(close, &QToolButton::clicked, this, [this] { controller_.windowShouldClose(); });
        auto* title = new QLabel(WyrloConsentWindowController::kTitle, titleBar_);
        title->setObjectName("ConsentTitle");
        title->setTextFormat(Qt::PlainText);
        title->setAccessibleName(WyrloConsentWindowController::kTitle);
        title->setAlignment(Qt::AlignCenter);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        bar->addWidget(close);
        bar->addWidget(title, 1);
        // Balances the close button so the title sits in the middle.
        bar->addSpacing(close->width());
        layout->addWidget(titleBar_);
    }

protected:
    // Qt's own closing is turned down, so the controller alone decides when the window goes and
    // the request is answered first.
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        controller_.windowShouldClose();
    }
    // Handles keys that the focused child did not take. Key_Enter is the one on the numeric
    // keypad.
    void keyPressEvent(QKeyEvent* event) override
    {
        auto* view = controller_.view();
        if (view && event->key() == Qt::Key_Escape) {
            view->dontAllow();
        } else if (view && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            view->answerDefault();
        } else {
            QWidget::keyPressEvent(event);
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QPalette& colors = palette();
        p.fillRect(rect(), colors.color(QPalette::Window));
        p.fillRect(QRect(0, 0, width(), kTitleBarHeight), colors.color(QPalette::Button));
        p.setPen(colors.color(QPalette::Mid));
        p.drawLine(0, kTitleBarHeight - 1, width(), kTitleBarHeight - 1);
        // A one-pixel outline reaches one pixel past the rectangle's width and height. In a window
        // 100 wide, a width of 99 puts the right edge on column 99, the last visible one.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Only a left press in the title bar starts a drag. The offset keeps the grabbed point
        // under the pointer: with the window at (100, 100) and a press at (150, 110) it is (50,
        // 10), so moving the pointer to (170, 130) puts the window at (120, 120).
        dragging_ = event->button() == Qt::LeftButton && event->position().y() < kTitleBarHeight;
        if (dragging_)
            dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        QWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (dragging_ && (event->buttons() & Qt::LeftButton))
            move(event->globalPosition().toPoint() - dragOffset_);
        QWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        dragging_ = false;
        QWidget::mouseReleaseEvent(event);
    }

private:
    WyrloConsentWindowController& controller_;
    QWidget* titleBar_ = nullptr;
    QPoint dragOffset_;
    bool dragging_ = false;
};

} // namespace

WyrloConsentWindowController& WyrloConsentWindowController::shared()
{
    // Not destroyed at exit, so the destructor's close() does not reach for widgets after the
    // application object is gone.
    static platform::NoDestructor<WyrloConsentWindowController> controller;
    return *controller;
}

WyrloConsentWindowController::WyrloConsentWindowController(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

WyrloConsentWindowController::~WyrloConsentWindowController() { close(); }

// Depends on window_ because close() clears that at once, while the old view lives on until the
// deferred deletion. Callers therefore get null as soon as the window is closed.
WyrloConsentView* WyrloConsentWindowController::view() const
{
    return window_ ? static_cast<WyrloConsentView*>(view_.data()) : nullptr;
}

void WyrloConsentWindowController::show(const std::shared_ptr<WyrloIntegrationService>& service)
{
    service_ = service;
    if (!window_) {
        auto* window = new ConsentWindow(*this);
        window->setWindowTitle(kTitle);
        window->setAccessibleName(kTitle);
        // For the view's fixed 460 by 430 this has to come to 462 by 459: a pixel on each side,
        // the 28 of the title bar and a pixel at the bottom.
        const QSize size(kWidth + 2, kHeight + ConsentWindow::kTitleBarHeight + 1);
        window->setFixedSize(size);
        if (auto* screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
        window_ = window;
    }
    // The old view is deleted right away, which also takes it out of the layout, so two views
    // never share the window. On a new window this is null and does nothing.
    delete view();
    auto* content = new WyrloConsentView(service, clock_, window_);
    window_->layout()->addWidget(content);
    view_ = content;
    // Noted before show(), so the desktop hints are applied only when the window really appears
    // and not again when just its content changes.
    const bool wasShown = window_->isVisible();
    window_->show();
    if (!wasShown)
        keepAboveOnEveryDesktop(window_);
    window_->raise();
    window_->activateWindow();
}

void WyrloConsentWindowController::close()
{
    if (!window_)
        return;
    // window_ is cleared first, so a call that comes in while the window is hiding finds nothing
    // left to close. Deletion is deferred because this can run inside the window's own click or
    // close handler; the view goes with the window as its child.
    QWidget* window = window_;
    window_ = nullptr;
    window->hide();
    window->deleteLater();
}

// If the service is already gone there is nobody to answer, but the window still closes. Should
// the answer itself have closed it, close() returns at once.
void WyrloConsentWindowController::windowShouldClose()
{
    if (auto service = service_.lock())
        service->answerConsent(false);
    close();
}

} // namespace tarnwick
