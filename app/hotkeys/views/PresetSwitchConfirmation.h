#pragma once
// The switch confirmation of a hotkey as a Qt message box.
#include "app/hotkeys/ShortcutManager.h"

namespace tarnwick {

// Shows the confirmation as a QMessageBox (information icon; "Switch" is the default button and
// answers Return, "Cancel" answers Escape), raised and activated, and runs it modally. True
// for "Switch".
bool runPresetSwitchConfirmation(const HotkeyPresetSwitchConfirmationContent& content);

} // namespace tarnwick
