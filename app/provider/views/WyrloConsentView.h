#pragma once
// The consent window's content: which application asks, who signed it and what it will be able
// to do with the presets, with "Don't Allow" and "Allow". It follows the service's published
// consent request live. "Allow" (and Return) stays disabled until the request has been shown for
// one second in a visible window, so a click or key press meant for another window cannot grant
// access; every new request and every showing arms it again. An application of another team that
// carries the identifier of one Tarnwick knows (Mivorel, Pelloray) is called out in the main text,
// its identity is shown open, and "Don't Allow" is the default button (Return refuses).
#include "app/provider/WyrloIntegrationService.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/NotificationCenter.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarnwick {

class WyrloConsentView final : public QWidget {
public:
    static constexpr double kArmingSeconds = 1.0;

    explicit WyrloConsentView(std::shared_ptr<WyrloIntegrationService> service,
                              std::shared_ptr<platform::Clock> clock = nullptr, QWidget* parent = nullptr);
    ~WyrloConsentView() override;

    // The two answers (Escape comes here too); Allow does nothing while disabled.
    void dontAllow();
    void allow();
    bool allowEnabled() const;
    // Return: the default button's answer.
    void answerDefault();

    // The warning about an application that presents itself as another, empty when none.
    QString warningText() const;
    bool identityShown() const;

    // The permission lines as shown, in order.
    QStringList permissionLines() const;
    QString requestText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The identity lines are smaller than the rest: their secondary colour deepened to read at that size.
    void tintIdentityLines();
    void refresh();
    void arm();

    std::weak_ptr<WyrloIntegrationService> service_;
    std::shared_ptr<platform::Clock> clock_;
    platform::ObserverToken observer_;
    std::optional<platform::Uuid> shownRequest_;
    std::shared_ptr<int> armToken_ = std::make_shared<int>(0);
    platform::DelayedWork armTimer_;
    bool armed_ = false;

    QLabel* waiting_ = nullptr;
    QWidget* requestBox_ = nullptr;
    QLabel* requestLabel_ = nullptr;
    QLabel* warning_ = nullptr;
    QToolButton* identityToggle_ = nullptr;
    QWidget* identityBox_ = nullptr;
    QLabel* bundleLabel_ = nullptr;
    QLabel* teamLabel_ = nullptr;
    QVBoxLayout* permissions_ = nullptr;
    QPushButton* dontAllow_ = nullptr;
    QPushButton* allow_ = nullptr;
};

} // namespace tarnwick
