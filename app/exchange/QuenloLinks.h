#pragma once
// How the exchange views reach Quenlo: the import client with the authorities named by
// TARNWICK_QUENLO_CA_FILE added to the system's (tests, private deployments).
#include <string>

#include "core/quenlo/QuenloImportClient.h"
#include "core/quenlo/QuenloTLSOptions.h"

namespace tarnwick {

inline constexpr const char* kQuenloCAFileVariable = "TARNWICK_QUENLO_CA_FILE";

QuenloTLSOptions quenloTLSOptions();
// The body of a preset link; throws QuenloImportClient::ImportError. Blocks.
std::string downloadPresetLink(const platform::Url& link);

} // namespace tarnwick
