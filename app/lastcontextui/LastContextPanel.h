#pragma once
// The floating panel of the Last Context popup: a frameless, translucent tool window of 440 by
// 420 that stays on top and on every desktop, holding one LastContextPopupView. The key-taking
// variant (prompt, editor) is raised and activated; the non-activating one (incoming display)
// never takes the focus. Dragging the card moves it. It slides in 24 px from the right with a
// fade and fades out, both at once under reduced motion.
#include "app/lastcontext/LastContextPresenter.h"
#include "app/lastcontextui/LastContextPopupView.h"

#include <QPointer>
#include <QWidget>

class QAbstractAnimation;

namespace tarnwick {

class LastContextPanel final : public QWidget {
public:
    static constexpr int kWidth = 440;
    static constexpr int kHeight = 420;
    static constexpr int kSlide = 24;

    LastContextPanel(bool allowsKey, LastContextViewModel& viewModel, LastContextCallbacks callbacks,
                     LastContextSymbolLookup symbols);

    bool allowsKey() const { return allowsKey_; }
    LastContextPopupView* view() const { return view_; }

    void moveToPointerScreen();
    void present(bool activate, bool reduceMotion);
    void dismiss(bool reduceMotion, std::function<void()> done);

protected:
    // Closed from outside (Ctrl+W, a window manager's close box): the popup closes as its Close
    // button closes it, through its manager, which then hides the panel.
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void bringToFront(bool activate);
    void stopAnimation();

    bool allowsKey_;
    LastContextPopupView* view_;
    QPointer<QAbstractAnimation> animation_;
    QPoint dragOffset_;
    bool dragging_ = false;
};

// Qt's side of LastContextWindowManager: LastContextPanels and QTimers.
class QtLastContextPresenter final : public LastContextPresenter {
public:
    explicit QtLastContextPresenter(LastContextSymbolLookup symbols) : symbols_(std::move(symbols)) {}
    std::unique_ptr<LastContextPanelHost> makePanel(bool allowsKey, LastContextViewModel& viewModel,
                                                    LastContextCallbacks callbacks) override;
    std::unique_ptr<RepeatingTimer> startRepeatingTimer(std::chrono::milliseconds interval,
                                                        std::function<void()> tick) override;

private:
    LastContextSymbolLookup symbols_;
};

// The panel behind the host interface: the panel of a host that the manager has dropped.
LastContextPanel* lastContextPanelOf(LastContextPanelHost* host);

} // namespace tarnwick
