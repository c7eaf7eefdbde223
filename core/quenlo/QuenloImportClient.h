#pragma once
#include <functional>
// Downloading a shared preset file from a Quenlo link. Only https addresses on the trusted hosts
// are fetched, and every redirect must meet the same rule; the answer must be a non-empty JSON
// array, and its bytes are returned unchanged. No state besides the host list; calls block
// until the answer (at most 30 s per request) and may run on several threads at once.
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "core/quenlo/QuenloTLSOptions.h"
#include "platform/foundation/Url.h"

namespace tarnwick {

class QuenloImportClient {
public:
    class ImportError : public std::exception {
    public:
        enum class Kind {
            invalidURL,         // "Invalid import URL": the server answered 404
            downloadFailed,     // "Failed to download preset"
            invalidPresetData,  // "Invalid preset format"
            networkUnavailable, // "Network unavailable": offline, or the connection was lost
            untrustedSource,    // "Untrusted preset source"
        };
        explicit ImportError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        const char* description() const noexcept;
        const char* what() const noexcept override { return description(); }
        bool operator==(const ImportError& other) const { return kind_ == other.kind_; }

    private:
        Kind kind_;
    };

    // Presets are small; a larger answer is refused rather than held in memory.
    static constexpr std::size_t kDefaultMaxDownloadBytes = 10 * 1024 * 1024;
    static constexpr int kMaxRedirects = 10;

    QuenloImportClient();
    explicit QuenloImportClient(QuenloTLSOptions tls, std::size_t maxDownloadBytes = kDefaultMaxDownloadBytes);

    // The service's public host, then its development host; compared exactly.
    const std::vector<std::string>& trustedDomains() const { return trustedDomains_; }

    // The body of the answer. Throws ImportError.
    std::string downloadPreset(const platform::Url& from) const;

    // Whether the machine has a usable network path, asked when a name lookup or a connection
    // fails; the network path monitor's current path unless replaced (tests).
    void setNetworkPathProbe(std::function<bool()> probe) { hasUsablePath_ = std::move(probe); }

private:
    bool isTrusted(const platform::Url& url) const;

    std::vector<std::string> trustedDomains_;
    QuenloTLSOptions tls_;
    std::size_t maxDownloadBytes_;
    std::function<bool()> hasUsablePath_;
};

} // namespace tarnwick
