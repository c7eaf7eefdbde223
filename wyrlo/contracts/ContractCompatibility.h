#pragma once
// Can a provider serving one contract serve a client built against its own copy? Every finding
// is collected, in an order fixed by the inputs; an empty list means compatible.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wyrlo/contracts/ContractSchema.h"

namespace tarnwick::wyrlo {

namespace ContractCompatibility {

// Wire-type comparisons allowed per call; bounds the work a peer's schema can cause.
inline constexpr int comparisonBudget = 4096;

// Absent required sets mean every id of the client schema. Throws the validation diagnostic of
// an invalid schema (client first).
std::vector<ContractDiagnostic> diagnostics(const ContractSchema& client, const ContractSchema& provider,
                                            const std::optional<std::set<std::string>>& requiredActions,
                                            const std::optional<std::set<std::string>>& requiredEvents,
                                            std::int64_t minimumMinor);

} // namespace ContractCompatibility
} // namespace tarnwick::wyrlo
