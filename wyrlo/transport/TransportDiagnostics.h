#pragma once
// The opt-in trace of the transport: a ring of the last 256 lines in memory, kept only when the
// process starts with WYRLO_TRANSPORT_DIAGNOSTICS exactly "1". Nothing is written anywhere; tests
// and debuggers read snapshot(). With the switch off an emitter costs one Boolean read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::wyrlo {

class TransportDiagnostics {
public:
    static constexpr std::size_t capacity = 256;

    // Read from the environment once, on first use.
    static bool isEnabled();
    // 0 while the switch is off; otherwise 1, 2, 3... shared by connections and listeners.
    static std::uint64_t nextIdentifier();
    // Appends a line (switch on only; callers test isEnabled() before building the text).
    static void record(std::string line);
    static std::vector<std::string> snapshot();
    // Empties the ring (identifiers keep counting), so a test sees only its own lines.
    static void clearForTesting();
    // "posix:<errno>", "dns:<code>", "tls:<OpenSSL reason>" or "unknown".
    static std::string describe(const std::error_code& error);
};

} // namespace tarnwick::wyrlo
