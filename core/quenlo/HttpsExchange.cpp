#include "core/quenlo/HttpsExchange.h"

namespace tarnwick::quenlo {

Expected<HttpsResponse, TransportFailure> performHttps(const HttpsRequest& request, const QuenloTLSOptions& tls)
{
    platform::https::TlsOptions options;
    options.caFile = tls.caFile;
    return platform::https::performHttps(request, options);
}

} // namespace tarnwick::quenlo
