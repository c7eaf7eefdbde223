/*
 * Answers connection requests on the provider side. handleIntegrationURL screens a message,
 * registers a session and spawns sessionTask, which derives the credential, starts a PairingHost
 * and sends its port and key to the consumer. The callback from recordProvider then obtains the
 * approval and checks the resulting record before it is handed over. The tables of active and
 * recent requests and the stopped flag are shared by these steps and worked on from the main
 * queue. Tasks hold the host weakly, so a session does not keep it alive.
 */
#include "wyrlo/trust/IntegrationConnectionHost.h"

#include <algorithm>
#include <chrono>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "platform/dispatch/Executors.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/PairingKeyExchange.h"

namespace tarnwick::wyrlo {

using platform::Url;
using platform::Uuid;
namespace messages = BootstrapMessages;

namespace {

using platform::secondsSince1970;

// Rethrowing is the way to look inside an exception_ptr. An error that is not a WyrloError is
// reported to the consumer as unavailable.
WyrloError::Case caseOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return e.errorCase();
    } catch (...) {
        return WyrloError::Case::unavailable;
    }
}

// A saved grant that will not be handed over is taken back, on a task of its own.
void withdraw(ProvidedRecord& provided)
{
    if (!provided.withdrawal)
        return;
    // The exchange empties withdrawal, so a second call for the same record does nothing. The
    // function is passed as a parameter to live in the coroutine frame, and its errors are
    // dropped.
    spawnTask([](std::function<asio::awaitable<void>()> run) -> asio::awaitable<void> {
        try {
            co_await run();
        } catch (...) {
        }
    }(std::exchange(provided.withdrawal, nullptr)));
}

} // namespace

// Everything one session needs, fixed when its message was accepted.
struct IntegrationConnectionHost::Prepared {
    Uuid request;
    Uuid session;
    VerifiedApplication consumer;
    Request approval;
    PublicKeyBytes consumerKey{};
    // The scopes as the consumer wrote them, not encoded again, so that the transcript is built
    // from the same characters on both sides.
    std::string scopesText;
    X25519PrivateKey privateKey;
    PublicKeyBytes providerKey{};
    // The deadline measured on the clock's now(), from which the listener's remaining time is
    // computed. expiresSince1970 is the same moment as wall time, the form the consumer can
    // compare with its own clock.
    platform::Clock::TimePoint expiresAt;
    double expiresSince1970 = 0;
    std::string providerBundleID;
    Approve approve;
    std::shared_ptr<PairingHost> pairingHost;
    std::shared_ptr<platform::Clock> clock;
    // Not owned; the queue must outlive the sessions that post to it.
    platform::MainQueue* queue = nullptr;
};

std::shared_ptr<IntegrationConnectionHost> IntegrationConnectionHost::create(std::string providerBundleID,
                                                                             Approve approve,
                                                                             std::shared_ptr<platform::Clock> clock,
                                                                             platform::MainQueue& queue)
{
    // weak_from_this and shared_from_this work only on an object that a shared_ptr owns, so
    // instances are made here and not on the stack.
    return std::shared_ptr<IntegrationConnectionHost>(
        new IntegrationConnectionHost(std::move(providerBundleID), std::move(approve), std::move(clock), queue));
}

IntegrationConnectionHost::IntegrationConnectionHost(std::string providerBundleID, Approve approve,
                                                     std::shared_ptr<platform::Clock> clock,
                                                     platform::MainQueue& queue)
    : send([](std::string url, VerifiedApplication target) { return sendMessage(std::move(url), std::move(target)); }),
      providerBundleID_(std::move(providerBundleID)), approve_(std::move(approve)), clock_(std::move(clock)),
      queue_(&queue)
{
}

// A destructor cannot await, so it only asks the tasks to cancel. Each posted signal is held by
// its own shared pointer and outlives this object; stop is the way to wait for the pairing hosts.
IntegrationConnectionHost::~IntegrationConnectionHost()
{
    for (auto& [request, session] : active_)
        cancelTask(session.task);
}

platform::Clock& IntegrationConnectionHost::clock() const
{
    return clock_ ? *clock_ : *platform::Clock::shared();
}

void IntegrationConnectionHost::cancelTask(const std::shared_ptr<asio::cancellation_signal>& signal) const
{
    // The signal belongs to the task's executor, the main queue.
    queue_->post([signal] { signal->emit(asio::cancellation_type::terminal); });
}

void IntegrationConnectionHost::sendError(const Uuid& request, const VerifiedApplication& recipient,
                                          WyrloError::Case error)
{
    // On a task of its own: nobody waits for it, and its failure is dropped.
    asio::co_spawn(
        platform::mainQueueExecutor(*queue_),
        [](Send send, std::string url, VerifiedApplication to) -> asio::awaitable<void> {
            try {
                co_await send(std::move(url), std::move(to));
            } catch (...) {
            }
        }(send, messages::integrationErrorURL(error, request.string()).string(), recipient),
        asio::detached);
}

// Malformed requests are dropped without an answer. The first case that gets a reply is busy, by
// which time the request id and the sender are known to be good.
void IntegrationConnectionHost::handleIntegrationURL(const AuthenticatedAppMessage& message)
{
    if (stopped_ || !isValidBundleID(providerBundleID_))
        return;
    auto items = messages::integrationQueryItems(message.url, messages::providerScheme,
                                                 messages::Host::integrationConnect,
                                                 {"request", "consumer", "key", "scopes", "replacing", "origin"});
    if (!items)
        return;
    const auto request = messages::parseIdentifier(items->at("request"));
    // The URL's consumer must be the verified sender, or one application could ask in another's
    // name.
    if (!request || items->at("consumer") != message.sender.identity.bundleID)
        return;
    const auto consumerKey = messages::parseKey(items->at("key"));
    const auto scopes = messages::decodeScopes(items->at("scopes"));
    const auto replacing = messages::parseOptionalIdentifier(items->at("replacing"));
    const auto origin = messages::parseOptionalIdentifier(items->at("origin"));
    if (!consumerKey || !scopes || !replacing || !origin)
        return;

    const auto now = clock().now();
    // Expired entries go first, so they neither block an id nor count towards maximumRecent. An
    // entry ending exactly now is already expired.
    std::erase_if(recent_, [now](const auto& entry) { return entry.second <= now; });
    // A repeat within the lifetime is ignored, even when its session has finished, so one request
    // cannot prompt for approval twice in that time.
    if (recent_.contains(*request))
        return;
    // A request refused here is not entered in recent_, so the consumer may try again with the
    // same id.
    if (active_.size() >= maximumSessions || recent_.size() >= maximumRecent) {
        sendError(*request, message.sender, WyrloError::Case::busy);
        return;
    }
    const auto lifetimeDuration =
        std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(lifetime));
    recent_[*request] = now + lifetimeDuration;

    auto privateKey = X25519PrivateKey::generate();
    const auto providerKey = privateKey.publicKey();
    // *replacing and *origin strip only the outer optional, which told malformed text from an
    // absent id; the inner one may still be empty.
    auto prepared = std::make_shared<Prepared>(Prepared{
        *request, Uuid::generate(), message.sender,
        Request{message.sender, *scopes, *replacing, *origin}, *consumerKey, items->at("scopes"),
        std::move(privateKey), providerKey, now + lifetimeDuration,
        secondsSince1970(clock().wallNow()) + lifetime, providerBundleID_, approve_, PairingHost::create(clock_),
        clock_, queue_});
    auto signal = std::make_shared<asio::cancellation_signal>();
    // Registered before the task is spawned, because sessionTask gives up quietly when it finds no
    // entry for its request.
    active_[*request] = Session{prepared->pairingHost, signal};
    // The completion handler captures the signal only to keep it, and with it the bound slot,
    // alive until the task ends.
    asio::co_spawn(platform::mainQueueExecutor(*queue_), sessionTask(weak_from_this(), prepared),
                   asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

asio::awaitable<void> IntegrationConnectionHost::sessionTask(std::weak_ptr<IntegrationConnectionHost> weak,
                                                             std::shared_ptr<Prepared> prepared)
{
    // Cancellation is looked at by hand, so the failure path can still reply and stop the host.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto cancelled = [](asio::cancellation_state state) {
        return state.cancelled() != asio::cancellation_type::none;
    };
    std::exception_ptr failure;
    try {
        auto items = PairingKeyExchange::consentedConnectionItems(
            prepared->providerKey, prepared->consumerKey, prepared->session, prepared->request,
            prepared->providerBundleID, prepared->consumer.identity.bundleID, prepared->scopesText,
            prepared->approval.replacesID, prepared->approval.originRequestID);
        auto credential =
            PairingKeyExchange::deriveCredential(prepared->privateKey, prepared->consumerKey, items, prepared->request);
        if (!credential)
            throw WyrloError(WyrloError::Case::unavailable);
        credential->validate();

        auto& clock = prepared->clock ? *prepared->clock : *platform::Clock::shared();
        // If the deadline has already passed, say by 2 s, the difference is -2 and the floor makes
        // it 0.001, so start gets a positive time.
        const double remaining = std::max(
            0.001, std::chrono::duration<double>(prepared->expiresAt - clock.now()).count());
        PairingHost::Completion completion = [weak, prepared]() -> asio::awaitable<void> {
            // The erase is posted to the main queue, where active_ is used, whatever executor the
            // completion runs on.
            prepared->queue->post([weak, request = prepared->request, pairingHost = prepared->pairingHost] {
                auto host = weak.lock();
                if (!host)
                    return;
                auto entry = host->active_.find(request);
                // An id may be registered again once recent_ has let it go, so the pairing host
                // pointer is compared too; a late completion must not erase a newer session.
                if (entry != host->active_.end() && entry->second.host == pairingHost)
                    host->active_.erase(entry);
            });
            co_return;
        };
        auto starting = prepared->pairingHost->start(*credential, prepared->providerBundleID, remaining,
                                                     recordProvider(prepared), std::move(completion));
        const PairingInvitation invitation = co_await std::move(starting);

        // Cancellation does not throw by itself here, so a cancel that came during start is
        // noticed at this point and sent down the failure path.
        if (cancelled(co_await asio::this_coro::cancellation_state))
            throw cancellationError();
        auto host = weak.lock();
        // The session was ended elsewhere while the listener started, so the listener is stopped
        // and the consumer gets no error. The strong pointer is released before the await so that
        // it does not prolong the host's life.
        if (!host || host->stopped_ || !host->active_.contains(prepared->request)) {
            host.reset();
            co_await prepared->pairingHost->stop();
            co_return;
        }
        const auto ready = messages::integrationReadyURL(prepared->expiresSince1970, prepared->providerKey,
                                                         invitation.port, prepared->request.string(),
                                                         prepared->session);
        // Neither the host nor the main thread is held while the consumer takes its time.
        auto send = host->send;
        host.reset();
        co_await send(ready.string(), prepared->consumer);
        co_return;
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the error is kept and the clean-up
        // follows after the block. A failed send of the ready URL comes this way as well.
        failure = std::current_exception();
    }
    if (auto host = weak.lock())
        host->sendError(prepared->request, prepared->consumer, caseOf(failure));
    try {
        co_await prepared->pairingHost->stop();
    } catch (...) {
    }
    if (auto host = weak.lock()) {
        auto entry = host->active_.find(prepared->request);
        if (entry != host->active_.end() && entry->second.host == prepared->pairingHost)
            host->active_.erase(entry);
    }
}

// The callback captures prepared and not the host, so an approval can finish after the host is
// gone. The coroutine reads prepared through the lambda, which therefore has to outlive the call.
PairingHost::RecordProvider IntegrationConnectionHost::recordProvider(std::shared_ptr<Prepared> prepared)
{
    return [prepared]() -> asio::awaitable<ProvidedRecord> {
        co_await throwIfCancelled();
        auto approving = prepared->approve(prepared->approval);
        ProvidedRecord provided = co_await std::move(approving);
        // From here on the approval may already have saved a grant, so each path that does not
        // hand it over must call withdraw.
        try {
            const auto& record = provided.record;
            record.validate();
            const auto& requested = prepared->approval.scopes;
            const bool subset = std::all_of(record.scopes.begin(), record.scopes.end(),
                                            [&](const std::string& scope) { return requested.contains(scope); });
            // The whole consumer identity is compared, not just its bundle id, and the scopes may
            // be fewer than requested but not others.
            if (record.providerBundleID != prepared->providerBundleID || !subset || !record.consumerIdentity
                || !(*record.consumerIdentity == prepared->consumer.identity)
                || record.replacesID != prepared->approval.replacesID)
                throw WyrloError(WyrloError::Case::permissionDenied);
        } catch (...) {
            withdraw(provided);
            throw;
        }
        // Cancellation may have come while the approval was pending; without this check a saved
        // grant would remain though nobody collects it.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            withdraw(provided);
            throw cancellationError();
        }
        co_return provided;
    };
}

asio::awaitable<void> IntegrationConnectionHost::stop()
{
    // Taken at the call, so the host stays alive until the returned awaitable has finished or been
    // dropped.
    auto self = shared_from_this();
    return enterExecutor(
        platform::mainQueueExecutor(*queue_),
        [](std::shared_ptr<IntegrationConnectionHost> host) -> asio::awaitable<void> {
            // Set before the first await, so URLs that arrive during the loop are ignored and a
            // session still starting sees it and ends.
            host->stopped_ = true;
            // The map is moved out because completions may erase from active_ while the loop is
            // suspended, which could invalidate its iterator.
            auto sessions = std::exchange(host->active_, {});
            for (auto& [request, session] : sessions) {
                // Already on the main queue, so the signal is emitted directly and not posted as
                // cancelTask does. An error from one host does not keep the rest from being
                // stopped.
                session.task->emit(asio::cancellation_type::terminal);
                try {
                    co_await session.host->stop();
                } catch (...) {
                }
            }
        }(std::move(self)));
}

} // namespace tarnwick::wyrlo
