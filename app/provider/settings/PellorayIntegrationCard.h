#pragma once
// The card of one Pelloray copy on the Wyrlo Integrations page: a header row that tells how the
// copy stands and opens a window-modal details sheet, where the user picks the permissions Tarnwick
// asks for and connects, reconnects, updates the access, disconnects, forgets the connection,
// reloads saved access, cancels an attempt or is sent to get or update Pelloray. Every action is a
// call on the Pelloray service; the card keeps only its view state and redraws from the service,
// the settings and the core framework's dock list.
#include "app/provider/pelloraycard/PellorayCardModel.h"
#include "platform/foundation/Url.h"
#include "platform/notify/NotificationCenter.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;

namespace tarnwick {
class PellorayWyrloService;
class TarnwickIntegration;
class AppSettings;
namespace platform {
class MainQueue;
}
} // namespace tarnwick

namespace tarnwick::provider {

// What a Pelloray card reaches outside itself; an absent member means the process's own.
struct PellorayCardEnvironment {
    std::shared_ptr<PellorayWyrloService> service;
    std::shared_ptr<TarnwickIntegration> integration;
    AppSettings* settings = nullptr;
    platform::NotificationCenter* workspaceCenter = nullptr;
    std::function<void(const platform::Url&)> openURL;
    platform::MainQueue* queue = nullptr;

    PellorayCardEnvironment resolved() const;
};

class PellorayDetailsSheet;

class PellorayIntegrationCard final : public QWidget {
public:
    explicit PellorayIntegrationCard(std::string providerBundleID, const PellorayCardEnvironment& environment = {},
                                     QWidget* parent = nullptr);
    ~PellorayIntegrationCard() override;

    const std::string& providerBundleID() const { return providerBundleID_; }
    PellorayCardState state() const;
    PellorayCardToggles toggles() const { return toggles_; }
    void setToggles(PellorayCardToggles toggles);
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::shared_ptr<PellorayWyrloService>& service() const { return env_.service; }

    void openDetails();
    void closeDetails();
    void primaryAction();
    void cancelConnect();
    void refreshInstallations();
    void disconnect();
    void reloadSavedAccess();
    void openWebsite();
    // "Forget Connection…": closes the sheet and asks for confirmation.
    void askToForget();
    void forget();

    bool showsDetails() const { return sheet_ != nullptr; }
    PellorayDetailsSheet* sheet() const { return sheet_; }
    QMessageBox* forgetConfirmation() const { return confirmation_; }
    QPushButton* headerButton() const { return header_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* legacyNote() const { return legacy_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void scheduleRefresh();
    void runTask(std::function<asio::awaitable<void>()> work, bool reportsErrors);
    void showError(std::string text);

    std::string providerBundleID_;
    PellorayCardEnvironment env_;
    PellorayCardToggles toggles_;
    std::optional<std::string> errorMessage_;
    std::optional<std::string> forgetting_;
    bool shownOnce_ = false;
    bool refreshPending_ = false;
    QPushButton* header_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* legacy_ = nullptr;
    QLabel* error_ = nullptr;
    QPointer<PellorayDetailsSheet> sheet_;
    QPointer<QMessageBox> confirmation_;
    std::vector<platform::ObserverToken> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The details sheet; every part stays in place and is shown, hidden or enabled from the state.
class PellorayDetailsSheet final : public QDialog {
public:
    explicit PellorayDetailsSheet(PellorayIntegrationCard* card);

    void refresh();
    PellorayActionRow actionRow() const { return row_; }
    PellorayStatusBlock statusBlock() const { return block_; }

    QLabel* statusLabel() const { return status_; }
    QCheckBox* controlToggle() const { return control_; }
    QCheckBox* observeToggle() const { return observe_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* linkButton() const { return link_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* reloadButton() const { return reload_; }
    QPushButton* manageButton() const { return manage_; }
    QMenu* manageMenu() const { return menu_; }
    QLabel* blockText() const { return blockText_; }
    QLabel* readOnlyNote() const { return readOnly_; }

private:
    PellorayIntegrationCard* card_;
    PellorayActionRow row_;
    PellorayStatusBlock block_ = PellorayStatusBlock::none;
    QLabel* status_ = nullptr;
    QWidget* permissions_ = nullptr;
    QCheckBox* control_ = nullptr;
    QCheckBox* observe_ = nullptr;
    QWidget* attention_ = nullptr;
    QLabel* attentionText_ = nullptr;
    QPushButton* reload_ = nullptr;
    QWidget* connecting_ = nullptr;
    QLabel* blockText_ = nullptr;
    QLabel* readOnly_ = nullptr;
    QPushButton* manage_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* disconnect_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* link_ = nullptr;
};

} // namespace tarnwick::provider
