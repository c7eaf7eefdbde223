// The writers of an apply's Dock write: the one the settings choose, handed to the Dock write's
// transaction, and what the user is told when the write fails.
#include "app/apply/DockApplyEngine.h"

#include "app/appsettings/AppSettings.h"
#include "app/dock/DockManager.h"
#include "app/dock/DockWriteFailure.h"
#include "platform/log/Console.h"

#include <memory>

namespace tarnwick {

using platform::console;

DockWriter DockApplyEngine::dockWriter(const AppliedPresetSnapshot& preset)
{
    // The method the commands used decides how the restart after them is told.
    auto method = std::make_shared<docktiles::WriteMethod>(docktiles::WriteMethod::defaultsImport);
    DockWriter writer;
    writer.writeCommands = [this, &preset, method] {
        const std::string& name = preset.name;
        DockWriteFailure::takeItem(); // an earlier write's items are not this one's
        DockWriteFailure::takeLeftOut();
        if (!settings().useDockutil()) {
            console("User has disabled dockutil usage. Using defaults method.");
            DockManager::logger().info("applyPreset backend=defaults reason=userDisabledDockutil preset='{}'", name);
            return dock().writeUsingDefaults(preset.apps, preset.items, name);
        }
        if (auto bundled = dock().bundledDockutil()) {
            console("dockutil found in the app bundle at " + *bundled + ". Applying preset using dockutil method.");
            DockManager::logger().info("applyPreset backend=dockutil source=bundle preset='{}'", name);
            *method = docktiles::WriteMethod::dockutil;
            return dock().writeUsingDockutil(preset.apps, preset.items, name, *bundled);
        }
        if (auto installed = dock().locateDockutil()) {
            console("dockutil found at " + *installed + ". Applying preset using dockutil method.");
            DockManager::logger().info("applyPreset backend=dockutil source=system preset='{}'", name);
            *method = docktiles::WriteMethod::dockutil;
            return dock().writeUsingDockutil(preset.apps, preset.items, name, *installed);
        }
        console("dockutil not found. Applying preset using defaults method.");
        DockManager::logger().info("applyPreset backend=defaults reason=dockutilMissing preset='{}'", name);
        return dock().writeUsingDefaults(preset.apps, preset.items, name);
    };
    writer.restartDock = [this, &preset, method] { return dock().restartAfterWrite(*method, preset.name); };
    return writer;
}

void DockApplyEngine::reportRolledBackWrite(const AppliedPresetSnapshot& preset, DockWrite::Undo undo)
{
    const std::string& name = preset.name;
    DockWriteFailure::takeLeftOut();
    switch (undo) {
    case DockWrite::Undo::putBack:
        console("Dock write for preset '" + name + "' failed; the Dock's preferences were put back as they were");
        DockManager::logger().error("applyPreset: Dock preferences restored after the failed write of '{}'", name);
        break;
    case DockWrite::Undo::leftAsArranged: {
        // Someone else wrote the Dock's tiles meanwhile: theirs stay, and the user hears why.
        const DockWrite::Recovery left{DockWrite::Recovery::Outcome::leftAsArranged, {preset.id, name}};
        console(left.text());
        DockManager::logger().error("applyPreset: the Dock changed during the failed write of '{}'; left as it is", name);
        postNotice("tarnwick-apply-put-back-", "Tarnwick left the Dock as it is", left.text());
        break;
    }
    case DockWrite::Undo::notPutBack:
        dockPreferencesUnsettled_ = true;
        console("Dock write for preset '" + name
                + "' failed and the Dock's preferences could not be put back; the next auto-save will be skipped");
        DockManager::logger().error("applyPreset: Dock preferences NOT restored after the failed write of '{}'", name);
        break;
    }
    // A write stopped by the quit is no failure to tell: the Dock is as it was.
    if (!quitRequested())
        reportFailedWrite(name, DockWriteFailure::takeItem());
}

} // namespace tarnwick
