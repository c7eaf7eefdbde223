#pragma once
// The Presets & Switching page: how presets are applied, which applications are closed after a
// switch and which stay open (the Always Keep Open list and the preset exclusions), how browser
// profiles launch, and the Last Context popup with every preset's saved status. Every control
// edits one AppSettings property; hidden parts keep their stored values.
#include "app/ui/LivePresetFetch.h"
#include "app/ui/PlainText.h"
#include "app/ui/SettingsPageRegistry.h"
#include "core/model/DockPreset.h"
#include "platform/notify/NotificationCenter.h"

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace tarnwick::settings {

class ToggleSwitch;

// Opens the Last Context editor for a preset: the shared LastContextWindowManager unless a
// presenter is installed (tests).
class LastContextEditorPresenter {
public:
    virtual ~LastContextEditorPresenter() = default;
    virtual void presentEditor(const std::shared_ptr<DockPreset>& preset) = 0;
    static void install(LastContextEditorPresenter* presenter);
    static LastContextEditorPresenter* installed();
};

// The workspace's icon of the application bundle at `appPath` (a generic one when it has none).
QImage applicationIcon(const std::string& appPath);

// One entry of the Always Keep Open list.
class ExcludedAppRow final : public QWidget {
public:
    ExcludedAppRow(std::string appPath, std::function<void()> onRemove, QWidget* parent = nullptr);
    const std::string& appPath() const { return appPath_; }
    QLabel* iconLabel() const { return icon_; }
    QLabel* nameLabel() const { return name_; }
    QPushButton* removeButton() const { return remove_; }
    // Whether the looked-up icon has arrived (until then the "app.fill" symbol shows).
    bool hasAppIcon() const { return hasIcon_; }

private:
    void startLookup();

    std::string appPath_;
    QLabel* icon_;
    ui::ElidingLabel* name_;
    QLabel* path_;
    QPushButton* remove_;
    bool hasIcon_ = false;
};

// One preset of the exclusions section; a click anywhere on it, or on its checkbox, toggles.
class PresetExclusionRow final : public QFrame {
public:
    PresetExclusionRow(const std::shared_ptr<DockPreset>& preset, bool isExcluded, std::function<void()> onToggle,
                       QWidget* parent = nullptr);
    QCheckBox* checkBox() const { return check_; }
    // Shows the stored state without asking again.
    void setExcluded(bool excluded);
    QLabel* nameLabel() const { return name_; }
    // The "<n> apps" line; null when the preset's apps do not decode.
    QLabel* countLabel() const { return count_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onToggle_;
    bool syncing_ = false;
    QCheckBox* check_;
    QLabel* name_;
    QLabel* count_ = nullptr;
};

// One preset of the Saved Context list.
class PresetHandoffNoteRow final : public QFrame {
public:
    PresetHandoffNoteRow(const std::shared_ptr<DockPreset>& preset, bool isEditingEnabled, QWidget* parent = nullptr);
    QLabel* nameLabel() const { return name_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* editButton() const { return edit_; }

private:
    QLabel* name_;
    QLabel* status_;
    QPushButton* edit_;
};

class PresetSwitchingSettingsDetailView final : public QWidget {
public:
    explicit PresetSwitchingSettingsDetailView(const SettingsPageContext& context, QWidget* parent = nullptr);

    ToggleSwitch* toggle(const QString& title) const; // by row title
    QWidget* closingAppsBlock() const { return closingBlock_; }
    QWidget* browserCloseBlock() const { return browserBlock_; }
    QWidget* lastContextBlock() const { return lastContextBlock_; }
    QWidget* autoCloseRow() const { return autoCloseRow_; }
    QSlider* autoCloseSlider() const { return slider_; }
    QLabel* autoCloseLabel() const { return secondsLabel_; }
    QWidget* alwaysKeepOpenList() const { return keepOpenList_; }
    QWidget* exclusionsList() const { return exclusionsList_; }
    QWidget* savedContextList() const { return savedContextList_; }

    // The Always Keep Open operations.
    void addExcludedApp(const std::string& path);
    void removeExcludedApp(const std::string& path);
    // Shows the application picker (the shared SettingsFileChooser) and adds what it returns.
    void presentAppPicker();
    void toggleExclusion(const std::shared_ptr<DockPreset>& preset);

    // Shows the settings and the presets (normally in a later turn): switches and visibility at
    // once, each list rebuilt only when what it shows has changed.
    void refresh();

private:
    ToggleSwitch* addSwitch(QVBoxLayout* column, const QString& title, const QString& subtitle, int key);
    void rebuildKeepOpenList();
    void rebuildExclusions();
    void rebuildSavedContext();
    void updateExclusionChecks();
    // What each preset list shows, one text per row: a list is rebuilt only when this changes.
    std::vector<std::string> exclusionSignature() const;
    std::vector<std::string> savedContextSignature() const;
    void scheduleRefresh();

    SettingsPageContext context_;
    std::vector<std::pair<int, ToggleSwitch*>> switches_;
    QWidget* closingBlock_ = nullptr;
    QWidget* browserBlock_ = nullptr;
    QWidget* lastContextBlock_ = nullptr;
    QWidget* autoCloseRow_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* secondsLabel_ = nullptr;
    QWidget* keepOpenList_ = nullptr;
    QWidget* exclusionsList_ = nullptr;
    QWidget* savedContextList_ = nullptr;
    std::unique_ptr<LivePresetFetch> presets_;
    platform::ObserverToken settingChanges_;
    bool refreshQueued_ = false;
    std::optional<std::vector<std::string>> shownKeepOpen_;
    std::optional<std::vector<std::string>> shownExclusions_;
    std::optional<std::vector<std::string>> shownSavedContext_;
    std::vector<QPointer<PresetExclusionRow>> exclusionRows_;
    std::vector<QPointer<PresetHandoffNoteRow>> savedContextRows_;
};

} // namespace tarnwick::settings
