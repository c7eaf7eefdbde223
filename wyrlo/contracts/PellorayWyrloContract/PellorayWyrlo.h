#pragma once
// The Pelloray docks contract's hand-written head: the bundle identifiers of both generations of
// Pelloray and of this application, the docks contract's scopes, the snapshot limits, and the
// mapping from a bundle identifier to a generation. The records, PellorayDocksAPI and
// PellorayDocksClient come from the generated half, in the contract's own namespace; this head
// makes them names of tarnwick::wyrlo, where the application has always used them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wyrlo/contracts/PellorayWyrloContract/WyrloContract.generated.h"
#include "platform/foundation/NoDestructor.h"
#include "wyrlo/transport/WyrloClient.h"

namespace tarnwick::wyrlo {

using namespace contracts::PellorayDocks;

namespace PellorayWyrlo {
inline constexpr char pelloray4BundleID[] = "tamblor.pelloray";
inline constexpr char pelloray5BundleID[] = "com.ovrinstudio.Pelloray";
inline constexpr char tarnwickBundleID[] = "com.ovrin.Tarnwick";
// Newest generation first: a caller taking the first installed entry prefers Pelloray 5.
inline const platform::NoDestructor<std::vector<std::string>> providerBundleIDs(std::vector<std::string>{"com.ovrinstudio.Pelloray", "tamblor.pelloray"});

inline constexpr int maximumDocksPerSnapshot = 24;
inline constexpr int maximumItemsPerDock = 8;
inline constexpr int maximumItemPathLength = 512;

// The scopes of the docks contract's actions, read from its action map once per process.
const std::string& readScope();
const std::string& controlScope();
const std::string& observeScope();

// Exact, case-sensitive: "tamblor.pelloray" is pelloray4, "com.ovrinstudio.Pelloray" pelloray5.
std::optional<PellorayGeneration> generation(std::string_view forProviderBundleID);
} // namespace PellorayWyrlo

// The same mapping under the name the integration's texts use.
inline std::optional<PellorayGeneration> pellorayGeneration(std::string_view bundleID)
{
    return PellorayWyrlo::generation(bundleID);
}

// "Pelloray 4" or "Pelloray 5".
std::string_view displayName(PellorayGeneration generation);

} // namespace tarnwick::wyrlo
