#pragma once
// A settings view's live list of all presets (order ascending, then newest first): fetched from
// the main context, and fetched again after every save of that context and every
// "DockPresetManager.PresetsDidChangeNotification", so changes made elsewhere show at once.
#include "core/model/DockPreset.h"
#include "platform/notify/NotificationCenter.h"

#include <functional>
#include <memory>
#include <string>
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
    // `properties`: what the view reads of each preset (empty: all); presets not yet loaded come
    // back holding only those, so a large library is not read whole for a list of names.
    LivePresetFetch(platform::ManagedObjectContext* context, QObject* owner, std::function<void()> changed,
                    std::vector<std::string> properties = {});
    const std::vector<std::shared_ptr<DockPreset>>& presets() const { return presets_; }
    void refetch();

private:
    platform::ManagedObjectContext* context_;
    std::vector<std::string> properties_;
    std::vector<std::shared_ptr<DockPreset>> presets_;
    platform::ObserverToken saves_;
    platform::ObserverToken presetChanges_;
};

} // namespace settings
} // namespace tarnwick
