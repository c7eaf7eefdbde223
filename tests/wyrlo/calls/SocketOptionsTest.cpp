// Both ends of a connection send each write at once: an answer longer than one TLS record leaves
// in two writes, and with Nagle's rule on the server the second waited for the client's delayed
// acknowledgement of the first, 40 ms on Linux, so every large answer took that long.
#include "tests/wyrlo/calls/CallsFixture.h"

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tarnwick::wyrlo::testing {
namespace {

// How many connected sockets of this process have `port` as their own port (the server's ends)
// or as their peer's (the clients' ends), and how many of them have Nagle's rule off.
std::pair<int, int> connectedSocketsWithoutNagle(std::uint16_t port, bool serverEnds)
{
    int found = 0, withoutNagle = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{}, remote{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        length = sizeof remote;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0)
            continue;
        if (ntohs(serverEnds ? local.sin_port : remote.sin_port) != port)
            continue;
        int noDelay = 0;
        length = sizeof noDelay;
        ++found;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0 && noDelay)
            ++withoutNagle;
    }
    return {found, withoutNagle};
}

TEST_F(CallsTest, BothEndsOfAConnectionSendWithoutWaitingForAcknowledgements)
{
    auto served = serve();
    auto c = client(served);
    ASSERT_EQ(call(c, kRead), "success");
    for (const bool serverEnds : {true, false}) {
        SCOPED_TRACE(serverEnds ? "the server's end" : "the client's end");
        const auto [found, withoutNagle] = connectedSocketsWithoutNagle(served.port, serverEnds);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(withoutNagle, found);
    }
}

} // namespace
} // namespace tarnwick::wyrlo::testing
