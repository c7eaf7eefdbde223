#pragma once
// The export wizard (600 × 500), the Backup & Restore page's sheet that writes several presets
// into one "DockPresets.json": every stored preset by name with a checkbox and an export name,
// "Include folders", the application metadata of the chosen presets read off the main thread,
// then the save panel. A cancelled panel changes nothing; a written file shows "Export
// Successful" and closes the wizard a second later. It only reads the store.
#include <QDialog>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/exchange/TransferRecord.h"
#include "app/ui/FileChooser.h"
#include "platform/foundation/Uuid.h"

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tarnwick::ui {
class NameField;
}

namespace tarnwick {

class DockPreset;
namespace platform {
class ManagedObjectContext;
}

struct PresetSelectionItem {
    platform::Uuid id = platform::Uuid::generate();
    std::shared_ptr<DockPreset> preset;
    bool isSelected = true;
    std::string exportName;
};

// One row: the checkbox, the preset's name and counts, and (while chosen) its export name.
class PresetSelectionRow : public QWidget {
public:
    PresetSelectionRow(PresetSelectionItem& item, std::function<void()> changed, QWidget* parent = nullptr);
    void refresh();

private:
    PresetSelectionItem& item_;
    std::function<void()> changed_;
    QPushButton* check_ = nullptr;
    ui::NameField* name_ = nullptr;
};

class ExportWizardView : public QDialog {
public:
    // `chooser` may be null: the Qt save panel is used. It must outlive the view.
    explicit ExportWizardView(platform::ManagedObjectContext& viewContext, FileChooser* chooser = nullptr,
                              QWidget* parent = nullptr);
    ~ExportWizardView() override;

    std::vector<PresetSelectionItem>& selectedPresets() { return items_; }
    bool includeFolders() const { return includeFolders_; }
    void setIncludeFolders(bool on);
    bool isProcessingMetadata() const { return isProcessingMetadata_; }
    const std::optional<std::map<std::string, SafariWebAppMetadata>>& extractedMetadata() const { return metadata_; }
    // The open alert ("Export Successful" or "Export Error"), if any.
    QMessageBox* alert() const { return alert_; }

    void loadPresets();
    void setAllSelected(bool selected);
    void prepareExport();
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void openSavePanel();
    void handleSaveAnswer(const FileChooser::Answer& answer);
    void showAlert(const QString& title, const QString& message);
    void rebuildRows();

    platform::ManagedObjectContext& context_;
    std::unique_ptr<FileChooser> ownChooser_;
    FileChooser* chooser_;
    std::vector<PresetSelectionItem> items_;
    bool includeFolders_ = false;
    bool isProcessingMetadata_ = false;
    std::optional<std::map<std::string, SafariWebAppMetadata>> metadata_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool loaded_ = false;

    QCheckBox* folders_ = nullptr;
    QLabel* counter_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::vector<PresetSelectionRow*> rowViews_;
    QPushButton* export_ = nullptr;
    QPointer<QMessageBox> alert_;
};

} // namespace tarnwick
