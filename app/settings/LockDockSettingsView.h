#pragma once
// The Lock Dock page: whether Lock Dock works (badge), the Accessibility permission it needs,
// the switch, the displays to lock the Dock to, moving it back automatically or now. It keeps no
// state: everything follows the shared LockDockMonitor and three AppSettings properties.
#include "app/ui/SettingsPageRegistry.h"
#include "core/lockdock/LockDockMonitor.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/notify/NotificationCenter.h"

#include <QColor>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tarnwick::platform {
class MainQueue;
}

namespace tarnwick::settings {

class ToggleSwitch;
class SettingsSection;

// The badge: label and dot colour ("secondary" stands for the theme's secondaryTextColor).
struct LockDockBadge {
    QString label;
    enum class Dot { orange, green, secondary } dot;
};
LockDockBadge lockDockBadge(bool hasPermission, bool enabled, bool isActive);
QString lockDockToggleSubtitle(bool hasPermission, bool enabled, const std::string& lockedDisplayName);
bool isDisplaySelected(const LockDockDisplayInfo& display, const std::string& storedUUID);
// "<width> x <height>" with the fractions dropped; sizes out of range print as 0.
QString displaySizeLine(const platform::DisplayRect& frame);
// What the automatic choice stores; none when something is stored already.
std::optional<std::string> automaticDisplayChoice(const std::string& storedUUID,
                                                  const std::vector<LockDockDisplayInfo>& displays);

class DisplaySelectionRow final : public QPushButton {
public:
    DisplaySelectionRow(const LockDockDisplayInfo& display, bool isSelected, std::function<void()> onSelect,
                        QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    QLabel* sizeLabel() const { return size_; }

private:
    bool selected_;
    QLabel* size_;
};

class LockDockSettingsView final : public QWidget {
public:
    LockDockSettingsView(const SettingsPageContext& context, LockDockMonitor& monitor, platform::MainQueue& mainQueue,
                         QWidget* parent = nullptr);
    ~LockDockSettingsView() override;

    QLabel* badgeLabel() const { return badgeText_; }
    LockDockBadge badge() const { return badge_; }
    SettingsSection* permissionSection() const { return permission_; }
    QWidget* stillNotWorkingCard() const { return stillNotWorking_; }
    ToggleSwitch* lockSwitch() const { return lockSwitch_; }
    QLabel* lockSubtitle() const;
    QLabel* hintLine() const { return hint_; }
    SettingsSection* displaySection() const { return displays_; }
    SettingsSection* behaviorSection() const { return behavior_; }
    std::vector<DisplaySelectionRow*> displayRows() const;
    QWidget* oneDisplayLine() const { return oneDisplay_; }
    QPushButton* moveNowButton() const { return moveNow_; }
    QPushButton* refreshButton() const { return refresh_; }
    ToggleSwitch* autoRelocateSwitch() const { return autoRelocate_; }

    void refresh();

private:
    void scheduleRefresh();
    void rebuildDisplays();

    SettingsPageContext context_;
    LockDockMonitor& monitor_;
    platform::MainQueue& main_;
    LockDockBadge badge_{};
    QLabel* badgeDot_ = nullptr;
    QLabel* badgeText_ = nullptr;
    SettingsSection* permission_ = nullptr;
    QWidget* stillNotWorking_ = nullptr;
    ToggleSwitch* lockSwitch_ = nullptr;
    QWidget* lockRow_ = nullptr;
    QWidget* hintBlock_ = nullptr;
    QLabel* hint_ = nullptr;
    SettingsSection* displays_ = nullptr;
    QWidget* displayList_ = nullptr;
    QWidget* oneDisplay_ = nullptr;
    QPushButton* refresh_ = nullptr;
    SettingsSection* behavior_ = nullptr;
    ToggleSwitch* autoRelocate_ = nullptr;
    QPushButton* moveNow_ = nullptr;
    std::vector<LockDockDisplayInfo> shownDisplays_;
    std::string shownUUID_;
    bool rowsBuilt_ = false;
    bool refreshQueued_ = false;
    platform::ObserverToken monitorChanges_;
    platform::ObserverToken settingChanges_;
    platform::DelayedWork permissionRecheck_;
};

} // namespace tarnwick::settings
