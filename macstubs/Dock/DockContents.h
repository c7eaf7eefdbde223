#pragma once
// What the Dock shows, read once at start from the domain "com.apple.dock", as the Dock does.
#include "macstubs/dockstate/DockState.h"
#include "platform/plist/PlistValue.h"

namespace tarnwick::dockkit {

// The published state for a domain dictionary (pid and start times are left for the caller).
DockState dockContents(const platform::PlistValue& domain);

} // namespace tarnwick::dockkit
