#include "core/quenlo/QuenloImportClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/quenlo/HttpsExchange.h"
#include "core/quenlo/QuenloConfiguration.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"
#include "platform/network/NetworkPathMonitor.h"

namespace tarnwick {

namespace {

using Kind = QuenloImportClient::ImportError::Kind;

constexpr std::chrono::seconds kImportTimeLimit{30};

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The machine is offline, or the connection broke off before the answer was complete.
bool isNetworkUnavailable(const quenlo::TransportFailure& failure)
{
    switch (failure.curlCode) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return true;
    case CURLE_COULDNT_CONNECT: return failure.osErrno == ENETUNREACH || failure.osErrno == ENETDOWN;
    default: return false;
    }
}

// A lookup or connection that failed before any answer: offline when no usable path is left.
bool failedBeforeAnyAnswer(const quenlo::TransportFailure& failure)
{
    return failure.curlCode == CURLE_COULDNT_RESOLVE_HOST || failure.curlCode == CURLE_COULDNT_RESOLVE_PROXY
        || failure.curlCode == CURLE_COULDNT_CONNECT || failure.curlCode == CURLE_OPERATION_TIMEDOUT;
}

bool currentPathIsUsable()
{
    auto path = platform::NetworkPathMonitor::readCurrentPath();
    // A path that cannot be read says nothing about being offline.
    return !path || path->isSatisfied();
}

} // namespace

const char* QuenloImportClient::ImportError::description() const noexcept
{
    switch (kind_) {
    case Kind::invalidURL: return "Invalid import URL";
    case Kind::downloadFailed: return "Failed to download preset";
    case Kind::invalidPresetData: return "Invalid preset format";
    case Kind::networkUnavailable: return "Network unavailable";
    case Kind::untrustedSource: return "Untrusted preset source";
    }
    return "";
}

QuenloImportClient::QuenloImportClient() : QuenloImportClient(QuenloTLSOptions{}) {}

QuenloImportClient::QuenloImportClient(QuenloTLSOptions tls, std::size_t maxDownloadBytes)
    : trustedDomains_{std::string(quenlo::kPublicHost), std::string(quenlo::kDevelopmentHost)}
    , tls_(std::move(tls))
    , maxDownloadBytes_(maxDownloadBytes)
    , hasUsablePath_(currentPathIsUsable)
{
}

bool QuenloImportClient::isTrusted(const platform::Url& url) const
{
    if (platform::lowercased(url.scheme()) != "https")
        return false;
    auto host = url.host();
    return host && std::find(trustedDomains_.begin(), trustedDomains_.end(), *host) != trustedDomains_.end();
}

std::string QuenloImportClient::downloadPreset(const platform::Url& from) const
{
    if (!isTrusted(from))
        throw ImportError(Kind::untrustedSource);

    quenlo::HttpsRequest request;
    request.method = "GET";
    request.url = from.string();
    request.headers = {"Accept: application/json"};
    request.timeLimit = kImportTimeLimit;
    request.maxResponseBytes = maxDownloadBytes_;

    for (int redirects = 0;; ++redirects) {
        auto answer = quenlo::performHttps(request, tls_);
        if (!answer) {
            if (!answer.error().responseTooLarge && isNetworkUnavailable(answer.error()))
                throw ImportError(Kind::networkUnavailable);
            if (failedBeforeAnyAnswer(answer.error()) && hasUsablePath_ && !hasUsablePath_())
                throw ImportError(Kind::networkUnavailable);
            throw ImportError(Kind::downloadFailed);
        }
        if (isRedirect(answer->status) && answer->redirectURL) {
            // Each hop is held to the rule the link itself had to meet.
            auto next = platform::Url::parse(*answer->redirectURL);
            if (!next || !isTrusted(*next))
                throw ImportError(Kind::untrustedSource);
            if (redirects == kMaxRedirects)
                throw ImportError(Kind::downloadFailed);
            request.url = next->string();
            continue;
        }
        if (answer->status == 0)
            throw ImportError(Kind::downloadFailed);
        if (answer->status == 404)
            throw ImportError(Kind::invalidURL);
        if (answer->status != 200)
            throw ImportError(Kind::downloadFailed);

        auto parsed = platform::json::parse(answer->body);
        if (!parsed || !parsed->is_array() || parsed->empty())
            throw ImportError(Kind::invalidPresetData);
        return std::move(answer->body);
    }
}

} // namespace tarnwick
