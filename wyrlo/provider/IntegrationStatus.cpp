/*
 * Builds a status value from a grant's pairing record and translates its state to text and back,
 * with rawValue as the one source of the names.
 */
#include "wyrlo/provider/IntegrationStatus.h"

#include <ostream>

namespace tarnwick::wyrlo {

IntegrationStatus IntegrationStatus::from(const PairingRecord& record, State state)
{
    return {record.credential.id(), record.label, record.providerBundleID, record.scopes, state};
}

std::string_view IntegrationStatus::rawValue(State state)
{
    switch (state) {
    case State::ready:
        return "ready";
    case State::unavailable:
        return "unavailable";
    case State::revocationPending:
        return "revocationPending";
    }
    return "ready";
}

std::optional<IntegrationStatus::State> IntegrationStatus::stateFromRawValue(std::string_view raw)
{
    // A new state must be added here as well as to the switch, or its own name would read back as
    // nullopt.
    for (auto state : {State::ready, State::unavailable, State::revocationPending})
        if (rawValue(state) == raw)
            return state;
    return std::nullopt;
}

void PrintTo(const IntegrationStatus& status, std::ostream* os)
{
    *os << status.id.string() << " " << IntegrationStatus::rawValue(status.state);
}

} // namespace tarnwick::wyrlo
