#pragma once
// The presets contract's hand-written head: the provider's and the intended consumer's bundle
// identifiers. The records, TarnwickPresetsAPI and TarnwickPresetsClient come from the generated
// half, in the contract's own namespace; this head makes them names of tarnwick::wyrlo, where the
// application has always used them.
#include <string>

#include "wyrlo/contracts/TarnwickWyrloContract/WyrloContract.generated.h"
#include "wyrlo/transport/WyrloClient.h"

namespace tarnwick::wyrlo {
using namespace contracts::TarnwickPresets;
}

namespace tarnwick::wyrlo::TarnwickWyrlo {
inline constexpr char providerBundleID[] = "com.ovrin.Tarnwick";
inline constexpr char mivorelBundleID[] = "com.ovrin.Mivorel";
} // namespace tarnwick::wyrlo::TarnwickWyrlo
