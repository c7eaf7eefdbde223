#pragma once
// The Quenlo clients' HTTPS request: the shared exchange of platform/https (only https,
// certificates verified, redirects handed back, an optional cap on the answer's size).
#include "core/quenlo/QuenloTLSOptions.h"
#include "platform/foundation/Expected.h"
#include "platform/https/HttpsExchange.h"

namespace tarnwick::quenlo {

using HttpsRequest = platform::https::HttpsRequest;
using HttpsResponse = platform::https::HttpsResponse;
using TransportFailure = platform::https::TransportFailure;

Expected<HttpsResponse, TransportFailure> performHttps(const HttpsRequest& request, const QuenloTLSOptions& tls);

} // namespace tarnwick::quenlo
