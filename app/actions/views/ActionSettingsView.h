#pragma once
// The action settings sheet: for one application of one preset, what happens when the preset is
// applied (its action) and the application's note. A window-modal dialog of 480 × 620 over the
// editor's window: the header, the sections "Choose Action", "Configuration" (for the kinds that
// have one) and "Note", the footer with "Cancel" and "Save", and the "Error" alert. The rules are
// ActionSettingsModel's; this dialog draws them and closes itself after a successful Save or on
// Cancel. It loads each time it is shown.
//
// The editor opens it with presentActionSettings() and learns of its end through `onClosed`,
// where it redraws its rows.
#include "app/actions/views/ActionSettingsModel.h"
#include "app/actions/views/BrowserProfilePickerModel.h"
#include "app/actions/views/ProjectChooser.h"
#include "app/ui/NameField.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class ActionOptionCard;
class BrowserProfileSelectionView;

class ActionSettingsView : public QDialog {
public:
    struct Options {
        ActionSettingsModel::Services services;
        // "Browse"; none: the project chooser.
        ProjectChooserFunction chooseProject;
        // Passed to the profile picker.
        BrowserProfilePickerModel::Options picker;
    };

    // `context` is the store context the preset belongs to (the editor's view context).
    ActionSettingsView(std::shared_ptr<DockPreset> preset, std::string appURL, std::string appName,
                       platform::ManagedObjectContext& context, Options options, QWidget* parent = nullptr);
    ActionSettingsView(std::shared_ptr<DockPreset> preset, std::string appURL, std::string appName,
                       platform::ManagedObjectContext& context, QWidget* parent = nullptr);
    ~ActionSettingsView() override;

    ActionSettingsModel& model() { return model_; }

    // The parts tests and assistive tools reach.
    std::vector<ActionOptionCard*> cards() const;
    // Null while the section is hidden.
    QWidget* configurationSection() const;
    BrowserProfileSelectionView* profilePicker() const { return picker_; }
    QLineEdit* projectField() const { return projectField_; }
    QPlainTextEdit* noteEditor() const { return noteEditor_; }
    QCheckBox* globalNoteSwitch() const { return globalSwitch_; }
    // The "Error" alert while it shows.
    QMessageBox* errorAlert() const { return alert_; }

    // The buttons' actions.
    void save();
    void cancel();
    void browseProject();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildFooter();
    QWidget* sectionHeader(const std::string& symbol, const QString& title, int verticalPadding);
    QWidget* buildChooseAction();
    QWidget* buildNote();
    QWidget* buildConfigurationContent(const std::string& kind);
    QWidget* buildProjectRow();
    void refresh();
    void showAlert();

    ActionSettingsModel model_;
    Options options_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* sections_ = nullptr;
    QWidget* configuration_ = nullptr;
    std::optional<std::string> shownKind_;
    bool shownConfiguration_ = false;
    std::map<std::string, ActionOptionCard*> cards_;
    BrowserProfileSelectionView* picker_ = nullptr;
    ui::NameField* projectField_ = nullptr;
    QPlainTextEdit* noteEditor_ = nullptr;
    QCheckBox* globalSwitch_ = nullptr;
    QMessageBox* alert_ = nullptr;
    bool refreshing_ = false;
};

// Opens the sheet window-modal over the editor's window for one application of `preset` (its
// entry as it stands in the preset's application list, and its display name), in the preset's
// own store context. `onClosed` runs once the sheet has closed, by Save or Cancel. The sheet
// deletes itself when closed.
ActionSettingsView* presentActionSettings(QWidget* parentWindow, std::shared_ptr<DockPreset> preset,
                                          std::string appURL, std::string appName,
                                          std::function<void()> onClosed = {});

} // namespace tarnwick
