#include "wyrlo/transport/WyrloListener.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/steady_timer.hpp>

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

// The user owning the other end of a loopback TCP connection, asked of the kernel's socket
// diagnostics by the exact four-tuple seen from that end. Nothing when it cannot be told.
std::optional<uid_t> loopbackPeerUid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
{
    if (!local.address().is_v4() || !remote.address().is_v4())
        return std::nullopt;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = htons(remote.port());
    query.request.id.idiag_dport = htons(local.port());
    query.request.id.idiag_src[0] = htonl(remote.address().to_v4().to_uint());
    query.request.id.idiag_dst[0] = htonl(local.address().to_v4().to_uint());
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> uid;
    if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof query) {
        alignas(nlmsghdr) char buffer[8192];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        const auto* answer = reinterpret_cast<const nlmsghdr*>(buffer);
        if (n > 0 && NLMSG_OK(answer, static_cast<unsigned>(n)) && answer->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && answer->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(answer));
            uid = message->idiag_uid;
        }
    }
    ::close(fd);
    return uid;
}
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

std::shared_ptr<WyrloListener> WyrloListener::create(std::shared_ptr<platform::Clock> clock)
{
    return std::shared_ptr<WyrloListener>(new WyrloListener(std::move(clock)));
}

WyrloListener::WyrloListener(std::shared_ptr<platform::Clock> clock)
    : strand_(WyrloRuntime::shared().makeStrand()), clock_(clock ? std::move(clock) : platform::Clock::shared())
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
        // A reconnect storm is taken at a bounded rate, so it costs little CPU; the paired
        // application's few connections stay well within the burst.
        if (acceptedInWindow >= acceptsPerSecond) {
            pause.expires_at(window + std::chrono::seconds(1));
            co_await pause.async_wait(listenerAsTuple);
        }
        if (const auto now = std::chrono::steady_clock::now(); now - window >= std::chrono::seconds(1)) {
            window = now;
            acceptedInWindow = 0;
        }
        auto strand = WyrloRuntime::shared().makeStrand();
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
        ++acceptedInWindow;
        // Paired applications run as this user; another user's process is closed before it
        // costs a handshake or a place.
        asio::error_code endpointError;
        const auto local = socket.local_endpoint(endpointError);
        const auto remote = socket.remote_endpoint(endpointError);
        const auto uid = endpointError ? std::nullopt : loopbackPeerUid(local, remote);
        if (!uid || *uid != ::geteuid()) {
            if (TransportDiagnostics::isEnabled())
                run->line("refused-peer uid=" + (uid ? std::to_string(*uid) : std::string("unknown")));
            asio::error_code ignored;
            socket.close(ignored);
            continue;
        }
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
