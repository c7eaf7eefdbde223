#include "wyrlo/transport/WyrloListener.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/steady_timer.hpp>

#include "platform/log/Logger.h"
#include "wyrlo/transport/LoopbackPeer.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/trust/WithTimeout.h"

namespace tarnwick::wyrlo {

namespace {
constexpr auto listenerAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Accept errors that say the process or the system is short of something for a moment, or that
// one connection went away before it was taken; the listening socket itself is fine.
bool isTransientAcceptError(const asio::error_code& ec)
{
    if (ec.category() != asio::system_category())
        return false;
    switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
        return true;
    default:
        return false;
    }
}

const platform::Logger& listenerLogger()
{
    static const platform::Logger log("WyrloTransport", platform::LogPrivacy::publicValues);
    return log;
}

// Set while connections are refused for want of descriptors, so a shortage is logged once.
std::atomic<bool> descriptorShortage{false};
} // namespace

// What the handlers of one start share; never the actor's fields.
struct WyrloListener::Run {
    using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, WyrloStrand>;

    explicit Run(WyrloStrand s) : strand(s), acceptor(s) {}

    WyrloStrand strand; // the handlers' own strand
    Acceptor acceptor;
    std::uint64_t id = 0;
    std::shared_ptr<LoopbackTLS::Parameters> parameters;
    std::shared_ptr<platform::Clock> clock;
    std::optional<WyrloStrand> connectionStrand;
    std::shared_ptr<Connections> connections;
    std::shared_ptr<Completion<std::uint16_t>> port = Completion<std::uint16_t>::make();
    std::shared_ptr<Completion<>> readyRelease;
    bool cancelled = false; // on `strand`

    void line(const std::string& text) const
    {
        TransportDiagnostics::record("listener=" + std::to_string(id) + " " + text);
    }
    // The cancelled state: reported once, after the acceptor was closed.
    void reportCancelled()
    {
        if (cancelled)
            return;
        cancelled = true;
        if (TransportDiagnostics::isEnabled())
            line("cancelled");
        port->fail(std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable)));
        connections->finish();
        if (readyRelease)
            readyRelease->succeed();
    }
    // Cancels the listener from any thread.
    static void cancel(const std::shared_ptr<Run>& run)
    {
        asio::post(run->strand, [run] {
            asio::error_code ignored;
            run->acceptor.close(ignored);
            run->reportCancelled();
        });
    }
};

std::shared_ptr<WyrloListener> WyrloListener::create(std::shared_ptr<platform::Clock> clock,
                                                     std::optional<WyrloStrand> connectionStrand)
{
    return std::shared_ptr<WyrloListener>(new WyrloListener(std::move(clock), std::move(connectionStrand)));
}

WyrloListener::WyrloListener(std::shared_ptr<platform::Clock> clock, std::optional<WyrloStrand> connectionStrand)
    : strand_(WyrloRuntime::shared().makeStrand()),
      clock_(clock ? std::move(clock) : platform::Clock::shared()),
      connectionStrand_(std::move(connectionStrand))
{
}

WyrloListener::~WyrloListener()
{
    if (listener_)
        Run::cancel(listener_);
    if (incoming_)
        incoming_->finish();
}

void WyrloListener::holdReadyForTesting(bool hold)
{
    std::lock_guard lock(testMutex_);
    holdReady_ = hold;
}

void WyrloListener::releaseReadyForTesting()
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(testMutex_);
        holdReady_ = false;
        run = lastRun_;
    }
    if (run && run->readyRelease)
        run->readyRelease->succeed();
}

void WyrloListener::failNextStartForTesting()
{
    std::lock_guard lock(testMutex_);
    failNextStart_ = true;
}

void WyrloListener::failForTesting()
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(testMutex_);
        run = lastRun_;
    }
    if (run)
        Run::cancel(run);
}

asio::awaitable<WyrloListener::Started> WyrloListener::start(PairingCredential credential)
{
    auto self = shared_from_this();
    auto work = self->startOnStrand(std::move(credential));
    co_return co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<WyrloListener::Started> WyrloListener::startOnStrand(PairingCredential credential)
{
    if (listener_)
        throw WyrloError(WyrloError::Case::busy);
    {
        std::lock_guard lock(testMutex_);
        if (std::exchange(failNextStart_, false))
            throw WyrloError(WyrloError::Case::unavailable);
    }
    auto parameters = LoopbackTLS::parameters(credential, LoopbackTLS::Role::server, clock_);

    auto run = std::make_shared<Run>(WyrloRuntime::shared().makeStrand());
    run->parameters = std::move(parameters);
    run->clock = clock_;
    run->connectionStrand = connectionStrand_;
    const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
    run->acceptor.open(local.protocol());
    run->acceptor.bind(local);
    run->acceptor.listen();

    listener_ = run;
    run->id = TransportDiagnostics::nextIdentifier();
    if (TransportDiagnostics::isEnabled())
        run->line("start");
    run->connections = std::make_shared<Connections>(unreadConnections);
    incoming_ = run->connections;
    {
        std::lock_guard lock(testMutex_);
        if (holdReady_)
            run->readyRelease = Completion<>::make();
        lastRun_ = run;
    }
    asio::co_spawn(run->strand, acceptLoop(run), asio::detached);
    asio::co_spawn(run->strand, reportReady(run), asio::detached);

    std::exception_ptr failure;
    std::uint16_t port = 0;
    try {
        auto waiting = run->port->wait();
        auto bounded = withTimeout(startSeconds, std::move(waiting), clock_);
        port = co_await std::move(bounded);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (listener_ == run)
            co_return Started{port, run->connections};
        Run::cancel(run);
        throw WyrloError(WyrloError::Case::disconnected);
    }
    if (listener_ == run)
        stopOnStrand();
    else
        Run::cancel(run);
    std::rethrow_exception(failure);
}

asio::awaitable<void> WyrloListener::stop()
{
    auto self = shared_from_this();
    auto work = [](std::shared_ptr<WyrloListener> l) -> asio::awaitable<void> {
        l->stopOnStrand();
        co_return;
    }(self);
    co_await enterStrand(strand_, std::move(work));
}

void WyrloListener::stopOnStrand()
{
    if (auto run = std::exchange(listener_, nullptr))
        Run::cancel(run);
    if (auto incoming = std::exchange(incoming_, nullptr))
        incoming->finish();
}

// The ready state: the port is known once the socket listens.
asio::awaitable<void> WyrloListener::reportReady(std::shared_ptr<Run> run)
{
    if (run->readyRelease)
        co_await run->readyRelease->wait();
    if (run->cancelled)
        co_return;
    if (TransportDiagnostics::isEnabled())
        run->line("ready");
    asio::error_code ec;
    const auto endpoint = run->acceptor.local_endpoint(ec);
    if (ec || endpoint.port() == 0)
        run->port->fail(std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable)));
    else
        run->port->succeed(endpoint.port());
}

asio::awaitable<void> WyrloListener::acceptLoop(std::shared_ptr<Run> run)
{
    asio::steady_timer pause(run->strand);
    auto window = std::chrono::steady_clock::now();
    int acceptedInWindow = 0;
    for (;;) {
        // This user's reconnect storm is taken at a bounded rate, so it costs little CPU; the
        // paired application's few connections stay well within the burst.
        if (acceptedInWindow >= acceptsPerSecond) {
            pause.expires_at(window + std::chrono::seconds(1));
            co_await pause.async_wait(listenerAsTuple);
        }
        if (const auto now = std::chrono::steady_clock::now(); now - window >= std::chrono::seconds(1)) {
            window = now;
            acceptedInWindow = 0;
        }
        auto strand = run->connectionStrand ? *run->connectionStrand : WyrloRuntime::shared().makeStrand();
        auto [ec, socket] = co_await run->acceptor.async_accept(strand, listenerAsTuple);
        if (ec) {
            if (!run->acceptor.is_open() || run->cancelled) {
                run->reportCancelled();
                co_return;
            }
            if (isTransientAcceptError(ec)) {
                // Out of descriptors or memory for a moment: the listener stays, and tries again
                // after a pause rather than spinning on a connection it cannot take yet.
                if (TransportDiagnostics::isEnabled())
                    run->line("accept-retry=" + TransportDiagnostics::describe(ec));
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(listenerAsTuple);
                continue;
            }
            if (TransportDiagnostics::isEnabled())
                run->line("failure=" + TransportDiagnostics::describe(ec));
            run->port->fail(std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable)));
            run->connections->finish();
            co_return;
        }
        // Paired applications run as this user; another user's process is closed before it
        // costs a handshake, a place or a share of the rate below, so however fast it reconnects
        // it never holds up this user's connections.
        asio::error_code endpointError;
        const auto local = socket.local_endpoint(endpointError);
        const auto remote = socket.remote_endpoint(endpointError);
        const auto uid = endpointError ? std::nullopt : LoopbackPeer::uid(local, remote);
        if (!uid || *uid != ::geteuid()) {
            if (TransportDiagnostics::isEnabled())
                run->line("refused-peer uid=" + (uid ? std::to_string(*uid) : std::string("unknown")));
            asio::error_code ignored;
            socket.close(ignored);
            continue;
        }
        ++acceptedInWindow;
        // Connections never take the last descriptors of the process: the rest of the
        // application (its event loop, its store, a second start handing over) needs some to live.
        if (const auto free = LoopbackPeer::freeDescriptors(); free < LoopbackPeer::descriptorReserve()) {
            if (TransportDiagnostics::isEnabled())
                run->line("refused-descriptors free=" + std::to_string(free));
            if (!descriptorShortage.exchange(true))
                listenerLogger().error("Refusing Wyrlo connections: {} descriptors free, {} kept for the rest of the "
                                       "application",
                                       free, LoopbackPeer::descriptorReserve());
            asio::error_code ignored;
            socket.close(ignored);
            continue;
        }
        if (descriptorShortage.exchange(false))
            listenerLogger().notice("Accepting Wyrlo connections again");
        auto connection = WyrloConnection::accepted(strand, std::move(socket), run->parameters, run->clock);
        if (TransportDiagnostics::isEnabled())
            run->line("accept connection=" + std::to_string(connection->diagnosticID()));
        if (run->connections->offer(connection) != OfferResult::enqueued) {
            if (TransportDiagnostics::isEnabled())
                run->line("rejected-full-or-ended");
            // Released here: its socket closes with it.
        }
    }
}

} // namespace tarnwick::wyrlo
