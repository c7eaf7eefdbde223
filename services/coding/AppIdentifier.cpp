/*
 * Maps the application identifiers to text and back; the way back compares with rawValue, so each
 * spelling stands in one place.
 */
#include "services/coding/AppIdentifier.h"

namespace tarnwick::services {

std::string_view rawValue(AppIdentifier app)
{
    // A further enumerator needs a branch of its own here, or it would read as "bexfen".
    return app == AppIdentifier::pelloray ? "pelloray" : "bexfen";
}

std::optional<AppIdentifier> appIdentifierFromRaw(std::string_view text)
{
    for (AppIdentifier app : kAllAppIdentifiers)
        if (rawValue(app) == text)
            return app;
    return std::nullopt;
}

} // namespace tarnwick::services
