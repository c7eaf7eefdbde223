#include "wyrlo/transport/WyrloListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/steady_timer.hpp>

#include "platform/foundation/NoDestructor.h"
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
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<platform::Logger> log("WyrloTransport", platform::LogPrivacy::publicValues);
    return *log;
}

// A connection set aside that never sent a byte is reset, not closed in order: nothing of ours is
// in flight on it, and a reset costs both kernels least, which counts during a flood.
void reset(int descriptor)
{
    const linger now{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(descriptor);
}

// Set while connections are refused for want of descriptors, so a shortage is logged once.
std::atomic<bool> descriptorShortage{false};
} // namespace

struct WyrloListener::Tally {
    std::atomic<std::uint64_t> setAside{0};
};

// What the handlers of one start share; never the actor's fields.
struct WyrloListener::Run : std::enable_shared_from_this<Run> {
    using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, WyrloStrand>;
    using Socket = WyrloConnection::Socket;
    // A connection that had sent nothing when taken during a flood, waiting aside for its first
    // bytes: only its descriptor, which nothing watches but the listener's own look every 2 ms.
    struct Quiet {
        int descriptor;
        asio::ip::tcp::endpoint remote;
        std::chrono::steady_clock::time_point since;
    };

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
    asio::ip::tcp::endpoint address; // the listening address, every accepted connection's own end
    // Connections set aside during a flood (oldest first), and whether the queue was long when
    // last asked.
    std::map<std::uint64_t, Quiet> quiet;
    std::uint64_t nextQuiet = 0;
    bool watching = false;
    std::uint64_t queueChecks = 0;
    bool longQueue = false;
    std::shared_ptr<Tally> tally;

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
        for (auto& [key, waiting] : std::exchange(quiet, {}))
            ::close(waiting.descriptor);
    }
    // The steps of an accepted connection, on `strand`: the first look at it, waiting aside for
    // its first bytes, the look-up of its user, and what follows once that is known.
    void taken(int descriptor, const asio::ip::tcp::endpoint& remote);
    bool queueIsLong();
    void setAside(int descriptor, const asio::ip::tcp::endpoint& remote);
    static asio::awaitable<void> watchQuiet(std::shared_ptr<Run> run);
    void lookUp(int descriptor, const asio::ip::tcp::endpoint& remote);
    void take(std::shared_ptr<Socket> socket, WyrloStrand connectionStrand, std::optional<uid_t> uid);
    void refuse(int descriptor, std::optional<uid_t> uid) const;
    void refuseForDescriptors(int descriptor, std::size_t free) const;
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
                                                     std::optional<WyrloStrand> connectionStrand, std::size_t unread)
{
    return std::shared_ptr<WyrloListener>(new WyrloListener(std::move(clock), std::move(connectionStrand), unread));
}

WyrloListener::WyrloListener(std::shared_ptr<platform::Clock> clock, std::optional<WyrloStrand> connectionStrand,
                             std::size_t unread)
    : strand_(WyrloRuntime::shared().makeStrand()),
      clock_(clock ? std::move(clock) : platform::Clock::shared()),
      connectionStrand_(std::move(connectionStrand)),
      unread_(unread),
      tally_(std::make_shared<Tally>())
{
}

WyrloListener::Counts WyrloListener::countsForTesting() const
{
    return {tally_->setAside.load()};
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
    run->tally = tally_;
    const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
    run->acceptor.open(local.protocol());
    run->acceptor.bind(local);
    run->acceptor.listen();
    run->acceptor.non_blocking(true); // the accept loop takes connections until none is left
    run->address = run->acceptor.local_endpoint();

    listener_ = run;
    run->id = TransportDiagnostics::nextIdentifier();
    if (TransportDiagnostics::isEnabled())
        run->line("start");
    run->connections = std::make_shared<Connections>(unread_);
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
    const int listening = run->acceptor.native_handle();
    for (;;) {
        auto [waitError] = co_await run->acceptor.async_wait(Run::Acceptor::wait_read, listenerAsTuple);
        if (!run->acceptor.is_open() || run->cancelled) {
            run->reportCancelled();
            co_return;
        }
        if (waitError) {
            if (TransportDiagnostics::isEnabled())
                run->line("failure=" + TransportDiagnostics::describe(waitError));
            run->port->fail(std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable)));
            run->connections->finish();
            co_return;
        }
        // What the kernel has ready is taken in one turn (at most a batch, so other work runs
        // between batches): a flood costs a few system calls per connection, no more. Taking goes
        // on while users are being looked up (one read of /proc answers every connection waiting
        // by then), so the kernel's queue stays short and a paired application's connect is taken
        // at once. Connections kept past this turn (set aside, or waiting for their user) never
        // take the descriptors the rest of the process needs: counted once per turn, the rest are
        // closed at once.
        const auto free = LoopbackPeer::freeDescriptors();
        auto holdable = free > LoopbackPeer::descriptorReserve() ? free - LoopbackPeer::descriptorReserve() : 0;
        for (std::size_t batch = 0; batch < acceptBatch; ++batch) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int descriptor =
                ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (descriptor >= 0 && holdable == 0) {
                run->refuseForDescriptors(descriptor, LoopbackPeer::freeDescriptors());
                continue;
            }
            if (descriptor >= 0) {
                --holdable;
                run->taken(descriptor, asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(peer.sin_addr.s_addr)),
                                                                ntohs(peer.sin_port)));
                continue;
            }
            const asio::error_code ec(errno, asio::system_category());
            if (ec == asio::error::would_block || ec == asio::error::try_again)
                break;
            if (isTransientAcceptError(ec)) {
                // Out of descriptors or memory for a moment: the listener stays, and tries again
                // after a pause rather than spinning on a connection it cannot take yet.
                if (TransportDiagnostics::isEnabled())
                    run->line("accept-retry=" + TransportDiagnostics::describe(ec));
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(listenerAsTuple);
                break;
            }
            if (TransportDiagnostics::isEnabled())
                run->line("failure=" + TransportDiagnostics::describe(ec));
            run->port->fail(std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable)));
            run->connections->finish();
            co_return;
        }
    }
}

// A connection its peer closed before it was taken (a reconnect storm's, nearly all) is nobody's
// client: closed with nothing looked up, whoever made it.
void WyrloListener::Run::taken(int descriptor, const asio::ip::tcp::endpoint& remote)
{
    const auto activity = LoopbackPeer::peerActivity(descriptor);
    if (activity == LoopbackPeer::Activity::closed) {
        refuse(descriptor, std::nullopt);
        return;
    }
    // With many more connections waiting in the kernel's queue, one that has sent nothing yet
    // waits aside until it does; a client's first bytes follow its connect at once.
    if (activity == LoopbackPeer::Activity::silent && queueIsLong()) {
        setAside(descriptor, remote);
        return;
    }
    lookUp(descriptor, remote);
}

// A flood of connections that send nothing must cost little each, or the kernel's queue fills and
// drops the paired application's connect (which then waits a second to try again). While more
// than `floodQueue` connections wait in the queue, a connection that has sent nothing when it is
// taken costs only its place among the `quietConnections` set aside: the newest take the places of
// the oldest, and one silent for `quietSeconds` is reset. Its first bytes bring it back.
bool WyrloListener::Run::queueIsLong()
{
    // Asked again after every 16 silent connections: the answer cannot change much sooner.
    if (queueChecks++ % 16 != 0)
        return longQueue;
    tcp_info info{};
    socklen_t length = sizeof info;
    // For a listening socket the kernel reports the connections waiting to be accepted here.
    longQueue = ::getsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0
             && info.tcpi_unacked >= floodQueue;
    return longQueue;
}

void WyrloListener::Run::setAside(int descriptor, const asio::ip::tcp::endpoint& remote)
{
    if (quiet.size() >= quietConnections) {
        reset(quiet.begin()->second.descriptor);
        quiet.erase(quiet.begin());
    }
    quiet.emplace(nextQuiet++, Quiet{descriptor, remote, std::chrono::steady_clock::now()});
    ++tally->setAside;
    if (!std::exchange(watching, true))
        asio::co_spawn(strand, watchQuiet(shared_from_this()), asio::detached);
}

// Every 2 ms while any connection waits aside: one poll() for all of them takes back those that
// have sent their first bytes (or closed), and resets those silent too long.
asio::awaitable<void> WyrloListener::Run::watchQuiet(std::shared_ptr<Run> run)
{
    asio::steady_timer tick(run->strand);
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(quietSeconds));
    std::vector<pollfd> watched;
    std::vector<std::uint64_t> keys;
    while (!run->quiet.empty() && !run->cancelled) {
        tick.expires_after(std::chrono::milliseconds(2));
        co_await tick.async_wait(listenerAsTuple);
        watched.clear();
        keys.clear();
        for (const auto& [key, waiting] : run->quiet) {
            watched.push_back(pollfd{waiting.descriptor, POLLIN | POLLRDHUP, 0});
            keys.push_back(key);
        }
        if (::poll(watched.data(), watched.size(), 0) > 0) {
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (watched[i].revents == 0)
                    continue;
                auto found = run->quiet.find(keys[i]);
                if (found == run->quiet.end())
                    continue; // given way to a newer one meanwhile
                const auto waiting = found->second;
                run->quiet.erase(found);
                run->taken(waiting.descriptor, waiting.remote);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        while (!run->quiet.empty() && now - run->quiet.begin()->second.since >= limit) {
            reset(run->quiet.begin()->second.descriptor);
            run->quiet.erase(run->quiet.begin());
        }
    }
    run->watching = false;
}

// The user is asked of the kernel here, or read from /proc by another thread; either way the
// connection is taken on this strand once it is known, and the accept loop goes on meanwhile.
void WyrloListener::Run::lookUp(int descriptor, const asio::ip::tcp::endpoint& remote)
{
    auto connectionStrand = this->connectionStrand ? *this->connectionStrand : WyrloRuntime::shared().makeStrand();
    auto socket = std::make_shared<Socket>(connectionStrand);
    asio::error_code assignError;
    socket->assign(asio::ip::tcp::v4(), descriptor, assignError);
    if (assignError) {
        refuse(descriptor, std::nullopt);
        return;
    }
    LoopbackPeer::findUid(address, remote, descriptor,
                          [run = shared_from_this(), socket, connectionStrand](std::optional<uid_t> uid) {
                              asio::post(run->strand, [run, socket, connectionStrand, uid] {
                                  run->take(socket, connectionStrand, uid);
                              });
                          });
}

void WyrloListener::Run::refuse(int descriptor, std::optional<uid_t> uid) const
{
    if (TransportDiagnostics::isEnabled())
        line("refused-peer uid=" + (uid ? std::to_string(*uid) : std::string("unknown")));
    ::close(descriptor);
}

void WyrloListener::Run::refuseForDescriptors(int descriptor, std::size_t free) const
{
    if (TransportDiagnostics::isEnabled())
        line("refused-descriptors free=" + std::to_string(free));
    if (!descriptorShortage.exchange(true))
        listenerLogger().error("Refusing Wyrlo connections: {} descriptors free, {} kept for the rest of the "
                               "application",
                               free, LoopbackPeer::descriptorReserve());
    ::close(descriptor);
}

void WyrloListener::Run::take(std::shared_ptr<Socket> socket, WyrloStrand connectionStrand, std::optional<uid_t> uid)
{
    asio::error_code ignored;
    if (cancelled) {
        socket->close(ignored);
        return;
    }
    // Paired applications run as this user; another user's process is closed before it costs a
    // handshake or a place, so however fast it reconnects it never holds up this user's
    // connections.
    if (!uid || *uid != ::geteuid()) {
        refuse(socket->release(ignored), uid);
        return;
    }
    // Connections never take the last descriptors of the process: the rest of the application
    // (its event loop, its store, a second start handing over) needs some to live.
    if (const auto free = LoopbackPeer::freeDescriptors(); free < LoopbackPeer::descriptorReserve()) {
        refuseForDescriptors(socket->release(ignored), free);
        return;
    }
    if (descriptorShortage.exchange(false))
        listenerLogger().notice("Accepting Wyrlo connections again");
    auto connection = WyrloConnection::accepted(connectionStrand, std::move(*socket), parameters, clock);
    if (TransportDiagnostics::isEnabled())
        line("accept connection=" + std::to_string(connection->diagnosticID()));
    if (connections->offer(connection) != OfferResult::enqueued) {
        if (TransportDiagnostics::isEnabled())
            line("rejected-full-or-ended");
        // Released here: its socket closes with it.
    }
}

} // namespace tarnwick::wyrlo
