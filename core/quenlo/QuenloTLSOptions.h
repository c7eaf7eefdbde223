#pragma once
#include <filesystem>
#include <optional>

namespace tarnwick {

// How the Quenlo clients verify the server. Certificates are always verified; a caller (a test
// against a loopback server, say) may name the authorities to trust instead of the system's.
struct QuenloTLSOptions {
    std::optional<std::filesystem::path> caFile;
};

} // namespace tarnwick
