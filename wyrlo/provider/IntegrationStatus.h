#pragma once
// The state of one served grant, as the settings list shows it.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/Uuid.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {

struct IntegrationStatus {
    enum class State { ready, unavailable, revocationPending };

    platform::Uuid id;
    std::optional<std::string> label;
    std::string providerBundleID;
    std::set<std::string> scopes;
    State state = State::ready;

    static IntegrationStatus from(const PairingRecord& record, State state);

    static std::string_view rawValue(State state);
    // Exact match of a case name; nullopt for any other text.
    static std::optional<State> stateFromRawValue(std::string_view raw);

    friend bool operator==(const IntegrationStatus&, const IntegrationStatus&) = default;
};

void PrintTo(const IntegrationStatus& status, std::ostream* os);

} // namespace tarnwick::wyrlo
