#pragma once
// The main window's state and operations, without widgets: the live preset list, the selection,
// the cooldown and last-applied marks, the create sheet, duplicate, the delete alert and the
// list's own delete action, applying from a row, reordering (moves and drags) with its debounced
// save, the toast and the open-settings routing. Main thread only; delays run on the main queue.
#include "app/mainwindow/MainWindowServices.h"
#include "app/mainwindow/PresetListModel.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

class ContentModel : public QObject {
    Q_OBJECT
public:
    static constexpr double kApplyCooldownSeconds = 4.0;
    static constexpr double kTickSeconds = 1.0;
    static constexpr double kToastSeconds = 3.0;
    static constexpr double kListDeleteDelaySeconds = 0.35;
    static constexpr double kReorderSaveDelaySeconds = 0.3;

    ContentModel(platform::ManagedObjectContext& context, MainWindowServices services, QObject* parent = nullptr);
    ~ContentModel() override;

    platform::ManagedObjectContext& context() const { return context_; }
    PresetListModel& list() { return list_; }
    const MainWindowServices& services() const { return services_; }

    // ---- Selection and row values ----
    const std::optional<platform::ObjectID>& selectedPresetID() const { return selectedPresetID_; }
    // The selected preset, when it still exists.
    std::shared_ptr<DockPreset> selectedPreset() const;
    void selectPreset(const DockPreset& preset);
    void clearSelection();
    std::optional<std::string> shortcutText(const DockPreset& preset) const;
    // Both names absent never match: a nameless preset is not marked while nothing is recorded.
    bool isLastApplied(const DockPreset& preset) const;
    bool isInCooldown() const { return isInCooldown_; }
    const std::optional<std::string>& lastAppliedPreset() const { return lastAppliedPreset_; }
    // The one-second tick: cooldown from the engine's steady clock, last-applied name.
    void updateCooldownState();
    // Starts the tick (the sidebar's first appearance).
    void startTimer();

    // ---- Row actions ----
    // Selects the applied preset when the apply ends, unless the user chose another selection
    // since the press or an edit is under way then: an apply can end many seconds later.
    void applyPresetFromList(const DockPreset& preset);
    // Whether the editor beside the list holds an edit the user started (a rename field, a change
    // not saved yet); the view that owns the editor answers.
    void setEditInProgress(std::function<bool()> editInProgress) { editInProgress_ = std::move(editInProgress); }
    // A copy named "<name> Copy", last in the list. A failed save rolls back and shows a toast.
    std::shared_ptr<DockPreset> duplicatePreset(const DockPreset& source);
    void requestDeletion(const std::shared_ptr<DockPreset>& preset);
    const std::shared_ptr<DockPreset>& presetToDelete() const { return presetToDelete_; }
    bool showingDeleteConfirmation() const { return showingDeleteConfirmation_; }
    // "Are you sure you want to delete '<name>'? This action cannot be undone.", or "" without a preset.
    std::string deleteConfirmationMessage() const;
    void cancelDeletion();
    void confirmDeletion();

    // The list's delete action: removes the presets at `positions` 0.35 s later, without asking.
    // (Delete and Backspace on the selection ask first, through requestDeletion.)
    void deletePresets(const std::set<int>& positions);
    bool isDeletingPreset() const { return isDeletingPreset_; }
    void movePresets(const std::vector<int>& fromOffsets, int toOffset);

    // ---- Dragging ----
    void beginDrag(const DockPreset& preset);
    const std::optional<platform::ObjectID>& draggingPresetID() const { return draggingPresetID_; }
    // The pointer entered the drop area of `target` (none: the end zone).
    void dropEntered(const std::optional<platform::ObjectID>& target);
    void performDrop();

    // ---- Create sheet ----
    struct CreateSheet {
        bool showing = false;
        std::string presetName;
        bool setFromCurrentDock = false;
        std::optional<std::string> noticeMessage;
        bool noticeIsError = false;
    };
    const CreateSheet& createSheet() const { return createSheet_; }
    void showCreateSheet();
    void setCreatePresetName(const std::string& name);
    void setSetFromCurrentDock(bool on);
    void previewCurrentDockForNewPreset();
    // Empty without `dock`; with the Dock as read (under the Dock-write lock, by
    // submitCreateSheet), its applications and items. False when nothing was created.
    bool createPreset(const Expected<CurrentDockSnapshot, DockReadError>* dock = nullptr);
    // Return in the name field and the "Create Preset" button: creates and closes on success.
    // From the Dock it first waits for an apply under way and reads the Dock under the
    // Dock-write lock (ApplyWait::readDockToStore), saying so in the notice.
    void submitCreateSheet();
    void cancelCreateSheet();
    // Closed some other way (Escape): the typed values stay for the next opening.
    void dismissCreateSheet();

    // ---- Toast ----
    struct Toast {
        bool showing = false;
        std::string message;
        bool isSuccess = true;
    };
    const Toast& toast() const { return toast_; }
    // Each toast hides on its own timer; a failure is not replaced by a success before that.
    void showCreatePresetToast(const std::string& message, bool isSuccess);
    void dismissToast();

    // ---- Footer and settings ----
    void openSupport();
    void openSettingsWindow();
    void openSettings(const platform::Notification& notification);

Q_SIGNALS:
    void selectionChanged();
    void rowStateChanged();
    void createSheetChanged();
    void deleteConfirmationChanged();
    void toastChanged();

private:
    void print(const std::string& line) const { if (services_.console) services_.console(line); }
    void scheduleReorderSave();
    void saveReorder();
    std::vector<std::shared_ptr<DockPreset>> presetsSnapshot() const { return list_.presets(); }
    void tick();

    platform::ManagedObjectContext& context_;
    MainWindowServices services_;
    PresetListModel list_;
    std::optional<platform::ObjectID> selectedPresetID_;
    // Counts the user's selection changes: an apply's completion knows whether one came after it.
    std::uint64_t selectionChanges_ = 0;
    std::function<bool()> editInProgress_;
    std::optional<platform::ObjectID> draggingPresetID_;
    bool isInCooldown_ = false;
    std::optional<std::string> lastAppliedPreset_;
    std::optional<platform::Uuid> lastAppliedID_;
    std::shared_ptr<DockPreset> presetToDelete_;
    bool showingDeleteConfirmation_ = false;
    bool isDeletingPreset_ = false;
    platform::DelayedWork reorderSaveWorkItem_;
    platform::DelayedWork timer_;
    bool timerStarted_ = false;
    CreateSheet createSheet_;
    Toast toast_;
    int toastGeneration_ = 0;
    platform::ObserverToken settingsObserver_;
    platform::ObserverToken applyFailedObserver_;
    platform::ObserverToken applyLeftOutObserver_;
    // Owns the pending wait of submitCreateSheet; cancelling or closing the sheet drops it.
    std::shared_ptr<int> createWait_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarnwick
