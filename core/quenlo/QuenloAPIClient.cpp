#include "core/quenlo/QuenloAPIClient.h"

#include <chrono>
#include <filesystem>
#include <cerrno>

#include "core/quenlo/HttpsExchange.h"
#include "core/quenlo/QuenloConfiguration.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserFiles.h"
#include "platform/foundation/Uuid.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kAPITimeLimit{60};

// The answers are small records; a larger one is refused rather than held in memory.
constexpr std::size_t kMaxAnswerBytes = 10 * 1024 * 1024;

// The archive uploaded is at most this large; the service refuses more anyway.
constexpr std::size_t kMaxArchiveBytes = 64 * 1024 * 1024;

// The whole file, or the error that reading it gave: a folder, a FIFO or a failing read is never
// sent as an empty archive.
std::string readArchive(const platform::Url& url)
{
    const fs::path file = url.isFileURL() ? url.filePath() : fs::path();
    if (file.empty())
        throw fs::filesystem_error("Not a file URL", url.string(), std::make_error_code(std::errc::invalid_argument));
    auto bytes = platform::readWholeFile(file, {.maxBytes = kMaxArchiveBytes});
    if (!bytes) {
        using Kind = platform::FileReadError::Kind;
        const auto& error = bytes.error();
        std::error_code ignored;
        int code = error.error;
        if (code == 0 && error.kind == Kind::tooLarge)
            code = EFBIG;
        else if (code == 0)
            code = fs::is_directory(file, ignored) ? EISDIR : EINVAL;
        throw fs::filesystem_error("Cannot read file", file, std::error_code(code, std::generic_category()));
    }
    return std::move(*bytes);
}

// Sends the request and maps the status; the body of a 200 answer is read as Response.
template<class Response>
Response exchange(const quenlo::HttpsRequest& request, const QuenloTLSOptions& tls)
{
    auto capped = request;
    capped.maxResponseBytes = kMaxAnswerBytes;
    auto answer = quenlo::performHttps(capped, tls);
    if (!answer && answer.error().responseTooLarge)
        throw QuenloTransportError(answer.error().curlCode,
                                   "The server's answer is larger than 10 MiB and was not accepted");
    if (!answer)
        throw QuenloTransportError(answer.error().curlCode, answer.error().message);
    switch (answer->status) {
    case 0: throw QuenloAPIError(QuenloAPIError::Code::invalidResponse);
    case 200: {
        auto decoded = platform::json::decode(answer->body, [](const auto& v) { return Response::fromJson(v); });
        if (!decoded)
            throw QuenloAPIError(QuenloAPIError::Code::invalidResponse);
        return std::move(*decoded);
    }
    case 401: throw QuenloAPIError(QuenloAPIError::Code::unauthorized);
    case 500: throw QuenloAPIError(QuenloAPIError::Code::serverError);
    default: throw QuenloAPIError::unknownError(static_cast<int>(answer->status));
    }
}

} // namespace

QuenloAPIClient::QuenloAPIClient(std::optional<std::string> baseURL, std::string authToken, QuenloTLSOptions tls)
    : baseURL_(baseURL ? std::move(*baseURL) : std::string(quenlo::kDefaultBaseURL))
    , authToken_(std::move(authToken))
    , tls_(std::move(tls))
{
}

std::string QuenloAPIClient::endpoint(const char* path) const
{
    const std::string text = baseURL_ + path;
    auto url = platform::Url::parse(text);
    // The token travels in every request, so nothing but https is ever used.
    if (!url || platform::lowercased(url->scheme()) != "https" || url->host().value_or("").empty())
        throw QuenloAPIError(QuenloAPIError::Code::badURL);
    if (authToken_.empty())
        throw QuenloAPIError(QuenloAPIError::Code::missingToken);
    return text;
}

QuenloUploadResponse QuenloAPIClient::uploadPreset(const std::string& presetData) const
{
    quenlo::HttpsRequest request;
    request.method = "POST";
    request.url = endpoint("/api/preset");
    request.headers = {"Content-Type: application/json"};
    request.timeLimit = kAPITimeLimit;
    try {
        request.body = QuenloUploadRequest{authToken_, presetData}.encoded();
    } catch (const nlohmann::json::exception&) {
        throw QuenloAPIError(QuenloAPIError::Code::encodingError);
    }
    return exchange<QuenloUploadResponse>(request, tls_);
}

QuenloIconsUploadResponse QuenloAPIClient::uploadPresetIcons(const platform::Url& zipFileURL) const
{
    quenlo::HttpsRequest request;
    request.method = "POST";
    request.url = endpoint("/api/presets/icons");
    const std::string boundary = "Boundary-" + platform::Uuid::generate().string();
    request.headers = {"Content-Type: multipart/form-data; boundary=" + boundary};
    request.timeLimit = kAPITimeLimit;

    const std::string zip = readArchive(zipFileURL);
    std::string body;
    body.reserve(zip.size() + 512);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"tarnwick_auth_token\"\r\n\r\n";
    body += authToken_ + "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"icons_zip\"; filename=\"icons.zip\"\r\n";
    body += "Content-Type: application/zip\r\n\r\n";
    body += zip;
    body += "\r\n";
    body += "--" + boundary + "--\r\n";
    request.body = std::move(body);
    return exchange<QuenloIconsUploadResponse>(request, tls_);
}

} // namespace tarnwick
