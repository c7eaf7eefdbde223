// The docks Pelloray reports, handed to the core framework: each snapshot of the live session
// (the first one, those the event stream brings, those read on demand), newest revision first,
// and the end of the session, after which the framework hears that no docks are known.
#include "app/pelloray/PellorayWyrloService.h"

namespace tarnwick {

using wyrlo::WyrloError;

void PellorayWyrloService::reportNoSession()
{
    logger_.notice("Pelloray Wyrlo inventory: connected=0");
    deps_.integration->updateWyrloInventory(std::nullopt, sessionVersion_, false, std::nullopt);
}

asio::awaitable<void> PellorayWyrloService::readSnapshot()
{
    auto self = shared_from_this();
    if (!client_)
        throw WyrloError(WyrloError::Case::disconnected);
    // Both are taken before the wait, during which sessionEnded may empty client_; an answer from
    // a session since replaced is recognised by its generation and dropped in applySnapshot.
    const auto generation = generation_;
    auto client = *client_;
    noteSent();
    auto reading = client.snapshot(kSnapshotTimeoutSeconds);
    auto snapshot = co_await std::move(reading);
    applySnapshot(snapshot, generation);
}

void PellorayWyrloService::applySnapshot(const wyrlo::PelloraysSnapshot& snapshot, std::uint64_t generation)
{
    if (generation != generation_)
        return;
    // Revisions are compared only within one session. Holding 7, a snapshot with 6 is dropped and
    // another 7 is applied again; a different session ID is accepted at any revision, so snapshot_
    // may outlive its session.
    if (snapshot_ && snapshot_->sessionID == snapshot.sessionID && snapshot.revision < snapshot_->revision)
        return;
    snapshot_ = snapshot;
    sessionVersion_ = providerVersion(snapshot);
    std::vector<PellorayInfo> docks;
    docks.reserve(snapshot.docks.size());
    for (const auto& dock : snapshot.docks)
        docks.push_back(dockInfo(dock));
    std::string ids;
    for (const auto& dock : docks)
        ids += (ids.empty() ? "" : ",") + dock.id;
    logger_.notice("Pelloray Wyrlo inventory: connected=1 revision={} docks={}", static_cast<long long>(snapshot.revision),
                   platform::Public(ids));
    changed();
    // docks is moved away here, so nothing after this line may read it.
    deps_.integration->updateWyrloInventory(std::move(docks), sessionVersion_, true, snapshot.sessionID);
}

// Reads until the stream ends, fails or is cancelled. The service is held weakly and locked for
// each delivery, so a quiet stream does not keep it alive.
asio::awaitable<void> PellorayWyrloService::followEvents(std::weak_ptr<PellorayWyrloService> service,
                                                         std::shared_ptr<wyrlo::WyrloClient> transport,
                                                         wyrlo::PellorayDocksClient client, bool observe,
                                                         std::uint64_t generation)
{
    (void)client;
    auto events = transport->events();
    for (;;) {
        std::optional<wyrlo::WyrloMessage> message;
        try {
            auto next = events->next();
            message = co_await std::move(next);
            if (message) {
                auto checking = wyrlo::throwIfCancelled();
                co_await std::move(checking);
            }
            // With observe off, messages are read and discarded, yet the end of the stream is
            // still noticed. A message that fails to decode ends the session through the catch
            // below.
            if (message && observe) {
                auto event = wyrlo::PellorayDocksClient::decodeEvent(*message);
                if (auto self = service.lock())
                    self->applySnapshot(std::get<0>(event.payload), generation);
            }
        } catch (...) {
            auto error = std::current_exception();
            // A cancelled reader leaves without sessionEnded, so it sets no failure and schedules
            // no reconnect.
            if (wyrlo::isCancellation(error))
                co_return;
            if (auto self = service.lock())
                self->sessionEnded(generation, error);
            co_return;
        }
        // An empty result is the stream's end without an error; the null pointer selects the
        // message for a closed connection.
        if (!message) {
            if (auto self = service.lock())
                self->sessionEnded(generation, nullptr);
            co_return;
        }
    }
}

void PellorayWyrloService::sessionEnded(std::uint64_t generation, std::exception_ptr error)
{
    // A reader of an earlier session must not tear down the one now open.
    if (generation != generation_)
        return;
    keepAliveTimer_.cancel();
    // Saved before the reset below, since the reconnect at the end needs to know its target.
    lastConnectionTargetBundleID_ = sessionBundleID_;
    eventTask_.reset();
    client_.reset();
    sessionBundleID_.reset();
    if (error) {
        const auto text = connectionErrorText(error);
        state_ = ConnectionState::failed(text);
        statusMessage_ = text;
    } else {
        state_ = records_.empty() ? StateKind::notPaired : StateKind::disconnected;
        statusMessage_ = "Pelloray closed the connection.";
    }
    changed();
    reportNoSession();
    // The connection's end is no choice of the user's: the session comes back by itself, waiting
    // longer after each session that ended soon after it opened.
    if (deps_.clock->now() - sessionOpenedAt_ >= platform::durationOfSeconds(kLongestReconnectSeconds))
        reconnectDelay_ = kFirstReconnectSeconds;
    // Nothing is scheduled when the ended session had no bundle ID.
    if (lastConnectionTargetBundleID_)
        scheduleReconnect(*lastConnectionTargetBundleID_);
}

} // namespace tarnwick
