/*
 * Gives the shell one object through which to start the Last Context windows, backed by the shared
 * window manager.
 */
#include "app/lastcontextui/LastContextStartup.h"

#include "app/lastcontext/LastContextWindowManager.h"
#include "app/lastcontextui/LastContextPanel.h"

namespace tarnwick {

namespace {

class SharedLastContextWindows final : public LastContextWindows {
public:
    void startObserving() override { LastContextWindowManager::shared().startObserving(); }
};

} // namespace

std::shared_ptr<LastContextWindows> makeLastContextWindows(LastContextSymbolLookup symbols)
{
    // Done before the adapter is returned, so its startObserving finds the presenter already set.
    LastContextWindowManager::setSharedPresenter(std::make_shared<QtLastContextPresenter>(std::move(symbols)));
    return std::make_shared<SharedLastContextWindows>();
}

} // namespace tarnwick
