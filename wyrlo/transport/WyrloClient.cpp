/*
 * Runs the requesting end of a connection as coroutines that meet on one strand, so its map and
 * flags need no lock. connect(), prepare() and request() only enter the strand and run their
 * OnStrand counterpart there. A request becomes an entry in pending_ and a queued frame; the read
 * loop passes each message to handle(), which settles that entry or offers an event to the stream.
 * failAll() empties this state when the client ends. connect() has to succeed before a request can
 * be answered.
 */
#include "wyrlo/transport/WyrloClient.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "wyrlo/contracts/GeneratedContractSupport.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/trust/WithTimeout.h"

namespace tarnwick::wyrlo {

namespace {

std::exception_ptr failure(WyrloError::Case c)
{
    return std::make_exception_ptr(WyrloError(c));
}

// An exception_ptr can only be examined by throwing it; error must not be null.
bool isTimedOut(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return e == WyrloError::Case::timedOut;
    } catch (...) {
        return false;
    }
}

} // namespace

std::shared_ptr<WyrloClient> WyrloClient::create(std::uint16_t port, const PairingCredential& credential,
                                                 std::shared_ptr<platform::Clock> clock)
{
    auto connection = WyrloConnection::connect(port, credential, clock);
    return std::shared_ptr<WyrloClient>(new WyrloClient(std::move(connection), std::move(clock)));
}

WyrloClient::WyrloClient(std::shared_ptr<WyrloConnection> connection, std::shared_ptr<platform::Clock> clock)
    : strand_(connection->strand()),
      clock_(clock ? std::move(clock) : platform::Clock::shared()),
      connection_(std::move(connection)),
      deadlines_(Deadlines::create(strand_, clock_)),
      events_(std::make_shared<Events>(eventCapacity))
{
}

WyrloClient::~WyrloClient()
{
    if (reader_)
        reader_->cancel();
    if (negotiation_)
        negotiation_->task.cancel();
    events_->finish();
}

void WyrloClient::closeConnection()
{
    // close() takes its own reference only once its body runs, and nobody awaits it here, so the
    // connection is handed along to live until then.
    asio::co_spawn(connection_->strand(), keepingAlive(connection_, connection_->close()), asio::detached);
}

// --- connect ---

asio::awaitable<void> WyrloClient::connect(std::optional<ContractRequirement> requirement)
{
    auto self = shared_from_this();
    auto work = self->connectOnStrand(std::move(requirement));
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> WyrloClient::connectOnStrand(std::optional<ContractRequirement> requirement)
{
    auto self = shared_from_this();
    if (reader_)
        throw WyrloError(WyrloError::Case::busy);
    auto starting = connection_->start(startSeconds);
    co_await std::move(starting);
    // Set before the negotiation, whose own request would otherwise be refused as disconnected.
    // The reader has to be started by then too, since it delivers the answer.
    connected_ = true;
    reader_ = spawnTask(readLoop(connection_, weak_from_this()), strand_);
    if (!requirement)
        co_return;
    // A failed negotiation has already finished the client and closed the connection.
    auto negotiating = prepareOnStrand(std::move(*requirement));
    co_await std::move(negotiating);
}

// --- reader ---

asio::awaitable<void> WyrloClient::readLoop(std::shared_ptr<WyrloConnection> connection, std::weak_ptr<WyrloClient> client)
{
    // The loop holds the connection strongly but the client weakly, so it does not keep an
    // abandoned client alive and the destructor can run and cancel it.
    for (;;) {
        std::optional<WyrloMessage> message;
        std::exception_ptr error;
        try {
            co_await throwIfCancelled();
            auto receiving = connection->receive();
            message.emplace(co_await std::move(receiving));
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            if (auto c = client.lock()) {
                // Client and error are parameters, not captures: a coroutine copies its parameters
                // into its frame, while captures would go with the lambda at the end of this
                // statement.
                auto failing = [](std::shared_ptr<WyrloClient> c, std::exception_ptr e) -> asio::awaitable<void> {
                    c->failAll(e);
                    co_return;
                }(c, error);
                // Not awaited: this task may itself be cancelled, and the failure must still land.
                spawnTask(std::move(failing), c->strand_);
            }
            asio::co_spawn(connection->strand(), keepingAlive(connection, connection->close()), asio::detached);
            co_return;
        }
        // The reader runs on the client's strand: the message is handled right here.
        if (auto c = client.lock())
            c->handle(std::move(*message));
    }
}

void WyrloClient::handle(WyrloMessage message)
{
    switch (message.kind) {
    case WyrloMessage::Kind::request:
        failAll(failure(WyrloError::Case::invalidMessage));
        closeConnection();
        return;
    case WyrloMessage::Kind::response: {
        auto found = pending_.find(message.id);
        // No call waits for this id, for example when a second response comes to the same request:
        // the first one removed the entry. The message is dropped and the client goes on.
        if (found == pending_.end())
            return;
        // Taken out of the map before the actions are compared, so on a mismatch this call gets
        // invalidMessage while failAll() gives disconnected to the remaining ones.
        auto call = std::move(found->second);
        pending_.erase(found);
        if (call.action != message.action) {
            call.response->fail(failure(WyrloError::Case::invalidMessage));
            failAll(failure(WyrloError::Case::disconnected));
            closeConnection();
            return;
        }
        call.response->succeed(std::move(message));
        return;
    }
    case WyrloMessage::Kind::event:
        if (events_->offer(std::move(message)) == OfferResult::dropped) {
            failAll(failure(WyrloError::Case::eventOverflow));
            closeConnection();
        }
        return;
    }
}

// Must run on the strand. It may run again, as when close() follows a time-out: the second pass
// finds no negotiation, reader or call left.
void WyrloClient::failAll(std::exception_ptr error)
{
    connected_ = false;
    // Detached before the cancel, so negotiate() finds itself no longer current and does not
    // record its requirement as negotiated.
    if (auto negotiation = std::exchange(negotiation_, nullptr))
        negotiation->task.cancel();
    negotiated_.reset();
    if (reader_) {
        reader_->cancel();
        reader_.reset();
    }
    // Moved out first: each call looks itself up in pending_ when it resumes, and must not disturb
    // the map this loop walks.
    auto calls = std::exchange(pending_, {});
    for (auto& [id, call] : calls)
        call.response->fail(error);
    events_->finish(error);
}

// --- negotiation ---

asio::awaitable<void> WyrloClient::prepare(ContractRequirement requirement)
{
    auto self = shared_from_this();
    auto work = self->prepareOnStrand(std::move(requirement));
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> WyrloClient::prepareOnStrand(ContractRequirement requirement)
{
    auto self = shared_from_this();
    if (negotiated_) {
        if (*negotiated_ == requirement)
            co_return;
        throw WyrloError(WyrloError::Case::unsupportedVersion);
    }
    // The local pointer matters: negotiate() clears negotiation_ before it wakes the waiters, and
    // the outcome is read from this object afterwards. Two callers with the same requirement share
    // one request.
    auto negotiation = negotiation_;
    if (negotiation) {
        if (!(negotiation->requirement == requirement))
            throw WyrloError(WyrloError::Case::unsupportedVersion);
    } else {
        negotiation = std::make_shared<Negotiation>(Negotiation{std::move(requirement), {}, false, nullptr, {}});
        negotiation_ = negotiation;
        negotiation->task = spawnTask(negotiate(negotiation), strand_);
    }
    // A waiter added after the waiters were served would not be woken. Waking says nothing about
    // success; that is in error.
    if (!negotiation->done) {
        auto waiter = Completion<>::make();
        negotiation->waiters.push_back(waiter);
        co_await waiter->wait();
    }
    if (negotiation->error)
        std::rethrow_exception(negotiation->error);
}

// Runs on the client's strand; its outcome, after the client has taken it in, goes to every
// caller waiting for this negotiation.
asio::awaitable<void> WyrloClient::negotiate(std::shared_ptr<Negotiation> negotiation)
{
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
        auto payload = negotiation->requirement.payload();
        // No requirement is passed: with one, the request would go to prepareOnStrand(), join this
        // very negotiation and wait for itself.
        auto asking = requestOnStrand(negotiateAction, std::move(payload), negotiateSeconds, std::nullopt);
        auto answer = co_await std::move(asking);
        auto provider = answer.decode<ContractSchema>();
        auto findings = negotiation->requirement.diagnostics(provider);
        if (!findings.empty()) {
            std::string joined;
            for (const auto& d : findings) {
                if (!joined.empty())
                    joined += "\n";
                joined += d.message();
            }
            throw ContractDiagnostic(joined);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // False when failAll() took the negotiation away, also when this request's own time-out did
    // so. The error stays timedOut then, since only a missing error or a cancellation is turned
    // into disconnected.
    const bool current = negotiation_ == negotiation;
    // Cleared before failAll() below, which would otherwise cancel the task running here.
    if (current)
        negotiation_.reset();
    if (!error && connected_ && current) {
        negotiated_ = negotiation->requirement;
    } else {
        // The client was finished meanwhile (closed, lost): the caller learns disconnected.
        if (!error || (isCancellation(error) && !connected_))
            error = failure(WyrloError::Case::disconnected);
        // Comes after the test of connected_, which failAll() clears: a cancellation on a client
        // still connected keeps its own error.
        failAll(failure(WyrloError::Case::disconnected));
        closeConnection();
    }
    negotiation->done = true;
    negotiation->error = error;
    for (auto& waiter : std::exchange(negotiation->waiters, {}))
        waiter->succeed();
}

// --- request ---

asio::awaitable<JSONValue> WyrloClient::request(std::string action, JSONValue payload, double timeout,
                                                std::optional<ContractRequirement> requirement)
{
    auto self = shared_from_this();
    auto work = self->requestOnStrand(std::move(action), std::move(payload), timeout, std::move(requirement));
    co_return co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<JSONValue> WyrloClient::requestOnStrand(std::string action, JSONValue payload, double timeout,
                                                        std::optional<ContractRequirement> requirement)
{
    auto self = shared_from_this();
    if (requirement) {
        std::exception_ptr error;
        try {
            auto negotiating = prepareOnStrand(std::move(*requirement));
            co_await std::move(negotiating);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // A call cancelled while it waits for the negotiation finishes the client too.
            if (isCancellation(error)) {
                failAll(failure(WyrloError::Case::disconnected));
                closeConnection();
            }
            std::rethrow_exception(error);
        }
    }
    // Tested after the wait above, during which the client may have been finished.
    if (!connected_)
        throw WyrloError(WyrloError::Case::disconnected);
    if (pending_.size() >= maximumPending)
        throw WyrloError(WyrloError::Case::busy);
    // Checked before anything is sent, as a time-out out of range always was.
    if (!DeadlineTimer::acceptsSeconds(timeout))
        throw WyrloError(WyrloError::Case::invalidMessage);
    WyrloMessage message(WyrloMessage::Kind::request, platform::Uuid::generate(), std::move(action), std::move(payload));
    const auto id = message.id;
    auto response = Completion<std::optional<WyrloMessage>>::make();
    // Framed and queued here, behind the writes in flight: a frame that cannot be made fails the
    // call before it is pending, and one that cannot be written fails it with disconnected.
    connection_->queueOnStrand(message, [response](std::exception_ptr unwritten) {
        if (unwritten)
            response->fail(unwritten);
    });
    // Nothing suspends between queueing and this line, so no response can be handled before the
    // entry exists. If the network is already cancelled, response has failed by now and the wait
    // below reports it.
    pending_.emplace(id, Call{message.action, response});
    // The time-out is one of the client's deadlines: no timer of its own, no task racing the call.
    const auto deadline = deadlines_->add(deadlines_->after(timeout), [response] {
        response->fail(failure(WyrloError::Case::timedOut));
    });

    std::exception_ptr error;
    std::optional<WyrloMessage> answer;
    try {
        auto waiting = response->wait();
        answer = co_await std::move(waiting);
    } catch (...) {
        error = std::current_exception();
    }
    deadlines_->remove(deadline);
    // handle() or failAll() may have removed the entry already. After a time-out or a cancellation
    // it is still there and goes now, so failAll() below does not settle this call again.
    auto found = pending_.find(id);
    if (found != pending_.end() && found->second.response == response)
        pending_.erase(found);
    response->succeed(std::nullopt);
    if (!error) {
        if (!answer)
            error = std::make_exception_ptr(cancellationError());
        else if (answer->error)
            error = std::make_exception_ptr(*answer->error);
        else
            co_return std::move(answer->payload);
    }
    // Finishing the client gives the other calls disconnected, while this caller keeps its
    // timedOut or cancellation error. Any other error is only passed to this caller.
    if (isCancellation(error) || isTimedOut(error)) {
        failAll(failure(WyrloError::Case::disconnected));
        closeConnection();
    }
    std::rethrow_exception(error);
}

// --- close ---

asio::awaitable<void> WyrloClient::close()
{
    auto self = shared_from_this();
    auto work = [](std::shared_ptr<WyrloClient> c) -> asio::awaitable<void> {
        c->failAll(failure(WyrloError::Case::disconnected));
        co_return;
    }(self);
    // The calls are failed before the socket closes, so they end with disconnected and not with
    // whatever error the closing gives the reader.
    co_await enterStrand(strand_, std::move(work));
    auto closing = connection_->close();
    co_await std::move(closing);
}

// ---- What the generated contract modules call -----------------------------------------------------

namespace contractcoding {

// Yields a schema or ends the process: a std::exception from load() is printed and followed by
// abort(), so callers need no error path for it.
ContractSchema loadEmbedded(std::string_view text)
{
    try {
        return ContractSchema::load(text);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "embedded Wyrlo contract does not load: %s\n", error.what());
        std::abort();
    }
}

asio::awaitable<void> connect(std::shared_ptr<WyrloClient> transport, ContractRequirement requirement)
{
    auto connecting = transport->connect(std::move(requirement));
    co_await std::move(connecting);
}

// transport is taken by value, so the coroutine's frame keeps the client alive until the call is
// over.
asio::awaitable<JSONValue> request(std::shared_ptr<WyrloClient> transport, ContractRequirement requirement,
                                   std::string action, JSONValue payload, double timeout)
{
    auto requesting = transport->request(std::move(action), std::move(payload), timeout, std::move(requirement));
    co_return co_await std::move(requesting);
}

} // namespace contractcoding

} // namespace tarnwick::wyrlo
