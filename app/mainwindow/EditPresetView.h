#pragma once
// The preset editor's frame over EditPresetModel: the name and rename row, the Pelloray banner,
// the section picker with its counts and description, the Apps and Dock Items sections (rows,
// empty states, drops, deletes, reordering), their alerts and dialogs, the add bar and the toast.
// The alerts, sheets and pickers are in EditPresetSheets.cpp.
#include "app/mainwindow/AppRow.h"
#include "app/mainwindow/EditPresetModel.h"
#include "app/mainwindow/ItemRow.h"
#include "app/ui/NameField.h"
#include "app/ui/PlainText.h"

#include <QListWidget>
#include <QPushButton>
#include <QWidget>

class QDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QHBoxLayout;
class QLayout;
class QStackedWidget;

namespace tarnwick {

class ToastView;
struct ThemeColors;

class EditPresetView : public QWidget {
    Q_OBJECT
public:
    EditPresetView(std::shared_ptr<DockPreset> preset, platform::ManagedObjectContext& context,
                   MainWindowServices services, QWidget* parent = nullptr);
    // Writes a pending change while the widgets that show its toast still exist.
    ~EditPresetView() override;
    EditPresetModel& model() { return *model_; }
    // The add bar's buttons by accessible name.
    QPushButton* addBarButton(const QString& accessibleName) const;
    QPushButton* sectionButton(PresetSection section) const;
    QListWidget* appsList() const { return apps_; }
    QListWidget* dockItemsList() const { return dockItems_; }
    ToastView* toast() const { return toast_; }
    // Where the section's list lies, in the editor's coordinates (the toasts sit at its foot).
    QRect listAreaRect() const;
    // The Pelloray banner (hidden unless it is offered).
    QWidget* banner() const { return banner_; }
    std::vector<AppRowView*> appRows() const;
    std::vector<ItemRowView*> itemRows() const;
    QWidget* appsEmptyState() const { return appsEmpty_; }
    QWidget* dockItemsEmptyState() const { return itemsEmpty_; }
    QWidget* dockItemsHeader() const { return itemsHeader_; }
    QPushButton* filterButton(DockItemFilter filter) const;
    // The open alerts and dialogs (none when closed).
    QMessageBox* customSpaceAlert() const { return customSpaceAlert_; }
    QMessageBox* updateAlert() const { return updateAlert_; }
    QDialog* itemSettingsSheet() const { return itemSettingsSheet_; }
    QDialog* urlDialog() const { return urlDialog_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The constructor's parts, top to bottom.
    QWidget* buildHeader(const ThemeColors& colors, bool dark);
    QLayout* buildNameRow();
    QWidget* buildBanner(const ThemeColors& colors, bool dark);
    QLayout* buildSectionPicker();
    QWidget* buildSectionArea(const ThemeColors& colors);
    void buildLists(const ThemeColors& colors);
    QWidget* buildDockItemsSection();
    QWidget* buildPelloraySection();
    QWidget* buildFooter(const ThemeColors& colors);
    void buildAddButtons(const ThemeColors& colors, bool dark);
    void connectModel();

    void refreshName();
    void refreshSections();
    void refreshApps();
    void refreshDockItems();
    void refreshBanner();
    void rebuildAddBar();
    void showApplicationPicker();
    void showFolderPicker();
    void showFilePicker();
    void showCustomSpaceWizard(const EditPresetModel::CustomSpaceSheetContext& context);
    void showCustomSpaceAlert();
    void showUpdateAlert();
    void showItemSettingsSheet();
    void showURLDialog();
    void showActionSettings(const std::string& appURL, const std::string& appName);
    bool handleListDrag(QListWidget* list, QEvent* event);

    EditPresetModel* model_;
    ui::ElidingLabel* name_;
    QPushButton* renameButton_;
    ui::NameField* renameField_;
    QPushButton* saveRename_;
    QPushButton* cancelRename_;
    QWidget* banner_;
    QHBoxLayout* sections_;
    QList<QPushButton*> sectionButtons_;
    QLabel* description_;
    QStackedWidget* area_;
    QListWidget* apps_;
    QListWidget* dockItems_;
    QStackedWidget* appsPages_;
    QStackedWidget* itemsPages_;
    QWidget* appsEmpty_;
    QWidget* itemsEmpty_;
    QWidget* itemsHeader_;
    QList<QPushButton*> filterButtons_;
    QMessageBox* customSpaceAlert_ = nullptr;
    QMessageBox* updateAlert_ = nullptr;
    QDialog* itemSettingsSheet_ = nullptr;
    QDialog* urlDialog_ = nullptr;
    // The row the internal drag last entered: none yet, or the item (null: below the last row).
    std::optional<std::shared_ptr<DockFolderStack>> lastDropTarget_;
    std::optional<std::vector<std::string>> shownAppEntries_;
    QWidget* pelloray_;
    QWidget* addBarRow_;
    QLayout* addBar_;
    QHBoxLayout* wholePresetBar_;
    QList<QPushButton*> addButtons_;
    ToastView* toast_;
};

} // namespace tarnwick
