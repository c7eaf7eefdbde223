#pragma once
// A settings view's live list of all presets (order ascending, then newest first): fetched from
// the main context, and fetched again after every save of that context and every
// "DockPresetManager.PresetsDidChangeNotification", so changes made elsewhere show at once.
#include "core/model/DockPreset.h"
#include "platform/notify/NotificationCenter.h"

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace tarnwick {
namespace platform {
class ManagedObjectContext;
}

namespace settings {

class LivePresetFetch {
public:
    // `changed` runs (on the main thread, in a later turn) after each new fetch, while `owner` lives.
    LivePresetFetch(platform::ManagedObjectContext* context, QObject* owner, std::function<void()> changed);
    const std::vector<std::shared_ptr<DockPreset>>& presets() const { return presets_; }
    void refetch();

private:
    platform::ManagedObjectContext* context_;
    std::vector<std::shared_ptr<DockPreset>> presets_;
    platform::ObserverToken saves_;
    platform::ObserverToken presetChanges_;
};

} // namespace settings
} // namespace tarnwick
