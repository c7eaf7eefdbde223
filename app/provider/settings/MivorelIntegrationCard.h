#pragma once
// Mivorel's card on the Wyrlo Integrations page: one row that tells how Mivorel stands and opens
// a window-modal details sheet, where the user picks Mivorel's permissions and connects, saves
// changed permissions, cancels a pending connection or reloads saved access. Every action is a
// call on the preset provider service; the card keeps only its three view flags and follows the
// service's published state. It looks for Mivorel again when first shown, on every application
// launch or termination, whenever Tarnwick becomes active, and when a copy is added to or removed
// from the application folders.
#include "app/provider/ProviderSettingsChoices.h"
#include "app/provider/settings/ProviderViewsEnvironment.h"
#include "platform/notify/NotificationCenter.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>

#include <vector>

class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QProgressBar;

namespace tarnwick::provider {

class MivorelDetailsSheet;

class MivorelIntegrationCard final : public QPushButton {
public:
    explicit MivorelIntegrationCard(const ProviderViewsEnvironment& environment = {}, QWidget* parent = nullptr);
    ~MivorelIntegrationCard() override;

    void openDetails();
    void closeDetails();
    void connect();
    void cancelConnection();
    void refreshAvailability();

    bool showsDetails() const { return sheet_ != nullptr; }
    MivorelDetailsSheet* sheet() const { return sheet_; }
    DetailToggles toggles() const { return toggles_; }
    void setToggles(DetailToggles toggles);
    QString statusText() const;
    const std::shared_ptr<WyrloIntegrationService>& service() const { return env_.service; }
    void openWebsite();

    // The row is as large as its contents, not its (empty) button text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class MivorelDetailsSheet;
    void refresh();
    void watchApplicationFolders();

    ProviderViewsEnvironment env_;
    DetailToggles toggles_;
    bool shownOnce_ = false;
    QLabel* status_ = nullptr;
    QPointer<MivorelDetailsSheet> sheet_;
    QFileSystemWatcher* folders_ = nullptr;
    bool folderRecheckQueued_ = false;
    std::vector<platform::ObserverToken> observers_;
};

// The details sheet; every part stays in place and is shown, hidden or enabled from the state.
class MivorelDetailsSheet final : public QDialog {
public:
    explicit MivorelDetailsSheet(MivorelIntegrationCard* card);

    void refresh();
    MivorelActionRow actionRow() const { return row_; }

    QLabel* statusLabel() const { return status_; }
    QLabel* serviceStatusLabel() const { return serviceStatus_; }
    QLabel* progressText() const { return progressText_; }
    QCheckBox* applyToggle() const { return apply_; }
    QCheckBox* observeToggle() const { return observe_; }

private:
    MivorelIntegrationCard* card_;
    MivorelActionRow row_;
    QLabel* status_ = nullptr;
    QCheckBox* apply_ = nullptr;
    QCheckBox* observe_ = nullptr;
    QWidget* progressLine_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* serviceStatus_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* reload_ = nullptr;
    QPushButton* getLink_ = nullptr;
    QPushButton* updateLink_ = nullptr;
    QLabel* accessSaved_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* connect_ = nullptr;
};

} // namespace tarnwick::provider
