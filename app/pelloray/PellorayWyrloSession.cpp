// The live session over saved access: opening it (the located Pelloray copy verified, its port
// resolved, the docks contract negotiated and the first snapshot read), closing it, switching the
// provider it talks to, the keep-alive read that stops Pelloray's servers from dropping a silent
// session, and opening a session again, with growing waits, after it ended by itself. Each opening
// takes a new session generation; whatever still runs for an older one finds the generation
// changed and leaves the service alone.
#include "app/pelloray/PellorayWyrloService.h"

#include <algorithm>

#include "wyrlo/transport/WyrloRuntime.h"

namespace tarnwick {

using wyrlo::WyrloError;

// ---- Session with saved access ------------------------------------------------------------------------

asio::awaitable<void> PellorayWyrloService::connectSaved(std::string bundleID, std::optional<platform::Url> applicationURL)
{
    // The local copy of the shared pointer lives in the coroutine frame, so the service cannot be
    // destroyed while this call is suspended in one of its waits.
    auto self = shared_from_this();
    if (stopping_ || automationGate_.isPaused || storageError_)
        throw wyrlo::cancellationError();
    auto found = records_.find(bundleID);
    if (found == records_.end())
        throw WyrloError(WyrloError::Case::pairingRequired);
    // One connect task exists at a time. A second call for the same provider waits for the running
    // task and shares its outcome, while a call for another provider cancels that task and starts
    // its own below.
    if (connectTask_) {
        if (connectTaskBundleID_ == bundleID) {
            auto joined = connectTask_;
            auto waiting = awaitTask(joined);
            co_await std::move(waiting);
            co_return;
        }
        connectTask_->cancel();
    }
    // The id tells this task apart from a later one. If another provider's call replaces it during
    // the wait, clearConnectTask(id) finds a different id and leaves the newer task registered.
    const auto id = platform::Uuid::generate();
    // The connect task holds the service until it ends.
    auto task = spawn(queue(), wyrlo::keepingAlive(self, runSavedAccessSession(found->second, bundleID,
                                                                                std::move(applicationURL))));
    connectTask_ = task;
    connectTaskID_ = id;
    connectTaskBundleID_ = bundleID;
    changed();
    // The failure is kept and rethrown at the end so that the connect task is cleared on success
    // and on failure alike. Left registered, a finished task would be joined by the next call for
    // the same provider and no new session would open.
    std::exception_ptr failure;
    try {
        auto waiting = awaitTask(task);
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
        // Our own wait was cancelled while the task still runs: the task goes with it.
        if (!task->done && wyrlo::isCancellation(failure))
            task->cancel();
    }
    clearConnectTask(id);
    if (failure)
        std::rethrow_exception(failure);
}

void PellorayWyrloService::clearConnectTask(const std::optional<platform::Uuid>& id)
{
    // Only the call whose task is still the registered one may clear it; an older call waking up
    // late changes nothing.
    if (connectTaskID_ != id)
        return;
    connectTask_.reset();
    connectTaskID_.reset();
    connectTaskBundleID_.reset();
    changed();
}

asio::awaitable<void> PellorayWyrloService::runSavedAccessSession(wyrlo::PairingRecord record, std::string bundleID,
                                                                  std::optional<platform::Url> applicationURL)
{
    auto self = shared_from_this();
    // Cancellation is checked first, then the stop and pause flags, because either flag can be set
    // while this coroutine is suspended. The lambda captures this and stays in the coroutine
    // frame, so it outlives both of its uses.
    auto throwIfStopped = [this]() -> asio::awaitable<void> {
        auto cancelled = wyrlo::throwIfCancelled();
        co_await std::move(cancelled);
        if (stopping_ || automationGate_.isPaused)
            throw wyrlo::cancellationError();
    };
    auto checking = throwIfStopped();
    co_await std::move(checking);
    auto closing = closeSession();
    co_await std::move(closing);
    // Closing the old session suspends, and closeTransport swallows a cancelled wait, so a
    // cancellation or pause that arrived meanwhile has to be looked for again before a new session
    // starts.
    auto checkingAgain = throwIfStopped();
    co_await std::move(checkingAgain);

    // closeSession has already raised the generation once, so from 4 it went to 5 and this opening
    // owns 6. Taking the number only after the close keeps the two steps apart.
    const auto g = ++generation_;
    // openSession fills this in as soon as it has made a client. Null after a failure therefore
    // means that there is no connection to close.
    std::shared_ptr<wyrlo::WyrloClient> transport;
    std::exception_ptr failure;
    try {
        auto opening = openSession(record, bundleID, applicationURL, g, transport);
        co_await std::move(opening);
        co_return;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is saved here and
        // the cleanup that has to wait runs after the block.
        failure = std::current_exception();
    }

    if (transport) {
        auto closingTransport = closeTransport(transport);
        co_await std::move(closingTransport);
    }
    if (wyrlo::isCancellation(failure)) {
        // A changed generation means a later opening or close now owns the state, and this one
        // must not overwrite what it shows. The same test guards the failure text below.
        if (generation_ == g)
            stateAfterClose();
        throw wyrlo::cancellationError();
    }
    if (generation_ == g) {
        client_.reset();
        sessionBundleID_.reset();
        logger_.error("Pelloray connect failed: {}", platform::Public(exceptionText(failure)));
        const auto text = connectionErrorText(failure);
        state_ = ConnectionState::failed(text);
        statusMessage_ = text;
        changed();
        reportNoSession();
    }
    std::rethrow_exception(failure);
}

asio::awaitable<void> PellorayWyrloService::openSession(const wyrlo::PairingRecord& record, const std::string& bundleID,
                                                        const std::optional<platform::Url>& applicationURL,
                                                        std::uint64_t g, std::shared_ptr<wyrlo::WyrloClient>& transport)
{
    lastConnectionTargetBundleID_ = bundleID;
    state_ = StateKind::connecting;
    statusMessage_ = "Connecting to " + displayName(bundleID) + "\u2026";
    changed();

    const platform::Url url = applicationURL ? *applicationURL : deps_.workspace->locate(bundleID);
    // The copy must be signed as Pelloray before anything is opened or launched with it.
    const auto& expected = expectedSigners().at(bundleID);
    // Any WyrloError from the check becomes UnverifiedCopyError, which needsTheUser recognises, so
    // a copy that fails verification is not tried again on a timer.
    try {
        deps_.workspace->verifyBundle(url, expected.bundleID, expected.teamID);
    } catch (const WyrloError&) {
        throw UnverifiedCopyError();
    }
    std::uint16_t port = 0;
    // A resolver supplied through deps_ takes the place of the service's own resolver_; both
    // receive the credential id, the verified location and the bundle id from deps_.
    if (deps_.resolveEndpoint) {
        auto resolving = deps_.resolveEndpoint(record.credential.id(), url, deps_.bundleID);
        port = co_await std::move(resolving);
    } else {
        auto resolving = resolver_.resolveEndpoint(record.credential.id(), url, deps_.bundleID);
        port = co_await std::move(resolving);
    }
    auto afterResolve = wyrlo::throwIfCancelled();
    co_await std::move(afterResolve);
    // closeSession raises the generation without cancelling the connect task, so the cancellation
    // check alone would miss a session closed during the wait. Both checks follow each longer
    // stretch of waiting.
    if (generation_ != g)
        throw wyrlo::cancellationError();

    // The caller's variable is set before connect() runs, so a failure in connecting, subscribing
    // or reading still leaves runSavedAccessSession a transport to close.
    transport = deps_.makeClient(port, record.credential);
    wyrlo::PellorayDocksClient client(transport);
    auto connecting = client.connect();
    co_await std::move(connecting);
    // With the observe scope the first snapshot comes from subscribing; without it a plain read
    // supplies it. Either way the session has a snapshot before it is shown as connected.
    const bool observe = record.hasScope(wyrlo::PellorayWyrlo::observeScope());
    std::optional<wyrlo::PelloraysSnapshot> first;
    if (observe) {
        auto observing = client.subscribe(kSnapshotTimeoutSeconds);
        first.emplace(co_await std::move(observing));
    } else {
        auto reading = client.snapshot(kSnapshotTimeoutSeconds);
        first.emplace(co_await std::move(reading));
    }
    auto afterSnapshot = wyrlo::throwIfCancelled();
    co_await std::move(afterSnapshot);
    if (generation_ != g)
        throw wyrlo::cancellationError();

    // No co_await follows the last generation check, so the client, the snapshot and the connected
    // state are put in place without this coroutine suspending halfway.
    client_ = client;
    sessionBundleID_ = bundleID;
    applySnapshot(*first, g);
    state_ = StateKind::connected;
    statusMessage_ = "Connected to " + displayName(bundleID) + ".";
    changed();
    logger_.notice("Pelloray session connected: docks={} revision={} observe={}",
                   static_cast<long>(first->docks.size()), static_cast<long long>(first->revision), observe ? 1 : 0);
    // The event task gets only a weak pointer to the service, and the generation with which to
    // tell whether its session is still the current one.
    eventTask_ = spawn(queue(), followEvents(weak_from_this(), transport, client, observe, g));
    sessionOpenedAt_ = deps_.clock->now();
    // A session that opened ends the run of failures counted by scheduleReconnect. The grown wait
    // in reconnectDelay_ is not touched here.
    failedReconnects_ = 0;
    // This must come before scheduleKeepAlive, which counts its due time from lastSent_; an old
    // value would make the first keep-alive due too early.
    noteSent();
    scheduleKeepAlive(g);
}

asio::awaitable<void> PellorayWyrloService::closeSession()
{
    auto self = shared_from_this();
    // Raising the generation first makes pending timer callbacks and half-finished openings see
    // that they are outdated, even where cancelling them comes too late.
    const auto c = ++generation_;
    keepAliveTimer_.cancel();
    reconnectTimer_.cancel();
    if (eventTask_)
        eventTask_->cancel();
    eventTask_.reset();
    auto client = std::move(client_);
    // Moving from an optional leaves it engaged, so without the reset client_ would still look
    // like an open session. It is cleared before the wait below, so code running meanwhile finds
    // no session.
    client_.reset();
    sessionBundleID_.reset();
    changed();
    if (client) {
        auto closing = closeTransport(client->transport);
        co_await std::move(closing);
    }
    // A new opening may have started while the transport closed, and its state is then left alone.
    // The notPaired state is also kept.
    if (generation_ == c && state_.kind() != StateKind::notPaired)
        stateAfterClose();
}

asio::awaitable<void> PellorayWyrloService::useProvider(std::string bundleID)
{
    auto self = shared_from_this();
    if (stopping_ || pairingInProgress_ || busy_ || storageError_)
        throw WyrloError(WyrloError::Case::busy);
    if (!records_.count(bundleID))
        throw WyrloError(WyrloError::Case::pairingRequired);
    // Automation must resume before connectSaved, which throws a cancellation at once while the
    // gate is paused.
    resumeAutomation();
    lastConnectionTargetBundleID_ = bundleID;
    deps_.settings->setPreferredProvider(bundleID);
    activeProviderBundleID_ = bundleID;
    changed();
    if (!deps_.settings->wyrloEnabled())
        deps_.settings->setWyrloEnabled(true);
    auto connecting = connectSaved(bundleID, std::nullopt);
    co_await std::move(connecting);
}

asio::awaitable<void> PellorayWyrloService::disconnect()
{
    auto self = shared_from_this();
    // Pausing comes before the close, so a connect attempt that starts or reaches its next check
    // during the wait ends instead of opening a session again.
    pauseAutomation();
    auto closing = closeConnection();
    co_await std::move(closing);
    setStatus(records_.empty() ? "No saved access. Choose Pelloray in Wyrlo Integrations to connect."
                               : "Disconnected from Pelloray. Access is saved for the next connection.");
    reportNoSession();
}

asio::awaitable<void> PellorayWyrloService::closeTransport(std::shared_ptr<wyrlo::WyrloClient> transport)
{
    // A task of its own: a cancelled caller still closes the connection, it only stops waiting.
    auto body = [](std::shared_ptr<wyrlo::WyrloClient> transport) -> asio::awaitable<void> {
        auto closing = transport->close();
        co_await std::move(closing);
    };
    auto task = spawn(queue(), body(std::move(transport)));
    try {
        auto waiting = awaitTask(task);
        co_await std::move(waiting);
    } catch (...) {
        // Nothing is rethrown, so callers such as closeSession always go on to finish their own
        // state changes.
        logIgnored("Pelloray connection not closed cleanly: {}", std::current_exception());
    }
}

// ---- Keep-alive --------------------------------------------------------------------------------------

void PellorayWyrloService::noteSent()
{
    lastSent_ = deps_.clock->now();
}

void PellorayWyrloService::scheduleKeepAlive(std::uint64_t generation)
{
    // Only one keep-alive timer is pending at a time. A keepAliveSeconds of zero or less turns the
    // keep-alive off.
    keepAliveTimer_.cancel();
    if (deps_.keepAliveSeconds <= 0)
        return;
    const auto due = lastSent_ + platform::durationOfSeconds(deps_.keepAliveSeconds);
    std::weak_ptr<PellorayWyrloService> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    keepAliveTimer_ = deps_.clock->schedule(due, [weak, queue, generation] {
        // The timer callback only posts to the main queue; the service's fields are read there,
        // after checking that the service still exists and the session is the same one.
        queue->post([weak, generation] {
            auto self = weak.lock();
            if (!self || self->generation_ != generation || !self->client_ || self->stopping_)
                return;
            // Requests sent since the timer was set push the read back. With a setting of 60 and a
            // last send at second 100 the timer fires at 160; if something was sent at 130, only
            // 30 seconds have passed and the next check moves to 190.
            if (self->deps_.clock->now() - self->lastSent_ < platform::durationOfSeconds(self->deps_.keepAliveSeconds)) {
                self->scheduleKeepAlive(generation);
                return;
            }
            // A failed read ends nothing by itself: a dead connection ends the event stream.
            auto body = [](std::weak_ptr<PellorayWyrloService> weak) -> asio::awaitable<void> {
                auto self = weak.lock();
                if (!self)
                    co_return;
                try {
                    auto reading = self->readSnapshot();
                    co_await std::move(reading);
                } catch (...) {
                    self->logIgnored("Pelloray keep-alive read failed: {}", std::current_exception());
                }
            };
            // Finished tasks are dropped before a new one is added, so the list does not grow with
            // each keep-alive over a long session.
            std::erase_if(self->automaticTasks_, [](const std::shared_ptr<Task>& task) { return task->done; });
            self->automaticTasks_.push_back(spawn(self->queue(), body(weak)));
            self->scheduleKeepAlive(generation);
        });
    });
}

// ---- Re-establishing an ended session ------------------------------------------------------------------

namespace {

// Failures that another attempt cannot mend: access refused or gone, a copy not signed as Pelloray.
bool needsTheUser(const std::exception_ptr& error)
{
    // Rethrowing is the way to sort a stored exception by its type. Anything not named here, such
    // as another WyrloError case, counts as worth another attempt.
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return e.errorCase() == WyrloError::Case::permissionDenied || e.errorCase() == WyrloError::Case::pairingRequired;
    } catch (const PellorayWyrloService::UnverifiedCopyError&) {
        return true;
    } catch (const PellorayWyrloService::LibraryConnectionError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool PellorayWyrloService::reconnectStillWanted(std::uint64_t generation, std::uint64_t revision,
                                                const std::string& bundleID) const
{
    // Nothing opened or closed a session meanwhile, the user has not paused automation, and this
    // Pelloray still runs (a quit one is reconnected by its next launch, never relaunched here).
    return generation_ == generation && !client_ && !connectTask_ && hasGrant(bundleID)
        && automationStillValid(revision, bundleID);
}

void PellorayWyrloService::scheduleReconnect(std::string bundleID)
{
    reconnectTimer_.cancel();
    if (stopping_)
        return;
    // This attempt uses the current wait and the next one gets twice as much, up to the limit.
    // Starting from 5 with a limit of 30, the waits would be 5, 10, 20, 30 and then 30 again.
    const double delay = reconnectDelay_;
    reconnectDelay_ = std::min(reconnectDelay_ * 2, kLongestReconnectSeconds);
    // Generation and revision are taken now and compared when the timer fires, so any session
    // opened or closed during the wait makes this attempt void. A failed attempt raises the
    // generation itself, which is why the next one is scheduled with fresh values.
    const auto generation = generation_;
    const auto revision = automationGate_.revision;
    logger_.notice("Pelloray session reconnect in {} s", static_cast<long>(delay));
    std::weak_ptr<PellorayWyrloService> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    auto attempt = [](std::weak_ptr<PellorayWyrloService> weak, std::string bundleID) -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self)
            co_return;
        std::exception_ptr failure;
        try {
            auto connecting = self->connectSaved(bundleID, std::nullopt);
            co_await std::move(connecting);
        } catch (...) {
            failure = std::current_exception();
        }
        // The failed opening has shown and logged its own text.
        if (!failure || wyrlo::isCancellation(failure) || needsTheUser(failure))
            co_return;
        // The count goes up before the comparison: with a limit of 3, the first two failures
        // schedule another attempt and the third gives up. Opening a session sets it back to zero.
        if (++self->failedReconnects_ >= kMostFailedReconnects) {
            self->logger_.notice("Pelloray session not reconnected after {} attempts", static_cast<long>(kMostFailedReconnects));
            co_return;
        }
        // The next attempt is set on the timer rather than looped here, so this task ends and the
        // service is not held during the wait.
        self->scheduleReconnect(std::move(bundleID));
    };
    reconnectTimer_ = deps_.clock->schedule(
        deps_.clock->now() + platform::durationOfSeconds(delay), [weak, queue, generation, revision, bundleID, attempt] {
            queue->post([weak, generation, revision, bundleID, attempt] {
                auto self = weak.lock();
                // The check runs on the main queue just before the attempt starts, not when the
                // timer was set, because the wait is long enough for the user or a new launch to
                // have changed things.
                if (!self || !self->reconnectStillWanted(generation, revision, bundleID))
                    return;
                std::erase_if(self->automaticTasks_, [](const std::shared_ptr<Task>& task) { return task->done; });
                self->automaticTasks_.push_back(spawn(self->queue(), attempt(weak, bundleID)));
            });
        });
}

} // namespace tarnwick
