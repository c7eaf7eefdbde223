/*
 * Widgets that show whether a command-line tool is installed and let the user install, repair or
 * remove it and its shell aliases. The content widget holds the state; the summary, alias rows and
 * examples are child frames that get values through setters and report clicks through the
 * callbacks given at construction. Status travels as a Snapshot: readStatus() builds one from the
 * installer alone, and apply() takes it into the widget. Slow calls go through offMain(), whose
 * second function receives the widget as an argument, so it need not capture a pointer that could
 * dangle.
 */
#pragma once
// The command-line tool section of the Advanced page: the installation summary, the quick
// commands, and the shell aliases with the tool's full path. The installer's calls run on the
// pool (they can wait for a login shell or the administrator dialog) and their results come back
// on the main queue in the order the user would see them on the main thread.
#include "app/integrations/CopyMarks.h"
#include "app/integrations/IntegrationChoices.h"
#include "app/integrations/IntegrationsEnvironment.h"

#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;

class QPushButton;
class QProgressBar;

namespace tarnwick::integrations {

// One button serves three operations. cliSummaryChoice() picks the one that fits the status:
// uninstall when installed, reinstall when broken, install when absent.
class CLIInstallSummary final : public QFrame {
public:
    CLIInstallSummary(std::function<void()> installAction, std::function<void()> reinstallAction,
                      std::function<void()> uninstallAction, QWidget* parent = nullptr);
    // In cliSummaryChoice() the isInstalling flag changes only the not-installed look, which
    // becomes a disabled "Installing..." button with progress. The other two states look the same
    // whether it is set or not.
    void setState(const InstallationStatus& status, bool isInstalling);
    QLabel* statusLabel() const { return status_; }
    QLabel* detailLabel() const { return detail_; }
    QPushButton* button() const { return button_; }

private:
    std::function<void()> install_, reinstall_, uninstall_;
    // Starts at the same value as CLISummaryChoice::action, so the two agree before the first
    // setState().
    SummaryAction action_ = SummaryAction::install;
    QLabel* dot_;
    QLabel* status_;
    QLabel* detail_;
    QPushButton* button_;
    QProgressBar* progress_;
};

// A row's buttons follow aliasRowChoice(), which offers at most one of add and remove, and neither
// when the shell's config file is not found.
class ShellAliasRow final : public QFrame {
public:
    ShellAliasRow(ShellType shell, const IntegrationsEnvironment& environment, std::function<void()> onInstall,
                  std::function<void()> onRemove, QWidget* parent = nullptr);
    void setValues(AliasStatus status, const std::string& aliasCommand, const std::string& reloadCommand);
    void setExpanded(bool expanded);

    ShellType shell() const { return shell_; }
    bool isExpanded() const { return expanded_; }
    QLabel* statusLabel() const { return statusText_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* chevron() const { return chevron_; }
    QPushButton* copyAliasButton() const { return copyAlias_; }
    QPushButton* copyReloadButton() const { return copyReload_; }
    QLabel* aliasCommandLabel() const { return aliasText_; }
    QLabel* reloadCommandLabel() const { return reloadText_; }

private:
    // A CopyMark's callback says that a mark changed but not which way, so a redraw has to ask
    // isCopied() for the current value.
    void showMarks();

    ShellType shell_;
    bool expanded_ = false;
    std::string aliasCommand_, reloadCommand_;
    QLabel* dot_;
    QLabel* statusText_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* chevron_;
    QWidget* details_;
    QLabel* aliasText_;
    QLabel* reloadText_;
    QPushButton* copyAlias_;
    QPushButton* copyReload_;
    // The marks are destroyed before the QFrame base deletes the child widgets, and their
    // destructors empty the callbacks. A reset still waiting in the queue therefore cannot reach a
    // half-destroyed row. Each mark keeps a reference to the main queue, which must outlive the
    // row.
    CopyMark copiedAlias_;
    CopyMark copiedReload_;
};

class CLICommandExample final : public QFrame {
public:
    CLICommandExample(const std::string& command, const QString& description, const IntegrationsEnvironment& environment,
                      QWidget* parent = nullptr);
    QPushButton* copyButton() const { return copy_; }
    bool isCopied() const { return copied_.isCopied(); }

private:
    std::string command_;
    QPushButton* copy_;
    CopyMark copied_;
};

class CLIIntegrationContent final : public QWidget {
public:
    // The default argument is a temporary that ends with the constructor call, which is why env_
    // is a copy and not a reference.
    explicit CLIIntegrationContent(const IntegrationsEnvironment& environment = {}, QWidget* parent = nullptr);

    // The operations behind the buttons.
    void refreshStatus();
    void installCommand();
    // Takes the finished result, so the outcome can be handled apart from the call that produced
    // it. A cancelled result yields no error text from installResultError(), just like a success.
    void handleInstallResult(const InstallationResult& result);
    void reinstallCommand();
    void uninstallCommand();
    void addShellAlias(ShellType shell);
    void removeShellAlias(ShellType shell);

    const InstallationStatus& installationStatus() const { return installationStatus_; }
    // Empty when no status is held for that shell; the map starts with no entries.
    std::optional<AliasStatus> aliasStatus(ShellType shell) const;
    bool isInstalling() const { return isInstalling_; }
    bool showError() const { return showError_; }
    bool showSuccess() const { return showSuccess_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& successMessage() const { return successMessage_; }
    // The alert on screen, if any.
    QMessageBox* alert() const { return alert_; }

    CLIInstallSummary* summary() const { return summary_; }
    const std::vector<ShellAliasRow*>& aliasRows() const { return rows_; }
    const std::vector<CLICommandExample*>& examples() const { return examples_; }

protected:
    // Qt sends this on every show, not only the first, so the work done here must bear repeating.
    void showEvent(QShowEvent* event) override;

private:
    struct Snapshot {
        InstallationStatus status;
        std::map<ShellType::Value, AliasStatus> aliases;
    };
    // Static, so it cannot touch the widget's members and is fit to run on the pool.
    static Snapshot readStatus(const CLIInstaller& installer);
    void apply(const Snapshot& snapshot);
    // Runs `work` on the pool and `done` with its result on the main queue, while this lives.
    template<class R>
    void offMain(std::function<R()> work, std::function<void(CLIIntegrationContent&, R)> done);
    void render();
    void presentError(const std::string& message);
    void presentSuccess(const std::string& message);
    void presentAlert(bool error);

    IntegrationsEnvironment env_;
    InstallationStatus installationStatus_;
    std::map<ShellType::Value, AliasStatus> shellAliasStatuses_;
    bool isInstalling_ = false;
    std::optional<std::string> errorMessage_;
    bool showError_ = false;
    std::optional<std::string> successMessage_;
    bool showSuccess_ = false;

    CLIInstallSummary* summary_;
    std::vector<ShellAliasRow*> rows_;
    std::vector<CLICommandExample*> examples_;
    // A QPointer turns null by itself when the message box is destroyed, so alert() never returns
    // a dangling pointer.
    QPointer<QMessageBox> alert_;
};

} // namespace tarnwick::integrations
