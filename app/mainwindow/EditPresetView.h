#pragma once
// The preset editor's frame over EditPresetModel: the name and rename row, the Pelloray banner,
// the section picker with its counts and description, the section area (the Apps and Dock Items
// lists take drops), the add bar and the toast.
#include "app/mainwindow/EditPresetModel.h"

#include <QListWidget>
#include <QPushButton>
#include <QWidget>

class QLabel;
class QLineEdit;
class QHBoxLayout;
class QStackedWidget;

namespace tarnwick {

class ToastView;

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

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshName();
    void refreshSections();
    void refreshApps();
    void refreshDockItems();
    void refreshBanner();
    void rebuildAddBar();
    void showApplicationPicker();
    void showFolderPicker();
    void showFilePicker();

    EditPresetModel* model_;
    QLabel* name_;
    QPushButton* renameButton_;
    QLineEdit* renameField_;
    QPushButton* saveRename_;
    QPushButton* cancelRename_;
    QWidget* banner_;
    QHBoxLayout* sections_;
    QList<QPushButton*> sectionButtons_;
    QLabel* description_;
    QStackedWidget* area_;
    QListWidget* apps_;
    QListWidget* dockItems_;
    QWidget* pelloray_;
    QHBoxLayout* addBar_;
    QList<QPushButton*> addButtons_;
    ToastView* toast_;
};

} // namespace tarnwick
