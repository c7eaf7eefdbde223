#pragma once
// The 32 bytes that name the sender of a URL message, made by the receiver from the socket's
// peer credentials and the sender's start time: host-order 32-bit words uid, euid, egid, uid, gid,
// pid (bytes 20-23), then the start time (64 bits, clock ticks since boot, /proc/<pid>/stat field
// 22). The start time tells a process from a later one that reuses its pid.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tarnwick::platform {

struct AuditToken {
    static constexpr std::size_t kSize = 32;
    std::array<std::uint8_t, kSize> bytes{};

    static AuditToken make(uid_t uid, gid_t gid, pid_t pid, std::uint64_t startTime)
    {
        AuditToken token;
        const std::uint32_t words[6] = {uid, uid, gid, uid, gid, static_cast<std::uint32_t>(pid)};
        std::memcpy(token.bytes.data(), words, sizeof words);
        std::memcpy(token.bytes.data() + 24, &startTime, sizeof startTime);
        return token;
    }
    // None unless exactly 32 bytes.
    static std::optional<AuditToken> fromBytes(std::span<const std::uint8_t> data)
    {
        if (data.size() != kSize)
            return std::nullopt;
        AuditToken token;
        std::memcpy(token.bytes.data(), data.data(), kSize);
        return token;
    }

    std::uint32_t word(std::size_t index) const
    {
        std::uint32_t w = 0;
        std::memcpy(&w, bytes.data() + index * 4, 4);
        return w;
    }
    uid_t euid() const { return word(1); }
    pid_t pid() const { return static_cast<pid_t>(word(5)); }
    std::uint64_t startTime() const
    {
        std::uint64_t t = 0;
        std::memcpy(&t, bytes.data() + 24, 8);
        return t;
    }
    friend bool operator==(const AuditToken&, const AuditToken&) = default;
};

// Field 22 of /proc/<pid>/stat (read after the last ")", since the command name may hold any
// byte); none when the process is gone or the file cannot be read.
std::optional<std::uint64_t> processStartTime(pid_t pid);

} // namespace tarnwick::platform
