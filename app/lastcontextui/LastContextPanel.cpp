/*
 * Puts the popup on screen with Qt: it builds the window, sizes and places it, slides and fades
 * it, and drives it through the toolkit-neutral host and timer interfaces. QtLastContextPresenter
 * hands out a QtPanelHost, whose calls are forwarded to a LastContextPanel for as long as that
 * widget exists. Showing and hiding share animation_, and each stops the running animation before
 * starting its own. moveToPointerScreen has to come before present, because present takes the
 * current position as the slide's end point. User closes and button clicks leave through the
 * callbacks given to the view.
 */
#include "app/lastcontextui/LastContextPanel.h"

#include "app/lastcontext/LastContextPlacement.h"
#include "app/ui/FloatingWindowHints.h"
#include "platform/processinfo/ProcessInfo.h"

#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

LastContextPanel::LastContextPanel(bool allowsKey, LastContextViewModel& viewModel, LastContextCallbacks callbacks,
                                   LastContextSymbolLookup symbols)
    : QWidget(nullptr), allowsKey_(allowsKey)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (!allowsKey) {
        // One flag refuses focus while the panel is up, the attribute below keeps show() from
        // activating it; the display variant needs both to leave the user's typing alone.
        flags |= Qt::WindowDoesNotAcceptFocus;
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle("Last Context");
    setAccessibleName("Last Context");
    setFixedWidth(kWidth);
    resize(kWidth, kHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new LastContextPopupView(viewModel, std::move(callbacks), std::move(symbols), this);
    layout->addWidget(view_);
    if (!platform::isMacOS26OrLater()) {
        auto* shadow = new QGraphicsDropShadowEffect(view_);
        // Alpha 77 of 255 is about 30 % black.
        shadow->setColor(QColor(0, 0, 0, 77));
        shadow->setBlurRadius(20);
        shadow->setOffset(0, 12);
        view_->setGraphicsEffect(shadow);
    }
}

// Sizes the panel to its content and places it on the screen chosen from the pointer's position.
// If no screen can be chosen, size and position stay as they were.
void LastContextPanel::moveToPointerScreen()
{
    const auto screens = QGuiApplication::screens();
    // Full geometry is used to find the screen, since the pointer may be over a menu bar or dock;
    // the placement below uses the available area, which leaves those out.
    std::vector<PanelRect> frames;
    std::optional<std::size_t> primary;
    for (std::size_t i = 0; i < static_cast<std::size_t>(screens.size()); ++i) {
        const QRect g = screens[static_cast<int>(i)]->geometry();
        frames.push_back({g.x(), g.y(), g.width(), g.height()});
        if (screens[static_cast<int>(i)] == QGuiApplication::primaryScreen())
            primary = i;
    }
    const QPoint pointer = QCursor::pos();
    auto chosen = chooseLastContextScreen(frames, {pointer.x(), pointer.y()}, primary);
    if (!chosen)
        return;
    const QRect visible = screens[static_cast<int>(*chosen)]->availableGeometry();
    // A long note makes the card taller than the panel's usual height.
    const int height = std::max(kHeight, layout()->heightForWidth(kWidth) > 0 ? layout()->heightForWidth(kWidth)
                                                                               : sizeHint().height());
    // Resized before the origin is computed, which depends on the final height. A layout height of
    // 510 gives 510, one of 300 gives the usual 420.
    resize(kWidth, height);
    const auto origin = lastContextPanelOrigin({visible.x(), visible.y(), visible.width(), visible.height()}, width(),
                                               height);
    move(origin.x, origin.y);
}

void LastContextPanel::stopAnimation()
{
    if (animation_) {
        animation_->stop();
        animation_->deleteLater();
    }
}

void LastContextPanel::bringToFront(bool activate)
{
    // The desktop hint is applied only when going from hidden to shown; a visible panel is just
    // raised.
    if (!isVisible()) {
        show();
        keepAboveOnEveryDesktop(this);
    }
    raise();
    if (activate && allowsKey_)
        activateWindow();
}

void LastContextPanel::present(bool activate, bool reduceMotion)
{
    // Already fully shown and at rest: raise it without replaying the entrance. During a fade-out
    // animation_ is still set, so the code goes on and brings the panel back in.
    if (isVisible() && windowOpacity() > 0.99 && !animation_) {
        bringToFront(activate);
        return;
    }
    stopAnimation();
    const QPoint target = pos();
    if (reduceMotion) {
        setWindowOpacity(1.0);
        bringToFront(activate);
        return;
    }
    // Shifted and made transparent before show(), so the panel doesn't flash at its final place
    // before the first animation step.
    move(target + QPoint(kSlide, 0));
    setWindowOpacity(0.0);
    bringToFront(activate);
    auto* group = new QParallelAnimationGroup(this);
    auto* slide = new QPropertyAnimation(this, "pos", group);
    slide->setDuration(240);
    slide->setStartValue(target + QPoint(kSlide, 0));
    slide->setEndValue(target);
    slide->setEasingCurve(QEasingCurve::OutQuad);
    auto* fade = new QPropertyAnimation(this, "windowOpacity", group);
    fade->setDuration(240);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutQuad);
    group->addAnimation(slide);
    group->addAnimation(fade);
    animation_ = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

// `done` runs before this returns under reduced motion or when the panel is hidden, otherwise
// after the 200 ms fade, so callers must cope with both.
void LastContextPanel::dismiss(bool reduceMotion, std::function<void()> done)
{
    stopAnimation();
    if (reduceMotion || !isVisible()) {
        hide();
        setWindowOpacity(1.0);
        if (done)
            done();
        return;
    }
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(200);
    // Starting from the current opacity avoids a jump: an entrance cut off at 0.6 fades from 0.6
    // to 0.
    fade->setStartValue(windowOpacity());
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::InQuad);
    animation_ = fade;
    QPointer<LastContextPanel> self(this);
    // finished is emitted only when the fade reaches its end. If present() stops it earlier, the
    // panel stays visible and this `done` is not called.
    connect(fade, &QPropertyAnimation::finished, this, [self, done = std::move(done)] {
        if (self) {
            self->hide();
            self->setWindowOpacity(1.0);
        }
        // Last: it may replace (and so delete later) this panel.
        if (done)
            done();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void LastContextPanel::closeEvent(QCloseEvent* event)
{
    // The manager hides the panel itself (never closes it): a close is the user's.
    event->ignore();
    // The event is ignored so that Qt doesn't hide the window at once, which leaves the manager's
    // own fade-out something to fade.
    view_->closeButton()->click();
}

void LastContextPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // Keeps the grabbed point under the pointer: a press at (500, 300) on a panel at (400,
        // 250) stores (100, 50), and moving to (520, 310) puts the panel at (420, 260).
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void LastContextPanel::mouseMoveEvent(QMouseEvent* event)
{
    // The button state is checked on every move because no release handler clears dragging_.
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - dragOffset_);
    else
        dragging_ = false;
    QWidget::mouseMoveEvent(event);
}

namespace {

// Links a host owned by unique_ptr to a widget that Qt deletes later. The QPointer turns null once
// the widget is gone, and each call checks it.
class QtPanelHost final : public LastContextPanelHost {
public:
    QtPanelHost(bool allowsKey, LastContextViewModel& viewModel, LastContextCallbacks callbacks,
                LastContextSymbolLookup symbols)
        : panel_(new LastContextPanel(allowsKey, viewModel, std::move(callbacks), std::move(symbols)))
    {
    }
    ~QtPanelHost() override
    {
        if (panel_) {
            // Hidden right away, so the old panel isn't seen while its deletion waits for the
            // event loop.
            panel_->hide();
            // Deleted later: this may run inside one of the panel's own signals.
            panel_->deleteLater();
        }
    }
    bool allowsKey() const override { return panel_ && panel_->allowsKey(); }
    bool isShown() const override { return panel_ && panel_->isVisible(); }
    void moveToPointerScreen() override
    {
        if (panel_)
            panel_->moveToPointerScreen();
    }
    void show(bool activate, bool reduceMotion) override
    {
        if (panel_)
            panel_->present(activate, reduceMotion);
    }
    void hide(bool reduceMotion, std::function<void()> done) override
    {
        // With the panel gone there is nothing to fade, but `done` still runs so that the caller's
        // next step isn't lost.
        if (panel_)
            panel_->dismiss(reduceMotion, std::move(done));
        else if (done)
            done();
    }
    LastContextPanel* panel() const { return panel_; }

private:
    QPointer<LastContextPanel> panel_;
};

// Ticks from construction until destruction, the first time after one full interval.
class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick) : timer_(new QTimer)
    {
        timer_->setInterval(interval);
        QObject::connect(timer_, &QTimer::timeout, timer_, [tick = std::move(tick)] { tick(); });
        timer_->start();
    }
    ~QtRepeatingTimer() override
    {
        timer_->stop();
        // A tick may destroy this object, so the QTimer, which holds the running lambda, has to
        // outlive the call.
        timer_->deleteLater();
    }

private:
    QTimer* timer_;
};

} // namespace

std::unique_ptr<LastContextPanelHost> QtLastContextPresenter::makePanel(bool allowsKey, LastContextViewModel& viewModel,
                                                                        LastContextCallbacks callbacks)
{
    // symbols_ is copied, not moved, because later panels need it too.
    return std::make_unique<QtPanelHost>(allowsKey, viewModel, std::move(callbacks), symbols_);
}

std::unique_ptr<RepeatingTimer> QtLastContextPresenter::startRepeatingTimer(std::chrono::milliseconds interval,
                                                                            std::function<void()> tick)
{
    return std::make_unique<QtRepeatingTimer>(interval, std::move(tick));
}

LastContextPanel* lastContextPanelOf(LastContextPanelHost* host)
{
    // Gives null for a null host, for another host implementation and for a host whose panel has
    // been deleted.
    auto* qt = dynamic_cast<QtPanelHost*>(host);
    return qt ? qt->panel() : nullptr;
}

} // namespace tarnwick
