#pragma once
// DockPreset.pellorayConfiguration: a preset's companion-dock choice, stored as JSON text in its
// `pellorayConfig` attribute and read through a one-entry cache on the preset object, so repeated
// reads of an unchanged text cost one string comparison. Use on the preset's context thread.
#include "core/model/DockPreset.h"
#include "core/pelloray/PellorayRecords.h"

#include <cstdint>
#include <optional>

namespace tarnwick {

// None when the attribute is absent or unreadable (not JSON, a missing key, a wrong type).
std::optional<PellorayConfiguration> pellorayConfiguration(const DockPreset& preset);
// Stores the configuration's compact JSON text, or makes the attribute absent for none. Saving
// the store is the caller's task.
void setPellorayConfiguration(DockPreset& preset, const std::optional<PellorayConfiguration>& configuration);

// How many texts the reads above have decoded in this process (for checks of the cache).
std::uint64_t pellorayConfigurationDecodeCount();

} // namespace tarnwick
