#include "platform/https/HttpsExchange.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarnwick::platform::https {

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    CURL* handle = nullptr;
    const HttpsRequest* request = nullptr;
    std::string body;
    std::size_t received = 0;
    bool announced = false;
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    const auto& request = *sink->request;
    if (!sink->announced) {
        sink->announced = true;
        if (request.onExpectedLength) {
            curl_off_t length = -1;
            curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            request.onExpectedLength(length > 0 ? static_cast<std::uint64_t>(length) : 0);
        }
    }
    if (request.maxResponseBytes && sink->received + n > *request.maxResponseBytes) {
        sink->tooLarge = true;
        return 0; // aborts the transfer
    }
    sink->received += n;
    if (request.onData)
        return request.onData(std::string_view(data, n)) ? n : 0;
    sink->body.append(data, n);
    return n;
}

// The system's authorities as a folder of hashed certificates, where OpenSSL looks them up.
const char* systemCertificateFolder()
{
    return "/etc/ssl/certs";
}

} // namespace

Expected<HttpsResponse, TransportFailure> performHttps(const HttpsRequest& request, const TlsOptions& tls)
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
    sink.handle = curl.get();
    sink.request = &request;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (tls.caFile) {
        curl_easy_setopt(h, CURLOPT_CAINFO, tls.caFile->c_str());
    } else if (tls.extraCaFile) {
        // The named file besides the system's folder of authorities.
        curl_easy_setopt(h, CURLOPT_CAINFO, tls.extraCaFile->c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, systemCertificateFolder());
    }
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

} // namespace tarnwick::platform::https
