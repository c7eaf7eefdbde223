#pragma once
// Sends routes of the services API and maps every failure onto OvrinError; moves files to and
// from presigned storage addresses. Holds no mutable state: requests run concurrently.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/foundation/Url.h"
#include "services/coding/Encoding.h"
#include "services/http/Configuration.h"
#include "services/http/HTTPTransport.h"
#include "services/http/OvrinError.h"
#include "services/http/TokenStore.h"

namespace tarnwick::services {

enum class HTTPMethod { get, post, put, delete_ };
std::string_view rawValue(HTTPMethod method);
std::optional<HTTPMethod> httpMethodFromRaw(std::string_view text);

// A JSON body, encoded with the services encoder when the request is built.
struct RequestBody {
    template<class T>
    explicit RequestBody(T value) : encode([v = std::move(value)] { return encodeJSON(v); })
    {
    }
    std::function<std::string()> encode;
};

struct APIRoute {
    HTTPMethod method = HTTPMethod::get;
    std::string path; // below the base URL; leading and trailing "/" do not matter
    std::vector<platform::QueryItem> queryItems;
    std::optional<RequestBody> body;
};

// Total and completed units of a file transfer.
struct Progress {
    std::int64_t totalUnitCount = 0;
    std::int64_t completedUnitCount = 0;
};
using ProgressCallback = std::function<void(const Progress&)>;

// One path segment from an identifier: "/", "\\", "." and ".." would address another resource,
// so they fail with `network` before anything is sent.
std::string pathSegment(std::string_view id);

class APIClientProtocol {
public:
    virtual ~APIClientProtocol() = default;

    // The answer's body of a successful request (status checked, not decoded).
    virtual asio::awaitable<std::string> requestBody(APIRoute route) = 0;
    virtual asio::awaitable<void> request(APIRoute route) = 0;
    virtual asio::awaitable<void> upload(platform::Url to, std::filesystem::path file,
                                         std::map<std::string, std::string> headers, ProgressCallback onProgress) = 0;
    // The saved file: `to` followed by `fileName`.
    virtual asio::awaitable<std::filesystem::path> download(platform::Url from, std::filesystem::path to,
                                                            std::string fileName, ProgressCallback onProgress) = 0;

    // The answer decoded as T; a body that does not decode fails with decodingFailed.
    template<class T>
    asio::awaitable<T> request(APIRoute route)
    {
        std::string body = co_await requestBody(std::move(route));
        auto decoded = decodeJSON<T>(body);
        if (!decoded)
            throw OvrinError::decodingFailed(decoded.error().text());
        co_return std::move(*decoded);
    }
};

class APIClient final : public APIClientProtocol {
public:
    using UnauthenticatedHandler = std::function<asio::awaitable<void>()>;

    // Files go through `fileSession` (the shared session), API requests through `transport`.
    APIClient(OvrinConfiguration configuration, std::shared_ptr<TokenStore> tokenStore,
              std::shared_ptr<HTTPTransport> transport, UnauthenticatedHandler onUnauthenticated,
              URLSession& fileSession = URLSession::shared());

    const OvrinConfiguration& configuration() const { return configuration_; }

    // The request exactly as the request operations send it.
    asio::awaitable<URLRequest> urlRequest(APIRoute route);

    asio::awaitable<std::string> requestBody(APIRoute route) override;
    asio::awaitable<void> request(APIRoute route) override;
    using APIClientProtocol::request;
    asio::awaitable<void> upload(platform::Url to, std::filesystem::path file,
                                 std::map<std::string, std::string> headers, ProgressCallback onProgress) override;
    asio::awaitable<std::filesystem::path> download(platform::Url from, std::filesystem::path to,
                                                    std::string fileName, ProgressCallback onProgress) override;

private:
    struct Built {
        URLRequest request;
        std::optional<std::string> token; // the bearer token the request carries
    };
    asio::awaitable<Built> build(APIRoute route);
    asio::awaitable<void> check(const HTTPURLResponse& response, const std::string& body,
                                const std::optional<std::string>& carriedToken);

    OvrinConfiguration configuration_;
    std::shared_ptr<TokenStore> tokenStore_;
    std::shared_ptr<HTTPTransport> transport_;
    UnauthenticatedHandler onUnauthenticated_;
    URLSession* fileSession_;
};

// Parts of the client that tests check on their own.
namespace apiclient {
// Retry-After as a number of seconds: the whole value read by strtod in the C locale, no blank
// first, finite.
std::optional<double> retryAfterSeconds(const std::optional<std::string>& header);
// "Upload failed with HTTP 403. signedHeaders=... requestHeaders=... r2Code=... r2Message=\"...\""
std::string uploadFailureText(long status, const platform::Url& to, const std::vector<std::string>& copiedHeaders,
                              const std::string& body);
} // namespace apiclient

} // namespace tarnwick::services
