#pragma once
// The Unix-socket pieces that the single-instance socket and the URL endpoints share.
#include "platform/foundation/UniqueFd.h"

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

namespace localsocket {

// False when the path does not fit a socket address.
bool makeAddress(const std::filesystem::path& path, sockaddr_un& address);
// A connected, non-blocking client socket; none (fd -1) when nobody listens at `path`; `error`
// gets the errno of the failure.
UniqueFd connectTo(const std::filesystem::path& path, int* error = nullptr);
// Writes the whole text to a non-blocking socket, waiting at most a second for room at a time.
bool sendAll(int fd, std::string_view text);
// The peer's credentials of a connected socket (SO_PEERCRED).
std::optional<PeerCredentials> peerCredentials(int fd);
// Reads one line (without its line feed) of at most `maxBytes`, waiting until `deadline`.
std::optional<std::string> readLine(int fd, std::size_t maxBytes, std::chrono::steady_clock::time_point deadline);
std::uint64_t fnv1a(std::string_view text);

} // namespace localsocket
} // namespace tarnwick::platform
