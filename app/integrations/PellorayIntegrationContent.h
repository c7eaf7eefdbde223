#pragma once
// The older Pelloray bridge's section of the Integrations page: a brand header over one of four
// displays (Pelloray required, the bridge panel, connection failed, connect prompt) chosen by
// choosePellorayDisplay from the installation check, the two bridge settings and the bridge's
// state. Redrawn after every change of those.
#include "app/integrations/IntegrationChoices.h"
#include "app/integrations/IntegrationsEnvironment.h"
#include "platform/notify/NotificationCenter.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace tarnwick {
class AppSettings;
}

namespace tarnwick::integrations {

inline constexpr std::chrono::milliseconds kConnectStepDelay{500};
inline constexpr std::chrono::milliseconds kLaunchRecheckDelay{1000};

class PellorayBrandHeader final : public QFrame {
public:
    explicit PellorayBrandHeader(QWidget* parent = nullptr);
};

class PellorayIntegrationContent final : public QWidget {
public:
    PellorayIntegrationContent(AppSettings* settings, const IntegrationsEnvironment& environment,
                               QWidget* parent = nullptr);

    PellorayDisplay display() const { return shown_; }
    bool showIntegrationUI() const { return state_->showIntegrationUI; }
    bool isCheckingInstallation() const { return state_->isCheckingInstallation; }
    bool isPellorayInstalled() const { return state_->isPellorayInstalled; }

    // The routines behind the buttons.
    void recheckInstallation();
    void refreshConnection();
    void connectToPelloray();
    void launchPelloray();
    void useThisBridge();
    void openPellorayWebsite();
    void openIntegrationGuide();
    void cancel();

    // Chooses the display again and rebuilds it.
    void render();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The section's own state, shared with its delayed steps, which run even after the section
    // is gone (they then change only this state).
    struct State {
        bool showIntegrationUI = false;
        bool isCheckingInstallation = false;
        bool isPellorayInstalled = false;
        QPointer<PellorayIntegrationContent> view;
    };
    // What the shown panel was drawn from: the same again draws nothing, so a button under the
    // pointer (or pressed by a screen reader) is not replaced each time Pelloray publishes.
    struct Drawn {
        PellorayDisplay display;
        bool integrate;
        bool wyrlo;
        TarnwickIntegration::ConnectionStatus status;
        std::size_t docks;
        bool checking;
        friend bool operator==(const Drawn&, const Drawn&) = default;
    };
    static void recheck(State& state, TarnwickIntegration& integration, const std::function<bool()>& installed);
    void scheduleRender();

    QWidget* buildIntegrationPanel();
    QWidget* buildConnectionFailedPanel();
    QWidget* buildConnectPromptCard();
    QWidget* buildPellorayRequiredCard();

    AppSettings* settings_;
    IntegrationsEnvironment env_;
    std::shared_ptr<State> state_;
    PellorayDisplay shown_ = PellorayDisplay::connectPromptCard;
    QVBoxLayout* column_;
    QWidget* current_ = nullptr;
    std::optional<Drawn> drawn_;
    bool renderQueued_ = false;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace tarnwick::integrations
