#pragma once
// The settings window's Hotkeys page: every preset's shortcut and trigger, the action shortcut
// and the behaviour of advanced triggers, with the two recorders laid over it. The state and
// operations are HotkeysPageModel's; this widget draws them and is redrawn on every change.
#include "app/hotkeys/views/AdvancedKeyRecorder.h"
#include "app/hotkeys/views/HotkeysPageModel.h"
#include "app/hotkeys/views/HotkeyViews.h"
#include "app/hotkeys/views/RecordingModals.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QSlider;
class QVBoxLayout;
class QToolButton;
class QPushButton;

namespace tarnwick {
namespace settings {
struct SettingsPageContext;
class SettingsSection;
class ToggleSwitch;
}

namespace hotkeys_page {

class AdvancedHotKeyRow;
class AdvancedHotkeyConfigPanel;
class ActionHotKeyRow;
class AdvancedKeyRecordingModal;
class EmptyHotkeysState;
class KeyCombinationDisplay;
class KeyRecordingModal;

class HotkeysDetailView final : public QWidget {
public:
    // `environment` members left empty take the application's (the local key monitor, an alert
    // box over the window); `recorderSources` likewise (the shared modifier monitors).
    explicit HotkeysDetailView(PageEnvironment environment = {}, AdvancedKeyRecorder::Sources recorderSources = {},
                               QWidget* parent = nullptr);
    ~HotkeysDetailView() override;

    HotkeysPageModel& model() { return *model_; }

    // What is shown now (rebuilt on every change).
    std::vector<AdvancedHotKeyRow*> presetRows() const { return rows_; }
    AdvancedHotkeyConfigPanel* panel() const { return panel_; }
    EmptyHotkeysState* emptyState() const { return emptyState_; }
    settings::SettingsSection* presetSection() const { return presetSection_; }
    ActionHotKeyRow* actionRow() const { return actionRow_; }
    KeyRecordingModal* recordingModal() const { return keyModal_; }
    AdvancedKeyRecordingModal* advancedModal() const { return advancedModal_; }
    int presetDividerCount() const;
    KeyCombinationDisplay* leaderDisplay() const;
    QToolButton* clearLeaderButton() const;
    QPushButton* leaderButton() const;
    QSlider* scopeSlider() const;
    QSlider* multiPressSlider() const;
    QLabel* scopeText() const;
    QLabel* multiPressText() const;
    settings::ToggleSwitch* indicatorSwitch() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void rebuildSoon();
    QWidget* buildPresetPart(QWidget* parent);
    QWidget* buildActionPart(QWidget* parent);
    QWidget* buildBehaviourPart(QWidget* parent);
    void updateOverlays();
    void refreshBehaviourTexts();

    std::unique_ptr<HotkeysPageModel> model_;
    AdvancedKeyRecorder::Sources recorderSources_;
    QVBoxLayout* parts_ = nullptr;
    QWidget* content_ = nullptr;
    QPointer<AdvancedHotkeyConfigPanel> panel_;
    // What the current content holds.
    std::vector<AdvancedHotKeyRow*> rows_;
    EmptyHotkeysState* emptyState_ = nullptr;
    settings::SettingsSection* presetSection_ = nullptr;
    ActionHotKeyRow* actionRow_ = nullptr;
    QPointer<KeyRecordingModal> keyModal_;
    QPointer<AdvancedKeyRecordingModal> advancedModal_;
    std::optional<AdvancedRecordingTarget> advancedModalTarget_;
    platform::ObserverToken settingChanges_;
    bool hiding_ = false;
    bool rebuildPending_ = false;
};

} // namespace hotkeys_page
} // namespace tarnwick
