#pragma once
// What the apply engine reaches outside the Dock engine and the preset store: the Dock itself
// (through a backend that tests can replace), the preset's app actions (app/actions) and the companion-dock
// integration, each built by its own component behind these interfaces.
#include "app/actions/AppActionRunner.h"
#include "app/dock/CurrentDockSnapshot.h"
#include "app/dock/DockReadError.h"
#include "core/docktiles/DockWritePlan.h"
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
    // The writers: the preset's tiles into the Dock's preferences, each command followed by
    // DockWrite::stepWritten(); the Dock is not restarted.
    virtual bool writeUsingDockutil(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                                    const std::string& presetName, const std::string& dockutilPath);
    virtual bool writeUsingDefaults(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                                    const std::string& presetName);
    // The Dock's restart once a writer's commands all succeeded: `killall Dock` as a Dock command
    // (the quit stops it) and the pause while the Dock starts again.
    virtual bool restartAfterWrite(docktiles::WriteMethod method, const std::string& presetName);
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
