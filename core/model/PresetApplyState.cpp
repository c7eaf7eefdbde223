#include "core/model/PresetApplyState.h"

namespace tarnwick {

platform::UserDefaults PresetApplyState::sharedDefaults(const std::optional<std::string>&)
{
    return platform::UserDefaults::standard();
}

std::optional<platform::Uuid> PresetApplyState::lastAppliedID() const { return std::nullopt; }
std::optional<std::string> PresetApplyState::lastAppliedName() const { return std::nullopt; }
void PresetApplyState::recordSuccessfulApply(const std::optional<platform::Uuid>&, const std::string&) const {}
bool PresetApplyState::shouldSkip(const std::optional<platform::Uuid>&, bool, const std::vector<std::string>&,
                                  const CurrentAppsReader&) const
{
    return false;
}
bool PresetApplyState::appsMatch(const std::vector<std::string>&, const std::vector<std::string>&) { return false; }

} // namespace tarnwick
