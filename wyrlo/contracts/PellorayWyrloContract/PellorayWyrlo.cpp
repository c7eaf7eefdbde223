/*
 * Looks up each docks scope in the generated action map on first use and caches it, and translates
 * bundle identifiers to generations and generations to display names.
 */
#include "platform/foundation/NoDestructor.h"
#include "wyrlo/contracts/PellorayWyrloContract/PellorayWyrlo.h"

namespace tarnwick::wyrlo {

namespace {
// An action missing from the map yields the fallback instead of an error.
std::string scopeOf(const std::string& actionID, const char* fallback)
{
    const auto& actions = *PellorayDocksAPI::actions;
    auto it = actions.find(actionID);
    return it == actions.end() ? std::string(fallback) : it->second;
}
} // namespace

namespace PellorayWyrlo {

const std::string& readScope()
{
    // Initialised once, even under concurrent first calls, and never destroyed, so the returned
    // reference stays valid during exit.
    static const platform::NoDestructor<std::string> scope(scopeOf("pelloray.docks.read", "pelloray.docks.read"));
    return *scope;
}

const std::string& controlScope()
{
    // Key and fallback differ here: without a visibility entry the scope is
    // "pelloray.docks.control", not the action's ID.
    static const platform::NoDestructor<std::string> scope(scopeOf("pelloray.docks.visibility", "pelloray.docks.control"));
    return *scope;
}

const std::string& observeScope()
{
    static const platform::NoDestructor<std::string> scope(scopeOf("pelloray.docks.observe", "pelloray.docks.observe"));
    return *scope;
}

std::optional<PellorayGeneration> generation(std::string_view forProviderBundleID)
{
    if (forProviderBundleID == "tamblor.pelloray")
        return PellorayGeneration::pelloray4;
    if (forProviderBundleID == "com.ovrinstudio.Pelloray")
        return PellorayGeneration::pelloray5;
    return std::nullopt;
}

} // namespace PellorayWyrlo

std::string_view displayName(PellorayGeneration generation)
{
    switch (generation.caseValue()) {
    case PellorayGeneration::pelloray4:
        return "Pelloray 4";
    case PellorayGeneration::pelloray5:
        return "Pelloray 5";
    }
    // Reached only by a value outside both cases; omitting a default label lets compilers warn
    // about an unhandled new case.
    return "Pelloray";
}

} // namespace tarnwick::wyrlo
