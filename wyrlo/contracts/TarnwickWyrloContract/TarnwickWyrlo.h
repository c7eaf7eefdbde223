#pragma once
// The presets contract's hand-written head: the provider's and the intended consumer's bundle
// identifiers. The records, TarnwickPresetsAPI and TarnwickPresetsClient come from the generated
// half.
#include <string>

#include "wyrlo/contracts/TarnwickWyrloContract/WyrloContract.generated.h"

namespace tarnwick::wyrlo::TarnwickWyrlo {
inline const std::string providerBundleID = "com.ovrin.Tarnwick";
inline const std::string mivorelBundleID = "com.ovrin.Mivorel";
} // namespace tarnwick::wyrlo::TarnwickWyrlo
