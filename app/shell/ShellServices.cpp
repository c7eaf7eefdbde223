/*
 * Gives the shell's collaborators neutral behaviour: a display update only posts its completion to
 * the main queue, integration requests are ignored, and no preset has a shortcut.
 */
#include "app/shell/ShellServices.h"

#include "platform/dispatch/MainQueue.h"

namespace tarnwick {

void LockDockStartup::updateAvailableDisplays(std::function<void()> completion)
{
    if (completion)
        platform::MainQueue::shared().post(std::move(completion));
}

void PellorayDocks::applyPellorayIntegration(const std::string& presetName)
{
    (void)presetName;
}

std::optional<PresetShortcut> ShortcutLookup::shortcutForPreset(const platform::Uuid& presetID)
{
    (void)presetID;
    return std::nullopt;
}

} // namespace tarnwick
