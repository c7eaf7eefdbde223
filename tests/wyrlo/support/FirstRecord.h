#pragma once
// The first TLS record a paired client sends for a credential (its whole ClientHello), caught by
// a plain socket standing where the server would be, for tests that play a client byte by byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/WyrloConnection.h"

namespace tarnwick::wyrlo::testing {

inline std::vector<std::uint8_t> firstRecordOfAClient(const PairingCredential& credential)
{
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listening, 1), 0);
    EXPECT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    auto client = WyrloConnection::connect(ntohs(address.sin_port), credential);
    Pending<void> starting(client->start(10));
    const int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    const timeval wait{10, 0};
    ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<std::uint8_t> record;
    auto readUpTo = [&](std::size_t size) {
        while (record.size() < size) {
            std::uint8_t chunk[4096];
            const auto n = ::recv(accepted, chunk, std::min(sizeof chunk, size - record.size()), 0);
            if (n <= 0)
                return false;
            record.insert(record.end(), chunk, chunk + n);
        }
        return true;
    };
    EXPECT_TRUE(readUpTo(5) && readUpTo(5 + (std::size_t{record[3]} << 8 | record[4])));
    ::close(accepted);
    ::close(listening);
    EXPECT_TRUE(starting.wait()) << "the client's start did not end";
    return record;
}

} // namespace tarnwick::wyrlo::testing
