#pragma once
// One HTTPS request over libcurl, as the Quenlo clients need it: only https, certificates
// verified, redirects handed back instead of followed, and an optional cap on the answer's size.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/quenlo/QuenloTLSOptions.h"
#include "platform/foundation/Expected.h"

namespace tarnwick::quenlo {

struct HttpsRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::optional<std::string> body;
    std::chrono::seconds timeLimit{60};
    std::optional<std::size_t> maxResponseBytes;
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

Expected<HttpsResponse, TransportFailure> performHttps(const HttpsRequest& request, const QuenloTLSOptions& tls);

} // namespace tarnwick::quenlo
