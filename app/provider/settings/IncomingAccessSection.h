#pragma once
// "Apps with access" on the Wyrlo Integrations page: the applications that hold a grant to the
// presets, each with its permissions and a way to remove its access after a confirmation; a
// repair panel in their place while the saved access has failed, and a waiting panel while the
// consent window waits for the user. The section only chooses what to show (chooseAccessDisplay)
// and redraws after every change of the service; every change goes through the service.
#include "app/provider/ProviderSettingsChoices.h"
#include "app/provider/settings/ProviderViewsEnvironment.h"
#include "platform/notify/NotificationCenter.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include <QMessageBox>
class QVBoxLayout;

namespace tarnwick::settings {
class SettingsSection;
}

namespace tarnwick::provider {

class IncomingAccessSection final : public QWidget {
public:
    explicit IncomingAccessSection(const ProviderViewsEnvironment& environment = {}, QWidget* parent = nullptr);
    ~IncomingAccessSection() override;

    AccessDisplay display() const { return shown_; }
    // Chooses the display again and rebuilds it (also done a turn after every service change).
    void render();

    // The routines behind the buttons.
    void inspect(const wyrlo::IntegrationStatus& grant);
    void askToRemove(const wyrlo::IntegrationStatus& grant);
    void confirmRemove();
    void cancelRemove();

    QDialog* permissionsSheet() const { return sheet_; }
    QMessageBox* removeConfirmation() const { return confirmation_; }
    const std::optional<wyrlo::IntegrationStatus>& inspecting() const { return inspecting_; }
    const std::optional<wyrlo::IntegrationStatus>& removing() const { return removing_; }
    settings::SettingsSection* section() const { return section_; }

private:
    void scheduleRender();
    QWidget* buildSavedAccessPanel(const ProviderViewState& state);
    QWidget* buildWaitingPanel();
    QWidget* buildRows(const ProviderViewState& state);
    QWidget* buildEmptyState();
    QWidget* buildRow(const wyrlo::IntegrationStatus& grant, std::size_t index, bool buttonsEnabled);
    void closeSheet();

    ProviderViewsEnvironment env_;
    settings::SettingsSection* section_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* current_ = nullptr;
    AccessDisplay shown_ = AccessDisplay::emptyState;
    bool renderQueued_ = false;
    std::optional<wyrlo::IntegrationStatus> inspecting_;
    std::optional<wyrlo::IntegrationStatus> removing_;
    QPointer<QDialog> sheet_;
    QPointer<QMessageBox> confirmation_;
    platform::ObserverToken observer_;
};

} // namespace tarnwick::provider
