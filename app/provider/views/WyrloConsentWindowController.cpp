#include "app/provider/views/WyrloConsentWindowController.h"

#include "app/provider/views/WyrloConsentView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The window: its close button and the Escape and Return keys go to the controller and the view.
class ConsentWindow final : public QWidget {
public:
    explicit ConsentWindow(WyrloConsentWindowController& controller)
        : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                               Qt::CustomizeWindowHint),
          controller_(controller)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        controller_.windowShouldClose();
    }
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

private:
    WyrloConsentWindowController& controller_;
};

} // namespace

WyrloConsentWindowController& WyrloConsentWindowController::shared()
{
    static auto* controller = new WyrloConsentWindowController();
    return *controller;
}

WyrloConsentWindowController::WyrloConsentWindowController(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

WyrloConsentWindowController::~WyrloConsentWindowController() { close(); }

WyrloConsentView* WyrloConsentWindowController::view() const
{
    return window_ ? window_->findChild<WyrloConsentView*>() : nullptr;
}

void WyrloConsentWindowController::show(const std::shared_ptr<WyrloIntegrationService>& service)
{
    service_ = service;
    if (!window_) {
        auto* window = new ConsentWindow(*this);
        window->setWindowTitle(kTitle);
        window->setAccessibleName(kTitle);
        window->setFixedSize(kWidth, kHeight);
        if (auto* screen = QGuiApplication::primaryScreen())
            window->move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
        window_ = window;
    }
    delete view();
    auto* content = new WyrloConsentView(service, clock_, window_);
    window_->layout()->addWidget(content);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void WyrloConsentWindowController::close()
{
    if (!window_)
        return;
    QWidget* window = window_;
    window_ = nullptr;
    window->hide();
    window->deleteLater();
}

void WyrloConsentWindowController::windowShouldClose()
{
    if (auto service = service_.lock())
        service->answerConsent(false);
    close();
}

} // namespace tarnwick
