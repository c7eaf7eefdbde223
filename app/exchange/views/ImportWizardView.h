#pragma once
// The import wizard as a Qt dialog of 700 × 600: "File", "Preview" and "Import" pages over an
// ImportWizardModel. A host shows it as a window of its own (an import deep link: pass the
// link) or as a window-modal sheet (Backup & Restore: no link), and learns that it closed from
// QDialog::finished; the wizard reports nothing else. The forward button is the default button
// (Return, wherever the focus is; no other button takes Return), and after a successful import
// the success panel's "OK"; Escape is "Cancel", also when the wizard fills a window of its own.
#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>
#include <set>

#include "app/exchange/ImportWizardModel.h"
#include "app/ui/FileChooser.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QMessageBox;

namespace tarnwick {

class SafariWebAppCreationView;

class ImportWizardView : public QDialog {
public:
    // `chooser` may be null: the Qt open panel is used. It must outlive the view.
    ImportWizardView(ImportWizardModel::Services services, std::optional<platform::Url> downloadURL,
                     FileChooser* chooser = nullptr, QWidget* parent = nullptr);
    ~ImportWizardView() override;

    ImportWizardModel& model() { return *model_; }
    // Shows the state of the model now (the model's changes call it too).
    void refresh();

    void reject() override; // Escape and the window's close box: "Cancel"

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* fileSelectionPage();
    QWidget* previewPage();
    QWidget* confirmationPage();
    void updateStepIndicator();
    void updateAlerts();
    void chooseFile();
    void keepReturnForForward();

    std::unique_ptr<ImportWizardModel> model_;
    std::unique_ptr<FileChooser> ownChooser_;
    FileChooser* chooser_;
    QLabel* steps_[3] = {};
    QVBoxLayout* pageHost_ = nullptr;
    QWidget* page_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* forward_ = nullptr;
    QWidget* successPanel_ = nullptr;
    QPushButton* successOK_ = nullptr;
    QPointer<QMessageBox> alert_;
    QPointer<SafariWebAppCreationView> guide_;
    std::set<platform::Uuid> expanded_;
    bool editingName_ = false;
    bool appeared_ = false;
};

} // namespace tarnwick
