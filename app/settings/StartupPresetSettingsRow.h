#pragma once
// The General page's startup preset row: a picker of "None", every preset with an id and, while
// the stored choice names no preset, "Unavailable preset"; below it the unavailable warning or
// the startup coordinator's message. Choosing stores "startupPresetID"; a change of the stored
// value clears the coordinator's message.
#include "app/ui/LivePresetFetch.h"
#include "app/settings/StartupPresetRowModel.h"

#include "platform/notify/NotificationCenter.h"

#include <QWidget>

#include <memory>
#include <string>

class QComboBox;
class QLabel;

namespace tarnwick {
class AppSettings;
class StartupPresetCoordinator;
namespace platform {
class ManagedObjectContext;
}

namespace settings {

class StartupPresetChoices;

class StartupPresetSettingsRow final : public QWidget {
public:
    StartupPresetSettingsRow(AppSettings& settings, StartupPresetCoordinator* coordinator,
                             platform::ManagedObjectContext* context, QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }
    QLabel* noteLabel() const { return note_; }
    const StartupPresetRowState& state() const;
    // Draws again from the settings, the coordinator and the fetch.
    void refresh();

private:
    void storedValueMayHaveChanged();

    AppSettings& settings_;
    StartupPresetCoordinator* coordinator_;
    std::unique_ptr<LivePresetFetch> presets_;
    std::string lastStoredValue_;
    QComboBox* picker_ = nullptr;
    StartupPresetChoices* choices_ = nullptr;
    QLabel* note_ = nullptr;
    platform::ObserverToken settingChanges_;
    platform::ObserverToken messageChanges_;
};

} // namespace settings
} // namespace tarnwick
