#pragma once
// The Advanced page: the "Use dockutil" switch, whose turning off waits for the confirmation
// "Turn Off dockutil?", with its note, and the command-line tool section.
#include "app/ui/SettingsPageRegistry.h"

#include "platform/notify/NotificationCenter.h"

#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QLabel;


namespace tarnwick::settings {

class ToggleSwitch;

// The note under the switch: a green check while dockutil is used, a warning triangle when not.
class CompactDockutilNote final : public QFrame {
public:
    explicit CompactDockutilNote(QWidget* parent = nullptr);
    void setEnabledState(bool isEnabled);
    QLabel* iconLabel() const { return icon_; }
    QLabel* textLabel() const { return text_; }

private:
    void recolour();
    bool isEnabled_ = true;
    QLabel* icon_;
    QLabel* text_;
};

class AdvancedSettingsDetailView final : public QWidget {
public:
    explicit AdvancedSettingsDetailView(const SettingsPageContext& context, QWidget* parent = nullptr);

    ToggleSwitch* useDockutilSwitch() const { return useDockutil_; }
    CompactDockutilNote* note() const { return note_; }
    // The confirmation while it is shown.
    QMessageBox* confirmation() const { return confirmation_.data(); }

private:
    void requestUseDockutil(bool wanted);
    void refresh();

    SettingsPageContext context_;
    ToggleSwitch* useDockutil_ = nullptr;
    CompactDockutilNote* note_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    platform::ObserverToken settingChanges_;
};

} // namespace tarnwick::settings
