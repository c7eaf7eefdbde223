#include "core/quenlo/HttpsExchange.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarnwick::quenlo {

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    std::optional<std::size_t> limit;
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->limit && sink->body.size() + n > *sink->limit) {
        sink->tooLarge = true;
        return 0; // aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}

} // namespace

Expected<HttpsResponse, TransportFailure> performHttps(const HttpsRequest& request, const QuenloTLSOptions& tls)
{
    initialiseCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return makeUnexpected(TransportFailure{CURLE_FAILED_INIT, 0, false, "Cannot start a network request"});

    struct curl_slist* headerList = nullptr;
    for (const auto& header : request.headers)
        headerList = curl_slist_append(headerList, header.c_str());
    // No "Expect: 100-continue" round trip before larger bodies.
    headerList = curl_slist_append(headerList, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(headerList, &curl_slist_free_all);

    Sink sink;
    sink.limit = request.maxResponseBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (tls.caFile)
        curl_easy_setopt(h, CURLOPT_CAINFO, tls.caFile->c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.timeLimit.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (request.maxResponseBytes)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.maxResponseBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
        TransportFailure failure;
        failure.curlCode = code;
        failure.osErrno = static_cast<int>(osErrno);
        failure.responseTooLarge = sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
        failure.message = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return makeUnexpected(std::move(failure));
    }

    HttpsResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* redirect = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        response.redirectURL = std::string(redirect);
    response.body = std::move(sink.body);
    return response;
}

} // namespace tarnwick::quenlo
