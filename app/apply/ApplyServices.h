#pragma once
// What the apply engine reaches outside the Dock engine and the preset store: the Dock itself
// (through a backend that tests can replace), the preset's app actions (app/actions) and the companion-dock
// integration, each built by its own component behind these interfaces.
#include "app/actions/AppActionRunner.h"
#include "app/dock/CurrentDockSnapshot.h"
#include "app/dock/DockReadError.h"
#include "core/model/DockItemDescriptor.h"
#include "core/pelloray/PellorayRecords.h"
#include "platform/foundation/Expected.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// Reading and writing the live Dock. The default implementation is the Dock engine's.
class DockBackend {
public:
    virtual ~DockBackend() = default;
    virtual Expected<CurrentDockSnapshot, DockReadError> readCurrentDock();
    // dockutil inside the application bundle, then an installed one.
    virtual std::optional<std::string> bundledDockutil();
    virtual std::optional<std::string> locateDockutil();
    virtual bool applyUsingDockutil(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                                    const std::string& presetName, const std::string& dockutilPath);
    virtual bool applyUsingDefaults(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                                    const std::string& presetName);
    // The Dock's preferences before a write, and putting them back after a failed one.
    virtual std::optional<std::string> exportPreferences();
    virtual bool restorePreferences(const std::string& exported);
    // `killall Dock`, never cut short: the Dock starts again with its preferences.
    virtual bool restartDock();
};

// The companion-app integration: reconciles the configuration with the docks it knows and sends
// the show and hide commands itself; the engine does not wait for the companion app.
class PellorayIntegration {
public:
    virtual ~PellorayIntegration() = default;
    virtual void apply(const PellorayConfiguration& configuration, const std::string& source) = 0;
};

} // namespace tarnwick
