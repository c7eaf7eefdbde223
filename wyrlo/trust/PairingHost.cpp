/*
 * Carries out one pairing exchange from either end. For the provider, start opens the listener and
 * spawns an accept loop and an expiry timer; the loop hands the first timely connection to serve,
 * which checks its request, marks the host consumed and lets exchange race the answer against a
 * watch on the connection. Serve and the timer both finish by requesting stop, which cancels the
 * tasks, closes what is open and runs the completion. While the host lives, its flags, connection
 * and task handles change on its strand. For the consumer, pair connects, sends the request and
 * checks the returned record.
 */
#include "wyrlo/trust/PairingHost.h"

#include <cmath>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>

#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/JSONValue.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/WithTimeout.h"

namespace tarnwick::wyrlo {

namespace {

// Read inline: awaiting another coroutine once cancelled would throw before it could answer.
#define PAIRING_CANCELLED() ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)

// Rethrows the stored error to recover its type. Anything that is not a WyrloError is reduced to
// permissionDenied, so the consumer learns nothing of the provider's internal failures.
WyrloError refusalFor(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return e;
    } catch (...) {
        return WyrloError(WyrloError::Case::permissionDenied);
    }
}

// Runs to its end before the exchange does, so the host's completion comes after it; the
// cancellation that ended the exchange is cleared first so the withdrawal's own waits go on.
asio::awaitable<void> withdraw(std::optional<ProvidedRecord>& provided)
{
    if (!provided || !provided->withdrawal)
        co_return;
    auto withdrawal = std::move(provided->withdrawal);
    // Empties the optional before waiting: the record is dropped here, and a second call would
    // find nothing to withdraw.
    provided.reset();
    co_await asio::this_coro::reset_cancellation_state();
    // A failing withdrawal is swallowed so that it cannot replace the error that led here or keep
    // the refusal from being sent.
    try {
        auto running = withdrawal();
        co_await std::move(running);
    } catch (...) {
    }
}

// Gets the record, encodes it and sends it. Once the provider has returned a record, each way out
// other than a completed send goes through withdraw first. A refusal follows unless the exchange
// was cancelled.
asio::awaitable<void> answer(std::shared_ptr<WyrloConnection> connection, WyrloMessage request,
                             PairingHost::RecordProvider provider)
{
    // Cancellation is checked by hand below, so a record that arrives after it is still withdrawn.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::optional<ProvidedRecord> provided;
    std::exception_ptr failure;
    try {
        provided = co_await provider();
    } catch (...) {
        // Errors are kept in a variable because co_await is not allowed inside a catch handler,
        // and both the withdrawal and the refusal have to wait.
        failure = std::current_exception();
    }
    // The provider may have taken long enough for the consumer to leave. Nobody is waiting then,
    // so the grant is taken back and no response is sent.
    if (PAIRING_CANCELLED()) {
        co_await withdraw(provided);
        co_return;
    }
    if (!failure) {
        std::optional<JSONValue> payload;
        try {
            // An encoding failure leaves payload empty and joins the path of a failed send:
            // withdrawal, then refusal.
            payload = JSONValue::encoding(provided->record);
        } catch (...) {
            failure = std::current_exception();
        }
        if (payload) {
            try {
                auto send = connection->send(
                    WyrloMessage(WyrloMessage::Kind::response, request.id, request.action, *payload));
                co_await std::move(send);
                co_return; // handed over whole
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // Cancellation read before the withdrawal clears it.
        const bool cancelled = PAIRING_CANCELLED();
        co_await withdraw(provided);
        if (cancelled)
            co_return;
    }
    // Here failure is set on every path: by the provider, the encoding or the send. refusalFor
    // depends on this, since rethrowing a null exception_ptr is undefined.
    auto refusal = connection->send(WyrloMessage(WyrloMessage::Kind::response, request.id, request.action,
                                                 JSONValue(), refusalFor(failure)));
    co_await std::move(refusal);
}

// Any further message, or the consumer leaving, ends the exchange without an answer.
asio::awaitable<void> watch(std::shared_ptr<WyrloConnection> connection)
{
    auto receive = connection->receive();
    co_await std::move(receive);
    throw WyrloError(WyrloError::Case::invalidMessage);
}

} // namespace

std::shared_ptr<PairingHost> PairingHost::create(std::shared_ptr<platform::Clock> clock)
{
    // The constructor is private, so make_shared cannot reach it. The host must be owned by a
    // shared_ptr because start and stop call shared_from_this.
    return std::shared_ptr<PairingHost>(new PairingHost(std::move(clock)));
}

// The listener is built from the member clock_, not from the parameter, which may be null or
// already moved from. This relies on clock_ being declared before listener_.
PairingHost::PairingHost(std::shared_ptr<platform::Clock> clock)
    : strand_(WyrloRuntime::shared().makeStrand()),
      clock_(clock ? std::move(clock) : platform::Clock::shared()),
      listener_(WyrloListener::create(clock_))
{
}

// A destructor cannot wait, so it just cancels the tasks; the completion is not run from here.
PairingHost::~PairingHost()
{
    for (auto* task : {&acceptTask_, &expiryTask_, &worker_})
        if (*task)
            (*task)->cancel();
}

asio::awaitable<PairingInvitation> PairingHost::start(PairingCredential credential, std::string providerBundleID,
                                                      double lifetime, RecordProvider provider, Completion completion)
{
    // Keeps the host alive until the strand work is done, even if the caller drops its own pointer
    // meanwhile.
    auto self = shared_from_this();
    auto work = startOnStrand(std::move(credential), std::move(providerBundleID), lifetime, std::move(provider),
                              std::move(completion));
    co_return co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<PairingInvitation> PairingHost::start(std::string providerBundleID, double lifetime,
                                                      RecordProvider provider)
{
    // Generated before the host is marked started, so a failure here leaves it free to be started
    // again.
    auto credential = PairingCredential::generate();
    auto work = start(std::move(credential), std::move(providerBundleID), lifetime, std::move(provider), nullptr);
    co_return co_await std::move(work);
}

asio::awaitable<PairingInvitation> PairingHost::startOnStrand(PairingCredential credential,
                                                              std::string providerBundleID, double lifetime,
                                                              RecordProvider provider, Completion completion)
{
    if (started_)
        throw WyrloError(WyrloError::Case::busy);
    // Written as a negated comparison so that NaN is refused too: NaN > 0 is false. A lifetime of
    // 300 passes and 300.5 does not. A refusal here comes before started_ is set, so start may be
    // tried again.
    if (!(lifetime > 0) || !std::isfinite(lifetime) || lifetime > maximumLifetime)
        throw WyrloError(WyrloError::Case::invalidInvitation);
    started_ = true;
    completion_ = std::move(completion);
    const auto duration = DeadlineTimer::duration(lifetime);
    // The deadline is fixed before the listener opens, so opening time counts against it. With a
    // lifetime of 60 and 2 spent opening, stillOpen turns false 58 after the tasks are spawned,
    // while the expiry task sleeps the full 60; the stillOpen checks cover that gap. The
    // wall-clock expiry is a separate value for the consumer to compare.
    expiresAt_ = clock_->now() + duration;
    const auto wallExpiry = clock_->wallNow() + std::chrono::duration_cast<platform::Clock::WallTime::duration>(duration);

    auto listening = listener_->start(credential);
    auto started = co_await std::move(listening);

    // Cancellation is turned into a flag because the listener must still be stopped, which needs a
    // wait outside the handler.
    bool cancelled = false;
    try {
        co_await throwIfCancelled();
    } catch (const std::system_error&) {
        cancelled = true;
    }
    // The strand was free while the listener opened, so stop may have run in between. No
    // connection has been served yet, so consumed_ can only come from stop here.
    if (consumed_ || !stillOpen() || cancelled) {
        auto stopping = listener_->stop();
        co_await std::move(stopping);
        throw WyrloError(WyrloError::Case::invitationExpired);
    }
    // The tasks get a weak pointer so that they do not keep the host alive; an abandoned host can
    // then be destroyed, which cancels them.
    std::weak_ptr<PairingHost> weak = weak_from_this();
    acceptTask_ = spawnTask(acceptLoop(weak, started.connections, std::move(provider), strand_));
    expiryTask_ = spawnTask(expire(weak, lifetime, clock_, strand_));
    co_return PairingInvitation{1, std::move(credential), started.port, std::move(providerBundleID), wallExpiry};
}

bool PairingHost::stillOpen() const
{
    // The deadline itself is already too late. Before start, expiresAt_ is the earliest time
    // point, so the host counts as closed.
    return clock_->now() < expiresAt_;
}

asio::awaitable<void> PairingHost::stop()
{
    auto self = shared_from_this();
    auto work = stopOnStrand();
    co_await enterStrand(strand_, std::move(work));
}

// May run more than once, for example when the caller stops the host and serve then asks for it
// again. A later run finds the handles, connection and completion already taken.
asio::awaitable<void> PairingHost::stopOnStrand()
{
    // Set before the first wait, so an accept or consume step queued on the strand is turned down.
    consumed_ = true;
    for (auto* task : {&acceptTask_, &expiryTask_, &worker_}) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
    // Connection and completion move into locals before any wait. Another stop entering the strand
    // meanwhile cannot close or run them a second time.
    auto connection = std::move(connection_);
    connection_.reset();
    auto completion = std::move(completion_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    completion_ = nullptr;
    // The listener goes first so that no new connection arrives while the current one closes; the
    // completion comes last.
    auto stopping = listener_->stop();
    co_await std::move(stopping);
    if (connection) {
        auto closing = connection->close();
        co_await std::move(closing);
    }
    if (completion) {
        auto running = completion();
        co_await std::move(running);
    }
}

// Runs stop in a task of its own because the callers are the worker and expiry tasks, which stop
// cancels. Waiting for it directly would let it cancel its own caller. If the host is already gone
// there is nothing to stop.
void PairingHost::stopLater(std::weak_ptr<PairingHost> host)
{
    if (auto strong = host.lock())
        spawnTask([](std::shared_ptr<PairingHost> h) -> asio::awaitable<void> { co_await h->stop(); }(strong));
}

// Goes on after a connection has been taken, so that later ones are closed instead of left
// hanging. It ends when the stream ends or reading throws.
asio::awaitable<void> PairingHost::acceptLoop(std::weak_ptr<PairingHost> host,
                                              std::shared_ptr<WyrloListener::Connections> connections,
                                              RecordProvider provider, WyrloStrand)
{
    for (;;) {
        std::optional<std::shared_ptr<WyrloConnection>> next;
        try {
            auto reading = connections->next();
            next = co_await std::move(reading);
        } catch (...) {
            co_return;
        }
        if (!next)
            co_return;
        auto connection = *next;
        bool taken = false;
        // The host is locked for each connection and released before the next wait, so an idle
        // loop does not keep it alive.
        if (auto strong = host.lock()) {
            // The lambda captures nothing and takes parameters: those are copied into the
            // coroutine frame, while captures would die with the temporary lambda before the body
            // runs.
            auto take = [](std::shared_ptr<PairingHost> h, std::shared_ptr<WyrloConnection> c,
                           RecordProvider p) -> asio::awaitable<bool> {
                // Test and assignment share one strand step with no wait between them, so two
                // connections cannot both be taken. connection_ stays set until stop, so a first
                // connection that fails still uses up the host.
                if (h->consumed_ || h->connection_ || !h->stillOpen())
                    co_return false;
                h->connection_ = c;
                h->worker_ = spawnTask(serve(h->weak_from_this(), c, std::move(p), h->clock_, h->strand_));
                co_return true;
            }(strong, connection, provider);
            taken = co_await enterStrand(strong->strand_, std::move(take));
        }
        if (!taken) {
            // Later connections are closed unread.
            auto closing = connection->close();
            co_await std::move(closing);
        }
    }
}

// Fires whether or not a request is being answered, so the lifetime also bounds the provider: with
// a lifetime of 60 and a request at 55, about 5 remain. Cancelling the sleep ends the task without
// a stop.
asio::awaitable<void> PairingHost::expire(std::weak_ptr<PairingHost> host, double lifetime,
                                          std::shared_ptr<platform::Clock> clock, WyrloStrand)
{
    try {
        auto sleeping = DeadlineTimer::sleep(lifetime, clock);
        co_await std::move(sleeping);
    } catch (...) {
        co_return;
    }
    stopLater(host);
}

// Gives the connection one chance. A failed start, a late message or a wrong request gets no
// reply; the connection is closed and the host stopped.
asio::awaitable<void> PairingHost::serve(std::weak_ptr<PairingHost> host, std::shared_ptr<WyrloConnection> connection,
                                         RecordProvider provider, std::shared_ptr<platform::Clock> clock, WyrloStrand)
{
    try {
        auto starting = connection->start(connectionSeconds);
        co_await std::move(starting);
        auto receive = [](std::shared_ptr<WyrloConnection> c) -> asio::awaitable<std::optional<WyrloMessage>> {
            co_return co_await c->receive();
        }(connection);
        auto received = co_await withTimeout(connectionSeconds, std::move(receive), clock);
        auto message = std::move(*received);
        if (message.kind == WyrloMessage::Kind::request && message.action == pairAction && message.payload.isNull()) {
            bool go = false;
            if (auto strong = host.lock()) {
                auto consume = [](std::shared_ptr<PairingHost> h) -> asio::awaitable<bool> {
                    // Checked again because stop or the deadline may have come while the message
                    // was awaited. Testing and setting on the strand lets the provider run once at
                    // most.
                    if (h->consumed_ || !h->stillOpen())
                        co_return false;
                    h->consumed_ = true;
                    co_return true;
                }(strong);
                go = co_await enterStrand(strong->strand_, std::move(consume));
            }
            if (go) {
                auto exchanging = exchange(connection, std::move(message), std::move(provider));
                co_await std::move(exchanging);
            }
        }
    } catch (...) {
    }
    // Has its own try block so that a failing close still reaches the stop below.
    try {
        auto closing = connection->close();
        co_await std::move(closing);
    } catch (...) {
    }
    stopLater(host);
}

// Runs answer and watch side by side. When one ends the group cancels the other, but it completes
// only after both have finished, so a withdrawal in answer is over before this returns. Errors
// from either side stay in the unread outcome.
asio::awaitable<void> PairingHost::exchange(std::shared_ptr<WyrloConnection> connection, WyrloMessage request,
                                            RecordProvider provider)
{
    auto executor = co_await asio::this_coro::executor;
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(executor, answer(connection, std::move(request), std::move(provider)),
                       asio::experimental::deferred),
        asio::co_spawn(executor, watch(connection), asio::experimental::deferred));
    auto outcome = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)outcome;
}

asio::awaitable<PairingRecord> PairingClient::pair(PairingInvitation invitation, std::shared_ptr<platform::Clock> clock)
{
    auto now = (clock ? clock : platform::Clock::shared())->wallNow();
    // An invitation expiring exactly now is already refused.
    if (!(invitation.expiresAt > now))
        throw WyrloError(WyrloError::Case::invitationExpired);
    auto client = WyrloClient::create(invitation.port, invitation.credential, clock);
    std::optional<PairingRecord> record;
    std::exception_ptr failure;
    try {
        auto connecting = client->connect(std::nullopt);
        co_await std::move(connecting);
        // The payload is null because serve accepts no other for this action.
        auto call = client->request(PairingHost::pairAction, JSONValue(), 120, std::nullopt);
        auto payload = co_await std::move(call);
        auto decoded = payload.decode<PairingRecord>();
        decoded.validate();
        // The record must name the invited provider and bring a credential with a new id, so the
        // one-time pairing credential cannot live on as the lasting one.
        if (decoded.providerBundleID != invitation.providerBundleID ||
            decoded.credential.id() == invitation.credential.id())
            throw WyrloError(WyrloError::Case::invalidMessage);
        record = std::move(decoded);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and failure alike; the saved error is rethrown only after the close.
    // Without an error, record is set.
    auto closing = client->close();
    co_await std::move(closing);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*record);
}

} // namespace tarnwick::wyrlo
