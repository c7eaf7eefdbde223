#pragma once
// One HTTPS request over libcurl: only https (redirects included), certificates always verified,
// redirects handed back instead of followed unless asked, an optional cap on the answer's size,
// and optionally the answer streamed to a callback (downloads) instead of collected.
#include "platform/foundation/Expected.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform::https {

// Which authorities verify the server. Without a file: the system's. `caFile` replaces them;
// `extraCaFile` is trusted besides them.
struct TlsOptions {
    std::optional<std::filesystem::path> caFile;
    std::optional<std::filesystem::path> extraCaFile;
};

struct HttpsRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::optional<std::string> body;
    std::chrono::seconds timeLimit{60};
    std::optional<std::size_t> maxResponseBytes;
    // Follow https redirects (at most 10) instead of handing them back.
    bool followRedirects = false;
    // When set, the body goes here chunk by chunk (and is not collected); false aborts.
    std::function<bool(std::string_view chunk)> onData;
    // The announced length of the body, once known (before the first chunk); 0 when unknown.
    std::function<void(std::uint64_t)> onExpectedLength;
};

struct HttpsResponse {
    long status = 0; // 0 when the answer was not HTTP
    std::string body;
    // For a redirect, the absolute address it names.
    std::optional<std::string> redirectURL;
};

struct TransportFailure {
    int curlCode = 0;
    int osErrno = 0;
    bool responseTooLarge = false;
    std::string message;
};

Expected<HttpsResponse, TransportFailure> performHttps(const HttpsRequest& request, const TlsOptions& tls);

} // namespace tarnwick::platform::https
