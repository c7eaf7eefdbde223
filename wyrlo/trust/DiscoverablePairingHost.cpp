/*
 * Runs the provider's side of a pairing on the main queue. start opens a session with a fresh key,
 * handlePairingURL passes each URL to the discovery or the connect step, and a successful connect
 * uses up the session and spawns operate, which runs the listener and tells the consumer its port.
 * session_ is set until that connect and host_ from then until stop, so start refuses while either
 * exists. A second task, expire, calls stop when the duration is over, and both tasks compare
 * generation_ before they act on the host.
 */
#include "wyrlo/trust/DiscoverablePairingHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/dispatch/Executors.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/BootstrapMessages.h"

namespace tarnwick::wyrlo {

using platform::Url;
using platform::Uuid;
namespace messages = BootstrapMessages;

namespace {

using platform::secondsSince1970;

// The value must already be checked as finite and in range, as start does, because casting NaN or
// an oversized double to an integral tick count is undefined.
platform::Clock::Duration durationOf(double seconds)
{
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

// Tests only length and characters: "com.example.App" passes and "com.example_app" fails on the
// underscore, but "a..b" passes too.
bool isAllowedCallbackEntry(const std::string& id)
{
    if (id.empty() || id.size() > 255)
        return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

} // namespace

// What the operation task needs, fixed at connect.
struct DiscoverablePairingHost::Operation {
    // The host's generation_ at connect. A stop or a newer session replaces that value, which
    // tells operate that its result is no longer wanted.
    Uuid generation;
    // Shared with host_, so operate can still stop the listener after the host has let go of it.
    std::shared_ptr<PairingHost> listener;
    std::string provider;
    Uuid session;
    // The session's own deadline, carried over so that connecting late does not extend the
    // pairing.
    platform::Clock::TimePoint expiresAt;
    Approve approve;
    Uuid request;
    std::string consumerBundleID;
    std::optional<AppIdentity> verifiedConsumer;
    Url applicationURL;
    PairingKeyExchange::Result derived;
    std::shared_ptr<platform::Clock> clock;
};

std::shared_ptr<DiscoverablePairingHost> DiscoverablePairingHost::create(std::shared_ptr<platform::Clock> clock,
                                                                         platform::MainQueue& queue)
{
    // The constructor is private, which rules out make_shared. The host must be owned by a
    // shared_ptr, since stop calls shared_from_this and the tasks take weak_from_this.
    return std::shared_ptr<DiscoverablePairingHost>(new DiscoverablePairingHost(std::move(clock), queue));
}

// Only a pointer to the queue is kept, so the queue must outlive the host.
DiscoverablePairingHost::DiscoverablePairingHost(std::shared_ptr<platform::Clock> clock, platform::MainQueue& queue)
    : send([](const std::string& url, const Url& applicationURL) { openMessageURL(url, applicationURL); }),
      callback([](const std::string& bundleID) { return runningApplicationURL(bundleID); }), clock_(std::move(clock)),
      queue_(&queue)
{
}

// The tasks hold the host weakly while they wait, so it can be destroyed under them. Each posted
// lambda owns its signal and can therefore emit after the host is gone.
DiscoverablePairingHost::~DiscoverablePairingHost()
{
    // The signals belong to the tasks' executor, the main queue.
    for (auto* signal : {&operation_, &expiry_})
        if (*signal)
            queue_->post([s = *signal] { s->emit(asio::cancellation_type::terminal); });
}

platform::Clock& DiscoverablePairingHost::clock() const
{
    return clock_ ? *clock_ : *platform::Clock::shared();
}

void DiscoverablePairingHost::cancel(std::shared_ptr<asio::cancellation_signal>& signal)
{
    // The member is emptied before emit, because emit can run cancellation handlers inline. An
    // empty signal makes this a no-op, so repeated calls are harmless.
    if (auto s = std::exchange(signal, nullptr))
        s->emit(asio::cancellation_type::terminal);
}

platform::Clock::WallTime DiscoverablePairingHost::start(std::string providerBundleID,
                                                         std::optional<std::set<std::string>> callbacks,
                                                         double duration, Approve approve)
{
    // A session past its deadline still counts as busy until stop has cleared it.
    if (session_ || host_)
        fail(WyrloError::Case::busy);
    // Written as a negation so that NaN is refused as well, since NaN > 0 is false. 300 passes and
    // 300.5 does not.
    if (!(duration > 0) || !std::isfinite(duration) || duration > maximumDuration)
        fail(WyrloError::Case::invalidInvitation);
    if (!isValidBundleID(providerBundleID))
        fail(WyrloError::Case::invalidInvitation);
    // An absent set is accepted and stored as absent, while an empty one is an error.
    if (callbacks) {
        if (callbacks->empty() || callbacks->size() > maximumCallbacks
            || !std::all_of(callbacks->begin(), callbacks->end(), isAllowedCallbackEntry))
            fail(WyrloError::Case::invalidInvitation);
    }
    // Generated before any member is written, so a throw here leaves the host as it was.
    auto identity = std::make_shared<X25519PrivateKey>(X25519PrivateKey::generate());
    // The wall time is for the outside: it is returned and sent in discovery replies. Local checks
    // use the TimePoint stored beside it.
    const auto expiresAtWall =
        std::chrono::time_point_cast<platform::Clock::WallTime::duration>(clock().wallNow() + durationOf(duration));
    generation_ = Uuid::generate();
    discoveryReplies_ = 0;
    keyAttempts_ = 0;
    session_ = Session{Uuid::generate(), std::move(providerBundleID), std::move(callbacks), std::move(identity),
                       clock().now() + durationOf(duration), expiresAtWall, std::move(approve)};

    cancel(expiry_);
    expiry_ = std::make_shared<asio::cancellation_signal>();
    // The completion handler holds the signal because the bound slot belongs to it, and cancel may
    // drop the member's reference before the task has ended. The handler also swallows whatever
    // exception ends the task.
    asio::co_spawn(platform::mainQueueExecutor(*queue_), expire(weak_from_this(), duration, generation_, clock_),
                   asio::bind_cancellation_slot(expiry_->slot(), [signal = expiry_](std::exception_ptr) {}));
    return expiresAtWall;
}

asio::awaitable<void> DiscoverablePairingHost::expire(std::weak_ptr<DiscoverablePairingHost> weak, double duration,
                                                      Uuid generation, std::shared_ptr<platform::Clock> clock)
{
    try {
        co_await DeadlineTimer::sleep(duration, clock);
    } catch (...) {
        // Any throw from the sleep, cancellation included, ends the task without touching the
        // host.
        co_return;
    }
    auto host = weak.lock();
    // The sleep may finish just as the session is replaced. If stop and a new start run before
    // this task resumes, the generations differ and the new session is left alone.
    if (!host || host->generation_ != generation)
        co_return;
    // This task is ending: stop must not cancel it half way.
    host->expiry_.reset();
    // This also ends an operation still waiting for its listener or approval, so the duration
    // limits the whole pairing.
    co_await host->stop();
}

// Turns false once a connect has taken the session, even though the listener may still be running;
// hasListener covers that phase.
bool DiscoverablePairingHost::isActive() const
{
    return session_ && session_->expiresAt > clock().now();
}

void DiscoverablePairingHost::handlePairingURL(const std::string& url, const std::optional<VerifiedApplication>& sender)
{
    // The deadline is tested here as well, because the expiry task may run a little late.
    if (!session_ || !(session_->expiresAt > clock().now()))
        return;
    // This parse only picks the route. The handlers receive the raw text and check the whole
    // message themselves.
    auto parsed = Url::parse(url);
    if (!parsed || parsed->scheme() != messages::providerScheme || !parsed->host())
        return;
    if (*parsed->host() == messages::Host::pairingDiscover)
        handleDiscover(url);
    else if (*parsed->host() == messages::Host::pairingConnect)
        handleConnect(url, sender);
}

void DiscoverablePairingHost::handleDiscover(const std::string& url)
{
    auto items = messages::strictQueryItems(url, messages::providerScheme, messages::Host::pairingDiscover,
                                            {"request", "callback"});
    if (!items)
        return;
    const std::string& requestText = items->at("request");
    const std::string& consumer = items->at("callback");
    if (!messages::parseIdentifier(requestText) || !isAllowedBundleID(consumer, session_->callbacks))
        return;
    auto applicationURL = callback(consumer);
    if (!applicationURL)
        return;
    // Only requests that passed every check above are counted, so malformed URLs do not use up the
    // limit. The 32nd is answered and the 33rd dropped.
    if (discoveryReplies_ >= maximumDiscoveryReplies)
        return;
    ++discoveryReplies_;
    const auto reply = messages::pairingAvailableURL(secondsSince1970(session_->expiresAtWall),
                                                     session_->identity->publicKey(), session_->provider, requestText,
                                                     session_->id);
    send(reply.string(), *applicationURL);
}

void DiscoverablePairingHost::handleConnect(const std::string& url, const std::optional<VerifiedApplication>& sender)
{
    auto items = messages::strictQueryItems(url, messages::providerScheme, messages::Host::pairingConnect,
                                            {"request", "session", "callback", "key"});
    if (!items)
        return;
    const auto request = messages::parseIdentifier(items->at("request"));
    // A connect meant for an earlier session stops here and costs no key attempt.
    if (!request || items->at("session") != messages::identifierText(session_->id))
        return;
    const std::string consumer = items->at("callback");
    if (!isAllowedBundleID(consumer, session_->callbacks))
        return;
    const auto consumerKey = messages::parseKey(items->at("key"));
    if (!consumerKey)
        return;
    auto applicationURL = callback(consumer);
    if (!applicationURL)
        return;
    // Counted before the derivation, so a failed one uses up an attempt while the session stays
    // open for another try.
    if (keyAttempts_ >= maximumKeyAttempts)
        return;
    ++keyAttempts_;
    const auto transcript = PairingKeyExchange::discoverableItems(session_->identity->publicKey(), *consumerKey,
                                                                  session_->id, *request, session_->provider, consumer);
    auto derived = PairingKeyExchange::deriveWithVerification(*session_->identity, *consumerKey, transcript, *request);
    if (!derived)
        return;

    // Only a signed sender that is the consumer it claims to be counts as verified.
    std::optional<AppIdentity> verified;
    if (sender && sender->identity.bundleID == consumer)
        verified = sender->identity;

    // From here the session is spent and later URLs find none. generation_ and the expiry task
    // stay as they are, so the original deadline still applies to the operation.
    Session session = std::move(*session_);
    session_.reset();
    host_ = PairingHost::create(clock_);
    auto op = std::make_shared<Operation>(Operation{generation_, host_, session.provider, session.id, session.expiresAt,
                                                    session.approve, *request, consumer, std::move(verified),
                                                    *applicationURL, std::move(*derived), clock_});
    cancel(operation_);
    operation_ = std::make_shared<asio::cancellation_signal>();
    asio::co_spawn(platform::mainQueueExecutor(*queue_), operate(weak_from_this(), std::move(op)),
                   asio::bind_cancellation_slot(operation_->slot(), [signal = operation_](std::exception_ptr) {}));
}

asio::awaitable<void> DiscoverablePairingHost::operate(std::weak_ptr<DiscoverablePairingHost> weak,
                                                       std::shared_ptr<Operation> op)
{
    // By default a cancelled coroutine throws at its next co_await, which would also cut off the
    // listener's stop at the end. With that turned off, cancellation has to be tested by hand.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto& clock = op->clock ? *op->clock : *platform::Clock::shared();
    // The time left, never below one millisecond: a 120 s session connected after 45 s gives 75,
    // and one already past its deadline gives 0.001.
    const double lifetime =
        std::max(0.001, std::chrono::duration<double>(op->expiresAt - clock.now()).count());
    // The coroutine reads op through the lambda object, so that object must stay alive until the
    // coroutine has finished.
    PairingHost::RecordProvider provider = [op]() -> asio::awaitable<ProvidedRecord> {
        co_await throwIfCancelled();
        auto approving = op->approve(Request{op->consumerBundleID, op->derived.verificationCode, op->verifiedConsumer});
        // The binding can be tested only now, because the returned record names the consumer. A
        // record without a consumerIdentity passes, whether or not the sender was verified.
        PairingRecord record = co_await std::move(approving);
        // A grant bound to a consumer is handed only to that consumer, proven by its signature.
        if (record.consumerIdentity && !(op->verifiedConsumer && *record.consumerIdentity == *op->verifiedConsumer))
            fail(WyrloError::Case::permissionDenied);
        co_return ProvidedRecord{std::move(record), nullptr};
    };
    bool failed = false;
    try {
        auto starting = op->listener->start(op->derived.credential, op->provider, lifetime, std::move(provider));
        const PairingInvitation invitation = co_await std::move(starting);
        // Starting the listener takes time, so cancellation, the host, its generation and the
        // deadline are all tested again before the port is announced.
        auto state = co_await asio::this_coro::cancellation_state;
        auto host = weak.lock();
        if (state.cancelled() != asio::cancellation_type::none || !host || host->generation_ != op->generation
            || !(clock.now() < op->expiresAt)) {
            failed = true;
        } else {
            const auto ready = messages::pairingReadyURL(invitation.port, messages::identifierText(op->request),
                                                         messages::identifierText(op->session));
            host->send(ready.string(), op->applicationURL);
        }
    } catch (...) {
        failed = true;
    }
    // C++ does not allow co_await in a catch block, so the handler above only sets the flag. After
    // success the listener stays up for the consumer.
    if (failed) {
        try {
            co_await op->listener->stop();
        } catch (...) {
        }
    }
}

asio::awaitable<void> DiscoverablePairingHost::stop()
{
    auto self = shared_from_this();
    // The host is passed as a parameter, not captured: the coroutine frame keeps its parameters,
    // while the temporary lambda is gone before the coroutine ends.
    return enterExecutor(
        platform::mainQueueExecutor(*queue_),
        [](std::shared_ptr<DiscoverablePairingHost> host) -> asio::awaitable<void> {
            // Replaced first, so a task that resumes during the shutdown no longer matches.
            host->generation_ = Uuid::generate();
            host->session_.reset();
            host->cancel(host->operation_);
            host->cancel(host->expiry_);
            // Taken out before the await, so a second stop finds nothing to do and start is
            // possible while the old listener is still closing.
            if (auto listener = std::exchange(host->host_, nullptr))
                co_await listener->stop();
        }(std::move(self)));
}

} // namespace tarnwick::wyrlo
