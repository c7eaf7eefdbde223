#pragma once
// The main window's root: the sidebar (welcome block, preset list, "Add Preset", About, Support
// and Settings) beside the editor of the selected preset, in a splitter that cannot collapse;
// over them the create sheet, the "Delete Preset" alert and the toast.
#include "app/mainwindow/ContentModel.h"
#include "app/mainwindow/EditPresetView.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace tarnwick {

class CreatePresetSheet;
class PresetListView;
class ToastView;

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(platform::ManagedObjectContext& context, MainWindowServices services, QWidget* parent = nullptr);
    ~ContentView() override;

    ContentModel& model() { return *model_; }
    PresetListView* list() const { return list_; }
    CreatePresetSheet* createSheet() const { return sheet_; }
    EditPresetView* editor() const { return editor_; }
    QSplitter* splitter() const { return splitter_; }
    QWidget* welcome() const { return welcome_; }
    QPushButton* addPresetButton() const { return addPreset_; }
    ToastView* toast() const { return toast_; }
    // The "Delete Preset" alert is a modal box; tests answer it through this hook instead.
    void setDeleteConfirmation(std::function<bool(const QString& message)> ask) { askDelete_ = std::move(ask); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshDetail();
    void replaceEditorIfNeeded();
    void refreshWelcome();
    void askForDeletion();
    void showAbout();

    ContentModel* model_;
    QSplitter* splitter_;
    QWidget* welcome_;
    PresetListView* list_;
    QPushButton* addPreset_;
    QStackedWidget* detail_;
    QWidget* placeholder_;
    QPointer<EditPresetView> editor_;
    std::optional<platform::Uuid> editorPresetID_;
    const platform::ManagedObject* editorPreset_ = nullptr;
    bool refreshingDetail_ = false;
    bool detailStale_ = false;
    CreatePresetSheet* sheet_;
    ToastView* toast_;
    std::function<bool(const QString&)> askDelete_;
};

// The main window's content over the store's main context, with the application's services.
QWidget* makeMainWindowContent(platform::ManagedObjectContext& context);
QWidget* makeMainWindowContent(platform::ManagedObjectContext& context, MainWindowServices services);

} // namespace tarnwick
