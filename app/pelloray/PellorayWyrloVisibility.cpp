// Dock visibility commands: the framework's show, hide, toggle and preset apply over the live
// session. Until they are built every command is refused quietly.
#include "app/pelloray/PellorayWyrloService.h"

namespace tarnwick {

void PellorayWyrloService::apply(const std::vector<std::string>& visibleDockIds,
                                 const std::vector<std::string>& hiddenDockIds, const std::string& source)
{
    (void)visibleDockIds;
    (void)hiddenDockIds;
    (void)source;
}

void PellorayWyrloService::showDock(const std::string& id)
{
    (void)id;
}

void PellorayWyrloService::hideDock(const std::string& id)
{
    (void)id;
}

void PellorayWyrloService::toggleDock(const std::string& id)
{
    (void)id;
}

void PellorayWyrloService::sendVisibility(std::vector<wyrlo::DockVisibilityChange> changes, std::string source)
{
    (void)changes;
    (void)source;
}

void PellorayWyrloService::sendDockAction(const std::string& id, wyrlo::DockVisibilityAction action, std::string source)
{
    (void)id;
    (void)action;
    (void)source;
}

bool PellorayWyrloService::canAutomate(std::uint64_t revision) const
{
    (void)revision;
    return false;
}

asio::awaitable<void> PellorayWyrloService::deliverVisibility(std::vector<wyrlo::DockVisibilityChange> changes,
                                                              std::string source, std::string bundleID,
                                                              std::uint64_t revision)
{
    (void)changes;
    (void)source;
    (void)bundleID;
    (void)revision;
    co_return;
}

} // namespace tarnwick
