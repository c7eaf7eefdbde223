#include "app/apply/ApplyServices.h"

#include "app/dock/DockManager.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

Expected<CurrentDockSnapshot, DockReadError> DockBackend::readCurrentDock() { return DockManager::readCurrentDock(); }

std::optional<std::string> DockBackend::bundledDockutil() { return DockManager::bundledDockutil(); }

std::optional<std::string> DockBackend::locateDockutil() { return DockManager::locateDockutil(); }

bool DockBackend::applyUsingDockutil(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                                     const std::string& presetName, const std::string& dockutilPath)
{
    return DockManager::applyPresetUsingDockutil(apps, items, presetName, dockutilPath);
}

bool DockBackend::applyUsingDefaults(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                                     const std::string& presetName)
{
    return DockManager::applyPresetUsingDefaults(apps, items, presetName);
}

std::optional<std::string> DockBackend::exportPreferences() { return DockManager::exportDockPreferences(); }

bool DockBackend::restorePreferences(const std::string& exported) { return DockManager::restoreDockPreferences(exported); }

std::optional<PellorayConfiguration> PellorayConfiguration::decode(const std::string& json)
{
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;
    auto list = [&](const char* key) -> std::optional<std::vector<std::string>> {
        auto it = parsed.find(key);
        if (it == parsed.end() || !it->is_array())
            return std::nullopt;
        std::vector<std::string> ids;
        for (const auto& element : *it) {
            if (!element.is_string())
                return std::nullopt;
            ids.push_back(element.get<std::string>());
        }
        return ids;
    };
    auto visible = list("visibleDockIds");
    auto hidden = list("hiddenDockIds");
    if (!visible || !hidden)
        return std::nullopt;
    return PellorayConfiguration{std::move(*visible), std::move(*hidden)};
}

} // namespace tarnwick
