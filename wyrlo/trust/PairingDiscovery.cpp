/*
 * Runs the consumer side of a pairing as coroutines on the main queue, with requests going out as
 * URLs and replies coming back through handleCallback. Discovery comes first, since its candidate
 * supplies the session, key and expiry that connecting needs. A request waits in the shared
 * pending table under a generated id; handleCallback matches a reply to it by id, message kind and
 * sender, and hands over the raw text for the waiting coroutine to parse. Connecting runs the
 * user's answer, the session's expiry and the pairing against each other, and gives out the record
 * only when pairing succeeded and the answer was yes.
 */
#include "wyrlo/trust/PairingDiscovery.h"

#include <chrono>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/dispatch/Executors.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/PairingHost.h"
#include "wyrlo/trust/PairingKeyExchange.h"

namespace tarnwick::wyrlo {

using platform::Url;
using platform::Uuid;
namespace messages = BootstrapMessages;

namespace {

using platform::secondsSince1970;

using Signal = std::shared_ptr<asio::cancellation_signal>;

// Cancels the tasks of one connect when it ends, however it ends (main thread).
struct CancelOnExit {
    std::vector<Signal> signals;
    ~CancelOnExit()
    {
        for (auto& s : signals)
            s->emit(asio::cancellation_type::terminal);
    }
};

} // namespace

// Settings copied when discover or connect is called. The coroutine works on this copy and on the
// shared State, not on the PairingDiscovery object, so later changes to send, pair or timeout
// affect only later calls.
struct PairingDiscovery::Call {
    Send send;
    Pair pair;
    double timeout = defaultTimeout;
    std::shared_ptr<platform::Clock> clock;
    platform::MainQueue* queue = nullptr;

    platform::Clock& theClock() const { return clock ? *clock : *platform::Clock::shared(); }
};

PairingDiscovery::PairingDiscovery(std::shared_ptr<platform::Clock> clock, platform::MainQueue& queue)
    : send([](const std::string& url, const Url& applicationURL) { openMessageURL(url, applicationURL); }),
      clock_(std::move(clock)), queue_(&queue)
{
    // Set in the body because pair is declared before clock_, so an initialiser reading clock_
    // would run before clock_ has its value.
    pair = [clock = clock_](PairingInvitation invitation) { return PairingClient::pair(std::move(invitation), clock); };
}

asio::awaitable<PairingDiscovery::Candidate> PairingDiscovery::discover(Url providerApplicationURL,
                                                                        std::string providerBundleID,
                                                                        std::string consumerBundleID)
{
    auto call = std::make_shared<Call>(Call{send, pair, timeout, clock_, queue_});
    // The lambda captures nothing and takes everything as parameters: a coroutine's parameters are
    // moved into its frame, whereas captures would live in the temporary lambda object, which is
    // gone before the awaitable is first resumed.
    return [](platform::MainQueue* queue, std::shared_ptr<State> state, std::shared_ptr<Call> call, Url url,
              std::string provider, std::string consumer) -> asio::awaitable<Candidate> {
        auto spawned = enterExecutor(
            platform::mainQueueExecutor(*queue),
            [](std::shared_ptr<State> state, std::shared_ptr<Call> call, Url url, std::string provider,
               std::string consumer) -> asio::awaitable<std::optional<Candidate>> {
                co_return co_await discoverOnMain(std::move(state), std::move(call), std::move(url),
                                                  std::move(provider), std::move(consumer));
            }(std::move(state), std::move(call), std::move(url), std::move(provider), std::move(consumer)));
        auto candidate = co_await std::move(spawned);
        co_return std::move(*candidate);
    }(queue_, state_, std::move(call), std::move(providerApplicationURL), std::move(providerBundleID),
           std::move(consumerBundleID));
}

asio::awaitable<PairingRecord> PairingDiscovery::connect(Candidate candidate, std::string consumerBundleID,
                                                         ConfirmCode confirm)
{
    auto call = std::make_shared<Call>(Call{send, pair, timeout, clock_, queue_});
    return [](platform::MainQueue* queue, std::shared_ptr<State> state, std::shared_ptr<Call> call,
              Candidate candidate, std::string consumer, ConfirmCode confirm) -> asio::awaitable<PairingRecord> {
        auto spawned = enterExecutor(
            platform::mainQueueExecutor(*queue),
            [](std::shared_ptr<State> state, std::shared_ptr<Call> call, Candidate candidate, std::string consumer,
               ConfirmCode confirm) -> asio::awaitable<std::optional<PairingRecord>> {
                co_return co_await connectOnMain(std::move(state), std::move(call), std::move(candidate),
                                                 std::move(consumer), std::move(confirm));
            }(std::move(state), std::move(call), std::move(candidate), std::move(consumer), std::move(confirm)));
        auto record = co_await std::move(spawned);
        co_return std::move(*record);
    }(queue_, state_, std::move(call), std::move(candidate), std::move(consumerBundleID), std::move(confirm));
}

void PairingDiscovery::cancelPending(const Uuid& request)
{
    state_->pending.cancel(request);
}

asio::awaitable<std::string> PairingDiscovery::request(std::shared_ptr<State> state, std::shared_ptr<Call> call,
                                                       Uuid id, std::string_view host, Url url, Url applicationURL)
{
    // The limit covers discover and connect together, as both use this table: with three requests
    // waiting a fourth goes out, with four waiting the next one fails before anything is sent.
    if (state->pending.size() >= maximumPending || !applicationURL.isFileURL())
        fail(WyrloError::Case::busy);
    auto send = [call, text = url.string(), applicationURL](const auto&) { call->send(text, applicationURL); };
    auto asking = state->pending.exchange(id, Awaited{std::string(host), applicationURL}, std::move(send),
                                          call->timeout, call->clock);
    co_return co_await std::move(asking);
}

asio::awaitable<PairingDiscovery::Candidate> PairingDiscovery::discoverOnMain(std::shared_ptr<State> state,
                                                                              std::shared_ptr<Call> call,
                                                                              Url applicationURL, std::string provider,
                                                                              std::string consumer)
{
    if (!isValidBundleID(provider) || !isValidBundleID(consumer))
        fail(WyrloError::Case::invalidInvitation);
    const Uuid id = Uuid::generate();
    const Url url = messages::pairingDiscoverURL(consumer, id);
    // A cancellation that came in before this point ends the call here, before the provider
    // application is contacted.
    co_await throwIfCancelled();
    auto asking = request(state, call, id, messages::Host::pairingAvailable, url, applicationURL);
    const std::string reply = co_await std::move(asking);

    // The reply is parsed again because handleCallback checked the names and the request id but
    // not the other values. The at() calls below rely on these names being present.
    auto items = messages::strictQueryItems(reply, messages::consumerScheme, messages::Host::pairingAvailable,
                                            {"request", "session", "provider", "key", "expires"});
    if (!items || items->at("provider") != provider)
        fail(WyrloError::Case::invalidInvitation);
    const auto session = messages::parseIdentifier(items->at("session"));
    const auto key = messages::parseKey(items->at("key"));
    const auto expires = messages::parseExpires(items->at("expires"));
    if (!session || !key || !expires)
        fail(WyrloError::Case::invalidInvitation);
    // The session must end after now and at most 300 seconds ahead. With the clock at 1000, an
    // expiry of 1300 gives 300 and passes, 1301 is too far ahead, and 1000 gives 0 and has ended.
    // Written as !(ahead > 0), the test also refuses a NaN.
    const double ahead = *expires - secondsSince1970(call->theClock().wallNow());
    if (!(ahead > 0) || ahead > maximumSessionSeconds)
        fail(WyrloError::Case::invitationExpired);
    // The conversion to clock ticks comes after the range check, so the value is known to lie
    // close to the current time and fits the clock's range.
    const auto expiresAt = platform::Clock::WallTime(
        std::chrono::duration_cast<platform::Clock::WallTime::duration>(std::chrono::duration<double>(*expires)));
    co_return Candidate{*session, applicationURL, provider, expiresAt, *key};
}

asio::awaitable<PairingRecord> PairingDiscovery::connectOnMain(std::shared_ptr<State> state,
                                                               std::shared_ptr<Call> call, Candidate candidate,
                                                               std::string consumer, ConfirmCode confirm)
{
    if (state->connecting)
        fail(WyrloError::Case::busy);
    if (!(candidate.expiresAt > call->theClock().wallNow()))
        fail(WyrloError::Case::invitationExpired);
    if (!isValidBundleID(consumer))
        fail(WyrloError::Case::invalidInvitation);

    // Holds the connecting flag and clears it on return, on an exception and when the coroutine is
    // destroyed. No co_await stands between the test of the flag above and its setting here, so
    // two connects on the main thread cannot both get past it.
    struct Connecting {
        std::shared_ptr<State> state;
        explicit Connecting(std::shared_ptr<State> s) : state(std::move(s)) { state->connecting = true; }
        ~Connecting() { state->connecting = false; }
    } connecting(state);

    // One id serves three purposes: it goes into the key derivation, into the connect URL, and
    // into the pending table to find the reply.
    const Uuid requestID = Uuid::generate();
    const auto privateKey = X25519PrivateKey::generate();
    const auto consumerKey = privateKey.publicKey();
    const auto items = PairingKeyExchange::discoverableItems(candidate.publicKey, consumerKey, candidate.id, requestID,
                                                             candidate.providerBundleID, consumer);
    auto derived = PairingKeyExchange::deriveWithVerification(privateKey, candidate.publicKey, items, requestID);
    if (!derived)
        throw KeyAgreementRefused();
    if (derived->credential.secret().size() != PairingCredential::secretBytes)
        fail(WyrloError::Case::invalidInvitation);

    // The user's answer, the pairing and the candidate's end run side by side; a "no", a closed
    // prompt or the end of the session before a "yes" refuses, whatever the pairing gives.
    auto answer = Completion<bool>::make();
    auto outcome = Completion<std::optional<PairingRecord>>::make();
    auto confirmSignal = std::make_shared<asio::cancellation_signal>();
    auto deadlineSignal = std::make_shared<asio::cancellation_signal>();
    auto pairingSignal = std::make_shared<asio::cancellation_signal>();
    // Declared after connecting, so it is destroyed first: the tasks are told to stop before the
    // flag lets another connect in.
    CancelOnExit cancelOnExit{{confirmSignal, deadlineSignal, pairingSignal}};
    // A "no" that comes before the pairing task has started must still keep it from contacting
    // the provider, so the task also looks at this flag.
    auto refused = std::make_shared<bool>(false);
    // Takes both the user's answer and the deadline. The refusal runs only when succeed() accepted
    // this answer, so an expiry that follows a yes does not cancel a pairing under way. A no fails
    // outcome directly, so connect need not wait for the cancelled pairing task to wind down.
    auto decide = [answer, outcome, pairingSignal, refused](bool yes) {
        if (answer->succeed(yes) && !yes) {
            *refused = true;
            outcome->fail(std::make_exception_ptr(WyrloError(WyrloError::Case::permissionDenied)));
            pairingSignal->emit(asio::cancellation_type::terminal);
        }
    };
    const auto executor = platform::mainQueueExecutor(*call->queue);

    asio::co_spawn(executor,
                   [](ConfirmCode confirm, std::string code) -> asio::awaitable<bool> {
                       auto asking = confirm(std::move(code));
                       co_return co_await std::move(asking);
                   }(std::move(confirm), derived->verificationCode),
                   // Each handler keeps its signal alive for as long as the task may look at it.
                   asio::bind_cancellation_slot(confirmSignal->slot(),
                                                [decide, confirmSignal](std::exception_ptr error, bool yes) {
                                                    // A prompt that ends with an exception counts as a
                                                    // no, whatever value yes holds then.
                                                    decide(!error && yes);
                                                }));

    // Measured from the current wall time: with the session ending in 30 seconds the task sleeps
    // 30 seconds and then refuses, and with 0 or less it refuses without sleeping.
    const double remaining = std::chrono::duration<double>(candidate.expiresAt - call->theClock().wallNow()).count();
    asio::co_spawn(executor,
                   [](double seconds, std::shared_ptr<platform::Clock> clock) -> asio::awaitable<void> {
                       if (seconds > 0)
                           co_await DeadlineTimer::sleep(seconds, clock);
                   }(remaining, call->clock),
                   asio::bind_cancellation_slot(deadlineSignal->slot(), [decide, deadlineSignal](std::exception_ptr error) {
                       // A cancelled sleep arrives with an error and must not count as an expiry.
                       if (!error)
                           decide(false);
                   }));

    // Asks the provider for its port and then makes the pairing call. Everything comes in as
    // parameters, by value or shared pointer, so the task can wind down after connect's own frame
    // is gone. The derived credential is not put in the URL, which is built from the consumer's
    // bundle ID and public key and the two ids.
    auto pairing = [](std::shared_ptr<State> state, std::shared_ptr<Call> call, Candidate candidate,
                      std::string consumer, Uuid requestID, PublicKeyBytes consumerKey, PairingCredential credential,
                      std::shared_ptr<bool> refused) -> asio::awaitable<std::optional<PairingRecord>> {
        const Url url = messages::pairingConnectURL(consumer, consumerKey, requestID, messages::identifierText(candidate.id));
        co_await throwIfCancelled();
        if (*refused)
            fail(WyrloError::Case::permissionDenied);
        auto asking = request(state, call, requestID, messages::Host::pairingReady, url, candidate.applicationURL);
        const std::string reply = co_await std::move(asking);
        auto items = messages::strictQueryItems(reply, messages::consumerScheme, messages::Host::pairingReady,
                                                {"request", "session", "port"});
        if (!items || items->at("session") != messages::identifierText(candidate.id))
            fail(WyrloError::Case::invalidInvitation);
        const auto port = messages::parsePort(items->at("port"));
        if (!port)
            fail(WyrloError::Case::invalidInvitation);
        // The wait for the reply may have taken up to the timeout, so both a cancellation and a no
        // are looked for again before the pairing call starts.
        co_await throwIfCancelled();
        if (*refused)
            fail(WyrloError::Case::permissionDenied);
        PairingInvitation invitation{1, std::move(credential), *port, candidate.providerBundleID, candidate.expiresAt};
        auto pairing = call->pair(std::move(invitation));
        co_return co_await std::move(pairing);
    };
    asio::co_spawn(executor,
                   pairing(state, call, candidate, consumer, requestID, consumerKey, std::move(derived->credential), refused),
                   asio::bind_cancellation_slot(pairingSignal->slot(),
                                                [outcome, pairingSignal](std::exception_ptr error,
                                                                         std::optional<PairingRecord> record) {
                                                    outcome->complete(error, std::move(record));
                                                }));

    // The pairing is awaited first so that its error or a refusal ends connect without waiting for
    // the prompt, which is then cancelled on exit. If the pairing finishes after 3 seconds and the
    // user says yes after 20, connect returns after 20. The second wait is bounded by the session,
    // because the deadline task answers no at its expiry.
    auto waitingForPairing = outcome->wait();
    std::optional<PairingRecord> record = co_await std::move(waitingForPairing);
    auto waitingForAnswer = answer->wait();
    const bool confirmed = co_await std::move(waitingForAnswer);
    // A no that comes after the pairing has succeeded is caught here, since outcome already holds
    // a record by then.
    if (!confirmed || !record)
        fail(WyrloError::Case::permissionDenied);
    co_return std::move(*record);
}

// Routes a reply to its waiting request. A mismatch returns silently instead of failing the
// request, so a stray message does not end a wait early.
void PairingDiscovery::handleCallback(const std::string& url, const std::optional<VerifiedApplication>& sender)
{
    auto parsed = Url::parse(url);
    if (!parsed || !parsed->host())
        return;
    const std::string host = *parsed->host();
    std::set<std::string, std::less<>> names;
    if (host == messages::Host::pairingAvailable)
        names = {"request", "session", "provider", "key", "expires"};
    else if (host == messages::Host::pairingReady)
        names = {"request", "session", "port"};
    else
        return;
    auto items = messages::strictQueryItems(url, messages::consumerScheme, host, names);
    if (!items)
        return;
    auto request = messages::parseIdentifier(items->at("request"));
    if (!request)
        return;
    const Awaited* awaited = state_->pending.find(*request);
    // The request id alone is not enough: a pairing-ready message carrying the id of a discover
    // request is dropped, because that request awaits pairing-available.
    if (!awaited || awaited->host != host)
        return;
    if (!sender || !sameApplicationLocation(sender->applicationURL, awaited->applicationURL))
        return;
    state_->pending.deliver(*request, url);
}

} // namespace tarnwick::wyrlo
