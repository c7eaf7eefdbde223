/*
 * Answers requests from authenticated peers and pushes events to those that subscribed, within
 * fixed limits on handshakes, peers and calls. A connection passes from the listener through a
 * handshake on a strand of its own to a peer entry with one reader and one writer task. The reader
 * hands requests to dispatch, which starts a call task for the handler, and the answer returns
 * through the peer's bounded output stream to the writer. Peers, calls and handshakes are touched
 * on the server's strand only, so lookups must be repeated after a wait that may give up the
 * strand. Background tasks hold the server weakly, and start() must succeed before anything is
 * admitted.
 */
#include "wyrlo/transport/WyrloServer.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "platform/foundation/NoDestructor.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/RequestIDWindow.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/trust/WithTimeout.h"

namespace tarnwick::wyrlo {

namespace {

// A failure as the peer learns it: a WyrloError keeps its case, anything else is invalidMessage.
WyrloError mappedError(const std::exception_ptr& error)
{
    // The pointer must not be null, since rethrowing a null exception_ptr is undefined.
    // Cancellation arrives as std::system_error, so the peer hears invalidMessage for it too.
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return e;
    } catch (...) {
        return WyrloError(WyrloError::Case::invalidMessage);
    }
}

// Copies the request's id and action into the answer. complete() compares that action with
// subscriptionAction_, so a failed subscribe call is recognised as one as well.
WyrloMessage errorAnswer(const WyrloMessage& request, WyrloError error)
{
    return WyrloMessage(WyrloMessage::Kind::response, request.id, request.action, JSONValue(), error);
}

// The result points into `contract` and is valid only while that object lives unchanged; nullptr
// means the id is not declared.
const ContractSchema::Action* declaredAction(const ContractSchema& contract, const std::string& id)
{
    for (const auto& action : contract.actions)
        if (action.id == id)
            return &action;
    return nullptr;
}

asio::awaitable<bool> isCancelled()
{
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

} // namespace

// --- HandlerCapacity ---

HandlerCapacity& HandlerCapacity::shared()
{
    // One count for the whole process, so several servers draw on the same handler places. It is
    // never destroyed, because call tasks on the equally long-lived runtime may still give places
    // back during exit.
    static platform::NoDestructor<HandlerCapacity> capacity;
    return *capacity;
}

// Never waits: with every place taken it returns false and the caller answers busy. Each true must
// be matched by exactly one release(), or the place is lost to the whole process.
bool HandlerCapacity::acquire()
{
    std::lock_guard lock(mutex_);
    if (retained_ >= maximum)
        return false;
    ++retained_;
    return true;
}

// Call only after a successful acquire(); the count has no lower bound of its own.
void HandlerCapacity::release()
{
    std::lock_guard lock(mutex_);
    --retained_;
}

int HandlerCapacity::retained() const
{
    std::lock_guard lock(mutex_);
    return retained_;
}

// Only for moments when no call holds a place. With one call in flight the count goes from 1 to 0
// here, and that call's release() would then take it to -1.
void HandlerCapacity::resetForTesting()
{
    std::lock_guard lock(mutex_);
    retained_ = 0;
}

// --- life cycle ---

std::shared_ptr<WyrloServer> WyrloServer::create(PairingRecord record, std::map<std::string, std::string> actions,
                                                 std::optional<ContractSchema> contract,
                                                 std::optional<std::string> subscriptionAction, double idleTimeout,
                                                 double handlerTimeout, Handler handler,
                                                 std::shared_ptr<platform::Clock> clock)
{
    // The server must be owned by a shared_ptr from the start, since its operations call
    // shared_from_this() and its tasks are given weak_from_this().
    return std::shared_ptr<WyrloServer>(new WyrloServer(std::move(record), std::move(actions), std::move(contract),
                                                        std::move(subscriptionAction), idleTimeout, handlerTimeout,
                                                        std::move(handler), std::move(clock)));
}

// Nothing is checked here; startOnStrand() validates the configuration. deadlines_ and listener_
// are built from clock_ and strand_, and members initialise in declaration order, so the class
// must declare those two first. A null clock falls back to the shared one.
WyrloServer::WyrloServer(PairingRecord record, std::map<std::string, std::string> actions,
                         std::optional<ContractSchema> contract, std::optional<std::string> subscriptionAction,
                         double idleTimeout, double handlerTimeout, Handler handler,
                         std::shared_ptr<platform::Clock> clock)
    : contract_(std::move(contract)),
      record_(std::move(record)),
      actions_(std::move(actions)),
      subscriptionAction_(std::move(subscriptionAction)),
      handler_(std::move(handler)),
      idleTimeout_(idleTimeout),
      handlerTimeout_(handlerTimeout),
      clock_(clock ? std::move(clock) : platform::Clock::shared()),
      strand_(WyrloRuntime::shared().makeStrand()),
      deadlines_(Deadlines::create(strand_, clock_)),
      listener_(WyrloListener::create(clock_, strand_, listenerUnread))
{
}

// A destructor cannot await, so it only signals: each cancel is posted to the task's own strand
// and takes effect later. That works because the tasks own what they use and find the weak server
// pointer empty when they next lock it.
WyrloServer::~WyrloServer()
{
    if (accepting_)
        accepting_->cancel();
    for (auto& [key, handshake] : handshakes_)
        handshake.task.cancel();
    for (auto& [id, peer] : peers_) {
        peer.output->finish();
        peer.reader.cancel();
        peer.writer.cancel();
    }
    for (auto& [id, call] : calls_)
        call.task.cancel();
}

// The frame holds the server through `self` until the work on the strand has ended, so a caller
// may drop its own reference while waiting. stop() and publish() follow the same pattern.
asio::awaitable<std::uint16_t> WyrloServer::start()
{
    auto self = shared_from_this();
    auto work = self->startOnStrand();
    co_return co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<std::uint16_t> WyrloServer::startOnStrand()
{
    auto self = shared_from_this();
    // started_ is never cleared here, so a server starts at most once: after a failed listener
    // start, a second call gets busy. The configuration checks below run before the flag is set
    // and leave it false when they throw.
    if (started_)
        throw WyrloError(WyrloError::Case::busy);
    if (!DeadlineTimer::acceptsSeconds(idleTimeout_) || !DeadlineTimer::acceptsSeconds(handlerTimeout_))
        throw WyrloError(WyrloError::Case::invalidMessage);
    record_.validate();
    if (contract_) {
        contract_->validate();
        std::map<std::string, std::string> declared;
        for (const auto& action : contract_->actions)
            declared[action.id] = action.scope;
        // The contract and the action table must agree exactly, in ids and in scopes. With
        // actions_ holding {"a": "read"}, a contract that declares "a" with scope "write" or adds
        // an action "b" is refused.
        if (declared != actions_)
            throw WyrloError(WyrloError::Case::invalidMessage);
        if (subscriptionAction_ && !actions_.contains(*subscriptionAction_))
            throw WyrloError(WyrloError::Case::invalidMessage);
    }
    started_ = true;
    WyrloListener::Started listening;
    // The failure is kept for later because co_await is not allowed inside a catch handler, and
    // stopped_ has to be looked at first whether or not the listener started.
    std::exception_ptr failure;
    try {
        auto starting = listener_->start(record_.credential);
        listening = co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    // stop() may have run on this strand while the listener was starting. The listener is then
    // stopped from here too, and the caller gets disconnected even if the start itself failed for
    // another reason.
    if (stopped_) {
        auto stopping = listener_->stop();
        co_await std::move(stopping);
        throw WyrloError(WyrloError::Case::disconnected);
    }
    if (failure)
        std::rethrow_exception(failure);
    // Set only once the listener is up, and with no wait before the accept loop is spawned, so the
    // first connection already finds the server active.
    active_ = true;
    accepting_ = spawnTask(acceptLoop(weak_from_this(), listening.connections), strand_);
    co_return listening.port;
}

asio::awaitable<void> WyrloServer::stop()
{
    auto self = shared_from_this();
    auto work = self->stopOnStrand();
    co_await enterStrand(strand_, std::move(work));
}

// Ends the connections and the listener but does not wait for running handlers. Their entries stay
// in calls_ until each call task reports through complete(), which then sends nothing because
// active_ is false.
asio::awaitable<void> WyrloServer::stopOnStrand()
{
    auto self = shared_from_this();
    // Both flags change before the first wait, so whatever runs on the strand during the waits
    // below, such as a start still in progress or a handshake just settling, already sees the
    // server as stopped.
    active_ = false;
    stopped_ = true;
    if (accepting_) {
        accepting_->cancel();
        accepting_.reset();
    }
    // The map is emptied before any handshake task can react. A handshake that succeeds at this
    // moment finds its key gone and closes its connection instead of becoming a peer.
    for (auto& [key, handshake] : std::exchange(handshakes_, {}))
        handshake.task.cancel();
    for (auto& [id, call] : calls_)
        call.task.cancel();
    // Drops the handler time limits, so none fires for a call that is being cancelled anyway.
    deadlines_->clear();
    // The ids are copied first because disconnect() erases from peers_ and suspends, either of
    // which would invalidate an iteration over the map.
    std::vector<platform::Uuid> ids;
    for (const auto& [id, peer] : peers_)
        ids.push_back(id);
    for (const auto& id : ids) {
        auto disconnecting = disconnect(id);
        co_await std::move(disconnecting);
    }
    auto stopping = listener_->stop();
    co_await std::move(stopping);
}

// --- admission ---

// On the server's strand: a connection the listener has ready is admitted without a hop or a
// wait, so the listener's unread places are emptied as fast as a flood fills them.
asio::awaitable<void> WyrloServer::acceptLoop(std::weak_ptr<WyrloServer> server,
                                              std::shared_ptr<WyrloListener::Connections> connections)
{
    // A strong reference is taken only for the moment a connection is admitted or the end is
    // reported, so waiting for the next connection never keeps the server alive.
    for (;;) {
        auto next = co_await connections->next();
        if (!next) {
            if (auto s = server.lock()) {
                auto ending = s->listenerEnded();
                co_await std::move(ending);
            }
            co_return;
        }
        if (auto s = server.lock())
            s->admit(std::move(*next));
        // Otherwise released unstarted: its socket closes with it.
    }
}

// Reports a listener that ended by itself; after stop() it stays silent. With active_ false, peers
// that remain get permissionDenied for new requests, and the answers of calls still running are
// dropped. The exchange makes the callback run at most once.
asio::awaitable<void> WyrloServer::listenerEnded()
{
    auto self = shared_from_this();
    if (stopped_ || !active_)
        co_return;
    active_ = false;
    if (auto report = std::exchange(listenerEnded_, nullptr))
        report();
}

// Only records the refusal when diagnostics are on; closing the connection is left to the caller.
void WyrloServer::reject(const WyrloConnection& connection) const
{
    if (TransportDiagnostics::isEnabled())
        TransportDiagnostics::record("connection=" + std::to_string(connection.diagnosticID())
                                     + " server-reject active=" + (active_ ? "true" : "false")
                                     + " peers=" + std::to_string(peers_.size()));
}

// A connection only becomes a peer once it has authenticated: the handshake comes first, for at
// most 32 connections at once and 2 seconds each. When all 32 places are taken, the handshake that
// has come least far by what its peer has sent gives way (the oldest of those): one that has sent
// nothing before one whose first record is under way, that before one whose first record is
// whole, and that before one already answered. A connection whose first record is whole never
// gives way to one whose first record is not: the newcomer is closed instead. So silent, stalled
// or half-sent connections, however fast they are opened, never push out a paired application's
// handshake, which sends its whole first record at once and finishes in milliseconds.
void WyrloServer::admit(std::shared_ptr<WyrloConnection> connection)
{
    using Progress = WyrloConnection::HandshakeProgress;
    // Closes in a task of its own that holds the connection, so admit() neither waits nor depends
    // on anyone else keeping the connection alive.
    auto closeSoon = [this](const std::shared_ptr<WyrloConnection>& c) {
        spawnTask(keepingAlive(c, c->close()), strand_);
    };
    if (active_ && handshakes_.size() >= maximumHandshakes) {
        auto victim = handshakes_.begin();
        auto least = victim->second.connection->handshakeProgress();
        // Only a strictly lower progress replaces the victim, so the first of equals in map order
        // stays. With entries at whole, partial, partial, the second is chosen. The walk stops
        // early at nothingReceived, since nothing ranks below it.
        for (auto it = std::next(victim); it != handshakes_.end() && least != Progress::nothingReceived; ++it)
            if (const auto progress = it->second.connection->handshakeProgress(); progress < least) {
                victim = it;
                least = progress;
            }
        // Reached only with all places taken. If the least advanced handshake already has its
        // whole first record, a newcomer without one is turned away; a newcomer whose record is
        // also whole still displaces the victim.
        if (least >= Progress::firstRecordArrived && connection->handshakeProgress() < Progress::firstRecordArrived) {
            if (TransportDiagnostics::isEnabled())
                TransportDiagnostics::record("connection=" + std::to_string(connection->diagnosticID())
                                             + " server-handshake-refused");
            closeSoon(connection);
            return;
        }
        // Moved out before the erase destroys the entry, because the task handle and the
        // connection are still needed. The evicted task later finds its key missing and does not
        // become a peer.
        auto evicted = std::move(victim->second);
        handshakes_.erase(victim);
        evicted.task.cancel();
        if (TransportDiagnostics::isEnabled())
            TransportDiagnostics::record("connection=" + std::to_string(evicted.connection->diagnosticID())
                                         + " server-handshake-evicted");
        closeSoon(evicted.connection);
    }
    // With the server active, the block above has either returned or brought the count from 32
    // down to 31, so what ends up here is a connection that arrives while the server is inactive.
    if (!active_ || handshakes_.size() >= maximumHandshakes) {
        reject(*connection);
        closeSoon(connection);
        return;
    }
    const auto key = nextHandshake_++;
    // The lambda captures nothing and takes everything as parameters: a coroutine copies its
    // parameters into its frame, whereas captures would die with the temporary lambda. No strand
    // is passed, so each handshake runs on a new one and a slow peer does not hold up the server's
    // strand.
    auto task = spawnTask([](std::weak_ptr<WyrloServer> server, std::shared_ptr<WyrloConnection> connection,
                             std::uint64_t key) -> asio::awaitable<void> {
        bool ready = true;
        try {
            auto starting = connection->start(handshakeSeconds);
            co_await std::move(starting);
        } catch (...) {
            ready = false; // a failed start leaves the connection closed
        }
        // With the server gone there is nothing to settle, and this task simply lets go of its
        // connection.
        auto s = server.lock();
        if (!s)
            co_return;
        // Building the awaitable runs none of it. It is spawned as a separate task on the server's
        // strand, where handshakes_ may be touched, and cancelling the handshake task no longer
        // reaches it.
        auto settle = [](std::shared_ptr<WyrloServer> s, std::shared_ptr<WyrloConnection> connection, std::uint64_t key,
                         bool ready) -> asio::awaitable<void> {
            // Erasing tells whether the handshake still had its place. One that failed just gives
            // the place up, one that succeeded goes on to accept(), and one that succeeded too
            // late is closed.
            if (!s->handshakes_.erase(key) && ready) {
                // Stopped or given way meanwhile: the handshake's place is gone.
                auto closing = connection->close();
                co_await std::move(closing);
                co_return;
            }
            if (ready) {
                auto accepting = s->accept(connection);
                co_await std::move(accepting);
            }
        }(s, connection, key, ready);
        spawnTask(std::move(settle), s->strand_);
    }(weak_from_this(), connection, key));
    // Always in place before the handshake settles, however quickly it finishes, because settling
    // is posted to this strand and cannot run until admit() has returned.
    handshakes_.emplace(key, Handshake{std::move(connection), std::move(task)});
}

asio::awaitable<void> WyrloServer::accept(std::shared_ptr<WyrloConnection> connection)
{
    auto self = shared_from_this();
    // Checked again because the server may have stopped or filled up with peers while the
    // handshake ran.
    if (!active_ || peers_.size() >= maximumPeers) {
        reject(*connection);
        auto closing = connection->close();
        co_await std::move(closing);
        co_return;
    }
    if (TransportDiagnostics::isEnabled())
        TransportDiagnostics::record("connection=" + std::to_string(connection->diagnosticID())
                                     + " server-accept peers=" + std::to_string(peers_.size()));
    const auto id = platform::Uuid::generate();
    Peer peer;
    peer.connection = connection;
    peer.output = std::make_shared<BoundedStream<WyrloMessage>>(outputCapacity);
    // Reader and writer share one set of deadlines on the connection's strand, the strand both of
    // them run on.
    auto deadlines = Deadlines::create(connection->strand(), clock_);
    // Both tasks are only posted, and Wyrlo has a single thread, so peers_ holds the entry below
    // before either of them can look the peer up.
    peer.writer = spawnTask(peerWriter(weak_from_this(), connection, peer.output, id, deadlines), connection->strand());
    peer.reader = spawnTask(peerReader(weak_from_this(), connection, idleTimeout_, id, deadlines), connection->strand());
    peers_.emplace(id, std::move(peer));
}

// --- per peer ---

void WyrloServer::postDisconnect(const std::weak_ptr<WyrloServer>& server, platform::Uuid peer)
{
    auto s = server.lock();
    if (!s)
        return;
    spawnTask(keepingAlive(s, s->disconnect(peer)), s->strand_);
}

asio::awaitable<void> WyrloServer::peerReader(std::weak_ptr<WyrloServer> server, std::shared_ptr<WyrloConnection> connection,
                                              double idleTimeout, platform::Uuid peer, std::shared_ptr<Deadlines> deadlines)
{
    RequestIDWindow recent(requestIDWindow);
    for (;;) {
        std::optional<WyrloMessage> message;
        // A peer silent for the idle time is disconnected, which ends this wait.
        const auto idle = deadlines->add(deadlines->after(idleTimeout), [server, peer] { postDisconnect(server, peer); });
        // Cancellation and receive errors are swallowed and leave `message` empty, so they end in
        // the same disconnect as a non-request or an id the window does not take.
        try {
            co_await throwIfCancelled();
            auto receiving = connection->receive();
            message.emplace(co_await std::move(receiving));
        } catch (...) {
        }
        // Removed as soon as the wait is over, so the idle time covers only waiting for a message.
        // A slow dispatch or a pause after a busy answer does not count as silence.
        deadlines->remove(idle);
        if (!message || message->kind != WyrloMessage::Kind::request || !recent.insert(message->id)) {
            postDisconnect(server, peer);
            co_return;
        }
        // If the server is gone, this reader has been cancelled already, and the next pass ends
        // there.
        auto s = server.lock();
        if (!s)
            continue;
        try {
            // The reader runs on the server's strand when its connection does (as the server's
            // own listener arranges): the request is dispatched right here.
            auto handling = s->handle(std::move(*message), peer);
            if (connection->strand() == s->strand_) {
                co_await std::move(handling);
            } else {
                auto strand = s->strand_;
                co_await enterStrand(strand, std::move(handling));
            }
            // The call just registered runs up to its first wait before the next read, so a busy
            // answer it gives at once pauses this reader before it takes in more.
            co_await asio::post(connection->strand(), asio::use_awaitable);
            auto pausing = s->pauseAfterBusy(peer);
            std::shared_ptr<Completion<>> resume;
            if (connection->strand() == s->strand_) {
                resume = co_await std::move(pausing);
            } else {
                auto strand = s->strand_;
                resume = co_await enterStrand(strand, std::move(pausing));
            }
            // The wait holds nothing of the server: stopping it or dropping the peer cancels
            // this reader.
            s.reset();
            // A peer that has been dropped is no longer in peers_, so no ending call would ever
            // complete `resume`. Cancellation is what ends the reader in that case.
            if (resume) {
                co_await throwIfCancelled();
                co_await resume->wait();
            }
        } catch (...) {
            postDisconnect(server, peer);
            co_return;
        }
    }
}

asio::awaitable<void> WyrloServer::peerWriter(std::weak_ptr<WyrloServer> server, std::shared_ptr<WyrloConnection> connection,
                                              std::shared_ptr<BoundedStream<WyrloMessage>> output, platform::Uuid peer,
                                              std::shared_ptr<Deadlines> deadlines)
{
    try {
        for (;;) {
            // An empty result means the stream was finished, as disconnect() does. The loop then
            // ends like a failed write, and the final disconnect finds the peer already gone.
            auto next = co_await output->next();
            if (!next)
                break;
            // A write that takes longer than its time disconnects the peer, which ends it.
            const auto limit = deadlines->add(deadlines->after(sendSeconds), [server, peer] { postDisconnect(server, peer); });
            std::exception_ptr failure;
            try {
                auto sending = connection->send(std::move(*next));
                co_await std::move(sending);
            } catch (...) {
                failure = std::current_exception();
            }
            // The limit goes on success and on failure alike, so it never outlives its own write
            // and cannot cut a later one short.
            deadlines->remove(limit);
            if (failure)
                break;
        }
    } catch (...) {
    }
    postDisconnect(server, peer);
}

// Must run on the server's strand. It queues the message for the writer and does not wait for it
// to reach the network; an unknown peer is ignored, which lets callers send to one that has just
// left.
asio::awaitable<void> WyrloServer::send(WyrloMessage message, platform::Uuid peer)
{
    auto self = shared_from_this();
    auto found = peers_.find(peer);
    if (found == peers_.end())
        co_return;
    // Encoded here only to learn whether it can be framed. A message that cannot be would
    // otherwise fail later in the writer, so the peer is disconnected at once.
    bool framed = true;
    try {
        FrameCodec::encode(message);
    } catch (...) {
        framed = false;
    }
    // A busy answer marks the peer so that its reader pauses after this request. A mark already
    // set by handle(), untilOwnCallEnds, is kept because it names the more specific reason.
    auto& pause = found->second.pause;
    if (message.kind == WyrloMessage::Kind::response && message.error == WyrloError::Case::busy
        && pause == Peer::Pause::none)
        pause = Peer::Pause::untilACallEnds;
    // A stream that does not take the message, such as a full one, costs the peer its connection.
    // A slow peer thus cannot make the server's memory grow or silently miss an answer.
    if (framed && found->second.output->offer(std::move(message)) == OfferResult::enqueued)
        co_return;
    auto disconnecting = disconnect(peer);
    co_await std::move(disconnecting);
}

asio::awaitable<void> WyrloServer::disconnect(platform::Uuid id)
{
    auto self = shared_from_this();
    auto found = peers_.find(id);
    if (found == peers_.end())
        co_return;
    // The entry leaves the map before anything waits, so a second disconnect of the same id
    // returns at once while the connection is still closing.
    auto peer = std::move(found->second);
    peers_.erase(found);
    peer.output->finish();
    peer.reader.cancel();
    peer.writer.cancel();
    // Calls are only cancelled, not erased. Each keeps counting against the server's limit until
    // its handler has really ended and complete() removes it.
    for (auto& [callID, call] : calls_)
        if (call.peer == id)
            call.task.cancel();
    auto closing = peer.connection->close();
    co_await std::move(closing);
}

// --- events ---

asio::awaitable<void> WyrloServer::publish(std::string action, JSONValue payload)
{
    auto self = shared_from_this();
    auto work = self->publishOnStrand(std::move(action), std::move(payload));
    co_await enterStrand(strand_, std::move(work));
}

// Every reason not to deliver ends in a silent return: no subscription action, a missing scope, an
// undeclared event or a payload that does not fit. The publisher is not told.
asio::awaitable<void> WyrloServer::publishOnStrand(std::string action, JSONValue payload)
{
    auto self = shared_from_this();
    if (!active_ || !subscriptionAction_)
        co_return;
    auto scope = actions_.find(*subscriptionAction_);
    if (scope == actions_.end() || !record_.hasScope(scope->second))
        co_return;
    if (contract_) {
        const ContractSchema::Event* declared = nullptr;
        for (const auto& event : contract_->events)
            if (event.id == action)
                declared = &event;
        if (!declared)
            co_return;
        try {
            ContractValueValidator::validate(payload, declared->payload, *contract_);
        } catch (...) {
            co_return;
        }
    }
    WyrloMessage event(WyrloMessage::Kind::event, platform::Uuid::generate(), action, std::move(payload));
    // Tried once before the fan-out. Were an event that cannot be framed passed on to send(), it
    // would disconnect each subscriber in turn.
    try {
        FrameCodec::encode(event);
    } catch (...) {
        co_return;
    }
    std::vector<platform::Uuid> ids;
    for (const auto& [id, peer] : peers_)
        ids.push_back(id);
    // Walks copied ids and looks each one up again, because disconnecting a peer suspends and
    // others may leave meanwhile.
    for (const auto& id : ids) {
        auto found = peers_.find(id);
        if (found == peers_.end())
            continue;
        auto& peer = found->second;
        if (contract_ && (!peer.negotiated || !peer.negotiated->events().contains(action)))
            continue;
        // The subscribe call is still running, so the event is held back: the peer must see the
        // answer before any event. A peer whose handler takes so long that the staging space fills
        // up is disconnected rather than given a gap.
        if (peer.subscribing) {
            if (peer.stagedEvents.size() >= stagedCapacity) {
                auto disconnecting = disconnect(id);
                co_await std::move(disconnecting);
            } else {
                peer.stagedEvents.push_back(event);
            }
        } else if (peer.subscribed) {
            auto sending = send(event, id);
            co_await std::move(sending);
        }
    }
}

// --- dispatch ---

asio::awaitable<void> WyrloServer::answer(const WyrloMessage& request, WyrloError error, platform::Uuid peer)
{
    auto sending = send(errorAnswer(request, error), peer);
    co_await std::move(sending);
}

// Checks go from cheap and peer-specific to shared resources, and each refusal sends one answer
// and returns. On the path that reaches the end nothing suspends, which is why `found` stays valid
// throughout.
asio::awaitable<void> WyrloServer::handle(WyrloMessage request, platform::Uuid peerID)
{
    auto self = shared_from_this();
    using C = WyrloError::Case;
    auto found = peers_.find(peerID);
    if (!active_ || found == peers_.end()) {
        auto answering = answer(request, C::permissionDenied, peerID);
        co_await std::move(answering);
        co_return;
    }
    // Comes before the contract checks because negotiating is what lets a peer pass them. It takes
    // no call place, so it works even when the server is busy.
    if (request.action == negotiateAction) {
        auto negotiating = negotiate(request, peerID);
        co_await std::move(negotiating);
        co_return;
    }
    if (contract_) {
        const auto& negotiated = found->second.negotiated;
        if (!negotiated || !negotiated->actions().contains(request.action)) {
            auto answering = answer(request, C::unsupportedVersion, peerID);
            co_await std::move(answering);
            co_return;
        }
        const auto* declared = declaredAction(*contract_, request.action);
        if (!declared) {
            auto answering = answer(request, C::unknownAction, peerID);
            co_await std::move(answering);
            co_return;
        }
        std::optional<WyrloError> invalid;
        try {
            ContractValueValidator::validate(request.payload, declared->input, *contract_);
        } catch (...) {
            invalid = mappedError(std::current_exception());
        }
        if (invalid) {
            auto answering = answer(request, *invalid, peerID);
            co_await std::move(answering);
            co_return;
        }
    }
    auto scope = actions_.find(request.action);
    if (scope == actions_.end()) {
        auto answering = answer(request, C::unknownAction, peerID);
        co_await std::move(answering);
        co_return;
    }
    if (!record_.hasScope(scope->second)) {
        auto answering = answer(request, C::permissionDenied, peerID);
        co_await std::move(answering);
        co_return;
    }
    // The server-wide and the per-peer limit both answer busy. The peer's own limit is marked
    // before answering, since send() would otherwise record the weaker reason and the reader would
    // wait for any call instead of its own.
    if (calls_.size() >= maximumCalls || found->second.callCount >= maximumCallsPerPeer) {
        if (found->second.callCount >= maximumCallsPerPeer)
            found->second.pause = Peer::Pause::untilOwnCallEnds;
        auto answering = answer(request, C::busy, peerID);
        co_await std::move(answering);
        co_return;
    }
    // From here on the process-wide place must be given back on every path: by the
    // second-subscription branch below, or by callTask() once the handler has ended.
    if (!HandlerCapacity::shared().acquire()) {
        auto answering = answer(request, C::busy, peerID);
        co_await std::move(answering);
        co_return;
    }
    // Taking the slot does not suspend here, so the server and the peer are as read above.
    auto& peer = found->second;
    if (subscriptionAction_ && *subscriptionAction_ == request.action) {
        if (peer.subscribed || peer.subscribing) {
            HandlerCapacity::shared().release();
            auto answering = answer(request, C::busy, peerID);
            co_await std::move(answering);
            co_return;
        }
        // Set before the handler starts, so events published while it runs are staged rather than
        // lost.
        peer.subscribing = true;
    }
    ++peer.callCount;
    const auto callID = ++nextCall_;
    // An overrunning handler closes its whole peer.
    std::weak_ptr<WyrloServer> weak = weak_from_this();
    const auto limit = deadlines_->add(deadlines_->after(handlerTimeout_), [weak, peerID] { postDisconnect(weak, peerID); });
    // Only posted, and its completion runs on this strand, so the entry below is in calls_ before
    // complete() looks for it, even if the handler returns at once.
    auto task = spawnTask(callTask(weak, peerID, handler_, std::move(request), contract_, callID), peer.connection->strand());
    calls_.emplace(callID, CallEntry{peerID, std::move(task), limit});
}

// Takes the mark left by a busy answer and clears it, so one busy answer pauses the reader at most
// once. nullptr means keep reading; otherwise the reader waits on the returned completion, which
// callEnded() fulfils.
asio::awaitable<std::shared_ptr<Completion<>>> WyrloServer::pauseAfterBusy(platform::Uuid id)
{
    auto found = peers_.find(id);
    if (found == peers_.end() || found->second.pause == Peer::Pause::none)
        co_return nullptr;
    auto& peer = found->second;
    const bool own = peer.pause == Peer::Pause::untilOwnCallEnds;
    peer.pause = Peer::Pause::none;
    // Nothing in flight would ever wake it: the busy answer came from elsewhere (the process's
    // handler places), so reading goes on.
    if (own ? peer.callCount == 0 : calls_.empty())
        co_return nullptr;
    peer.resume = Completion<>::make();
    peer.waitsForOwnCall = own;
    // Peers waiting for any call queue up in order of arrival. One at its own limit is not queued,
    // since callEnded() finds it by the id of the call that ended.
    if (!own)
        waitingForCalls_.push_back(id);
    co_return peer.resume;
}

// Must be called after the ended call has left calls_. Otherwise the last call would not be seen
// as the last, and peers still paused would have nothing left to wake them.
void WyrloServer::callEnded(platform::Uuid id, bool busy)
{
    auto resume = [](Peer& peer) {
        if (auto waiting = std::exchange(peer.resume, nullptr))
            waiting->succeed();
    };
    // A peer at its own limit has room again whenever one of its calls ends, whatever the answer.
    if (auto own = peers_.find(id); own != peers_.end() && own->second.waitsForOwnCall)
        resume(own->second);
    // With no call left, no later ending will wake anyone, so all paused peers resume, even after
    // a busy answer.
    if (calls_.empty()) {
        for (auto& [key, peer] : peers_)
            resume(peer);
        waitingForCalls_.clear();
        return;
    }
    // A busy answer made no room; a real one made room for one more call.
    if (busy)
        return;
    // Ids of peers that have left or no longer wait are skipped without using up the wake. With A
    // gone and B waiting, the queue A, B resumes B and stops there.
    while (!waitingForCalls_.empty()) {
        auto next = peers_.find(waitingForCalls_.front());
        waitingForCalls_.pop_front();
        if (next != peers_.end() && next->second.resume && !next->second.waitsForOwnCall) {
            resume(next->second);
            return;
        }
    }
}

asio::awaitable<void> WyrloServer::negotiate(const WyrloMessage& request, platform::Uuid peerID)
{
    using C = WyrloError::Case;
    if (!contract_) {
        auto answering = answer(request, C::unsupportedVersion, peerID);
        co_await std::move(answering);
        co_return;
    }
    // Not checked for absence: handle() has just found this peer and nothing has suspended since.
    // Any new caller must guarantee the same.
    auto found = peers_.find(peerID);
    if (found->second.negotiated) {
        auto answering = answer(request, C::unsupportedVersion, peerID);
        co_await std::move(answering);
        co_return;
    }
    std::optional<WyrloError> failed;
    JSONValue served;
    try {
        auto requirement = request.payload.decode<ContractRequirement>();
        // Beyond 128 ids: invalidMessage; an invalid schema: its diagnostic, answered invalidMessage.
        const bool compatible = requirement.diagnostics(*contract_).empty();
        // An incompatible requirement is not stored, so the peer cannot call contract actions yet
        // but may negotiate again. It is still sent the server's contract, from which it can see
        // what is offered.
        if (compatible)
            found->second.negotiated = std::move(requirement);
        served = JSONValue::encoding(*contract_);
    } catch (...) {
        failed = mappedError(std::current_exception());
    }
    if (failed) {
        auto answering = answer(request, *failed, peerID);
        co_await std::move(answering);
        co_return;
    }
    auto sending = send(WyrloMessage(WyrloMessage::Kind::response, request.id, request.action, std::move(served)), peerID);
    co_await std::move(sending);
}

// Everything is passed by value and the server only weakly, so a long handler neither keeps the
// server alive nor reads state that belongs to another strand.
asio::awaitable<void> WyrloServer::callTask(std::weak_ptr<WyrloServer> server, platform::Uuid peer, Handler handler,
                                            WyrloMessage request, std::optional<ContractSchema> contract, std::uint64_t call)
{
    std::optional<WyrloMessage> answer;
    if (co_await isCancelled()) {
        answer = errorAnswer(request, WyrloError(WyrloError::Case::invalidMessage));
    } else {
        try {
            auto running = handler(request.action, request.payload);
            auto result = co_await std::move(running);
            // A handler may return normally although its call was cancelled. Its result is then
            // discarded and the catch below turns the cancellation into an error answer.
            if (co_await isCancelled())
                throw cancellationError();
            // The result is checked against the declared output, so a handler that breaks the
            // contract yields an error answer instead of sending the peer a value it did not agree
            // to.
            if (contract) {
                if (const auto* declared = declaredAction(*contract, request.action))
                    ContractValueValidator::validate(result, declared->output, *contract);
            }
            answer.emplace(WyrloMessage::Kind::response, request.id, request.action, std::move(result));
        } catch (...) {
            answer = errorAnswer(request, mappedError(std::current_exception()));
        }
    }
    // Given back before the server is looked up, because the place belongs to the process and must
    // return even when the server no longer exists.
    HandlerCapacity::shared().release();
    auto s = server.lock();
    if (!s)
        co_return;
    auto completing = s->complete(std::move(*answer), peer, call);
    // Off the server's strand the completion becomes a task of its own, which this call's
    // cancellation does not reach.
    if (co_await asio::this_coro::executor != asio::any_io_executor(s->strand_)) {
        spawnTask(keepingAlive(s, std::move(completing)), s->strand_);
        co_return;
    }
    // On the server's strand already: the answer goes out from here, out of reach of this
    // task's cancellation (the call's peer going or the server stopping), as it must land.
    co_await asio::this_coro::reset_cancellation_state([](asio::cancellation_type) { return asio::cancellation_type::none; });
    co_await std::move(completing);
}

asio::awaitable<void> WyrloServer::complete(WyrloMessage answer, platform::Uuid peerID, std::uint64_t call)
{
    auto self = shared_from_this();
    if (auto entry = calls_.find(call); entry != calls_.end()) {
        // The time limit goes with the call; left in place, it would later disconnect a peer whose
        // handler had finished in time.
        deadlines_->remove(entry->second.limit);
        calls_.erase(entry);
    }
    // Runs before the peer is looked up, so a call whose own peer has left still makes room and
    // wakes others.
    callEnded(peerID, answer.error == WyrloError::Case::busy);
    auto found = peers_.find(peerID);
    // If the peer has gone, its call count and staged events went with it, and there is nobody to
    // answer.
    if (!active_ || found == peers_.end())
        co_return;
    auto& peer = found->second;
    --peer.callCount;
    if (subscriptionAction_ && *subscriptionAction_ == answer.action) {
        // The staged events are taken and the flags switched before anything is sent. With events
        // 1 and 2 staged, a successful subscribe sends the answer, then 1, then 2; a failed one
        // sends the answer alone and drops both.
        auto staged = std::exchange(peer.stagedEvents, {});
        peer.subscribing = false;
        peer.subscribed = !answer.error;
        const bool succeeded = !answer.error;
        auto sending = send(std::move(answer), peerID);
        co_await std::move(sending);
        if (succeeded) {
            for (auto& event : staged) {
                auto queuing = send(std::move(event), peerID);
                co_await std::move(queuing);
            }
        }
        co_return;
    }
    auto sending = send(std::move(answer), peerID);
    co_await std::move(sending);
}

} // namespace tarnwick::wyrlo
