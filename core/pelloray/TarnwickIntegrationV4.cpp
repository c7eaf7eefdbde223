// The version-4 half of the legacy transport: Pelloray 4 publishes its docks in the shared
// app-group suite and announces changes; each show, hide or toggle goes out as one command
// notification, unacknowledged.
#include "core/pelloray/PellorayLog.h"
#include "core/pelloray/SharedConstants.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/foundation/Date.h"

namespace tarnwick {

void TarnwickIntegration::loadV4Docks()
{
    // A value that is not data (a string, say) counts as absent; one unreadable dock makes the
    // whole list unreadable.
    std::optional<std::vector<PellorayInfo>> docks;
    if (sharedDefaults_) {
        sharedDefaults_->synchronize();
        if (auto data = sharedDefaults_->dataForKey(SharedConstants::availableDocksKey)) {
            auto decoded = PellorayInfo::decodeList(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
            if (decoded)
                docks = std::move(*decoded);
        }
    }
    if (!docks) {
        disconnect();
        setActiveVersion(std::nullopt);
        return;
    }
    const auto lastUpdate = platform::dateFromUnixSeconds(sharedDefaults_->doubleForKey(SharedConstants::lastUpdateKey));
    const bool any = !docks->empty();
    publishConnectedDocks(std::move(*docks), lastUpdate);

    // Ready for the startup preset once Pelloray has written its list since it was launched.
    auto running = env_.applications->running(SharedConstants::pellorayBundleIdentifier);
    if (running.empty() || !running.front().launchDate)
        return;
    isReadyForStartup_ = any && lastUpdate >= *running.front().launchDate;
}

void TarnwickIntegration::sendV4Batch(const std::vector<std::string>& visible, const std::vector<std::string>& hidden,
                                      const std::string& source)
{
    pellorayLog().notice("Pelloray 4 desired state source={} hide={} show={}", source, hidden.size(), visible.size());
    for (const auto& id : hidden)
        sendV4Command(id, DockAction::hide);
    for (const auto& id : visible)
        sendV4Command(id, DockAction::show);
}

void TarnwickIntegration::sendV4Command(const std::string& dockId, DockAction action)
{
    std::string text;
    try {
        text = PellorayCommand(dockId, action, now()).toJson().dump();
    } catch (const nlohmann::json::exception&) {
        return; // an id that is not UTF-8 cannot be sent
    }
    env_.distributed->post(SharedConstants::commandNotification, std::move(text));
}

} // namespace tarnwick
