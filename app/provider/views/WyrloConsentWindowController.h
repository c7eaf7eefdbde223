#pragma once
// The one consent window of the process: a small top-level window "Allow Access to Tarnwick",
// with its own frame and title bar, that stays above other windows and on every desktop until the
// connection approval closes it. Showing it again while it is up keeps the same window and puts
// fresh content in; closing it with the title bar's button counts as "Don't Allow" and only
// hides it.
#include "app/provider/WyrloIntegrationService.h"
#include "platform/dispatch/Clock.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tarnwick {

class WyrloConsentView;

class WyrloConsentWindowController final : public WyrloIntegrationService::ConsentPresenter {
public:
    // The content's size; the window adds its title bar and frame.
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 430;
    static constexpr const char* kTitle = "Allow Access to Tarnwick";

    static WyrloConsentWindowController& shared();
    explicit WyrloConsentWindowController(std::shared_ptr<platform::Clock> clock = nullptr);
    ~WyrloConsentWindowController() override;

    void show(const std::shared_ptr<WyrloIntegrationService>& service) override;
    void close() override;
    // The title bar's close button: answers "no" when the service still exists, then hides.
    void windowShouldClose();

    QWidget* window() const { return window_; }
    WyrloConsentView* view() const;

private:
    std::shared_ptr<platform::Clock> clock_;
    std::weak_ptr<WyrloIntegrationService> service_;
    QPointer<QWidget> window_;
    // The window's current content (the view has no meta-object of its own to be found by).
    QPointer<QWidget> view_;
};

} // namespace tarnwick
