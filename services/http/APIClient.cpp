/*
 * Turns API routes into HTTPS requests, sends them through the transport and maps answers outside
 * 2xx onto OvrinError. A call runs from build through the transport to check, and only then is the
 * body handed back. The token that build put on the request travels with it, so that check can
 * compare it with the stored one after a 401. File transfers use a separate session and skip both
 * build and check, so they carry neither the app key nor the bearer token.
 */
#include "services/http/APIClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <random>
#include <system_error>

#include "platform/foundation/NoDestructor.h"
#include "platform/log/Logger.h"

// Each awaited operation is made in a statement of its own and awaited afterwards: with GCC 12,
// temporaries of a co_await full-expression that live across the suspension get corrupted.
namespace tarnwick::services {

namespace fs = std::filesystem;
using platform::Url;

namespace {

const platform::Logger& logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<platform::Logger> log("ServicesAPIClient");
    return *log;
}

// The scheme is compared in lower case, so "HTTPS" passes as well.
bool isHTTPS(const Url& url)
{
    std::string scheme = url.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "https";
}

// Called before a request is filled in. In build this comes before the token is loaded, so an http
// address fails without the credentials being touched.
void requireHTTPS(const Url& url)
{
    if (!isHTTPS(url))
        throw OvrinError::network("Refusing to send a request to an address that is not HTTPS: " + url.string());
}

// Characters a path keeps as they are; everything else is percent-encoded.
bool keptInPath(unsigned char c)
{
    if (std::isalnum(c))
        return true;
    // "/" stays because it separates segments, while "?" and "#" are encoded and cannot start a
    // query or fragment. "%" is encoded too, so paths must arrive unencoded: "a%20b" would become
    // "a%2520b".
    return std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encodePath(std::string_view path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned; a negative char would make the shift below index outside the hex
    // table. Characters beyond ASCII are encoded byte by byte, so "é" becomes "%C3%A9".
    for (unsigned char c : path) {
        if (keptInPath(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string trimmed(std::string_view text)
{
    const char* blanks = " \t\r\n\v\f";
    auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(blanks);
    // end is the position of the last kept character, hence the + 1: for "  ab " begin is 2, end
    // is 3 and the length is 2.
    return std::string(text.substr(begin, end - begin + 1));
}

bool validUTF8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The leading bits tell how many continuation bytes follow: 110 means one, 1110 two, 11110
        // three. For 0xC3, c >> 5 is 6, so one follows. 99 marks a byte that cannot start a
        // character.
        std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
        // Rejects a sequence that the end of the text cuts off, which keeps the reads below in
        // range. With a three-byte lead at 0 in a text of size 2, 0 + 2 >= 2 fails. For single
        // bytes the added 1 makes the test false.
        if (extra == 99 || i + extra >= text.size() + (extra == 0 ? 1 : 0))
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += extra + 1;
    }
    return true;
}

// The text of the first <name>...</name> after trimming, when not empty.
std::optional<std::string> element(std::string_view text, const std::string& name)
{
    // The tags are matched literally, so an element written with attributes is not found.
    std::string open = "<" + name + ">";
    std::string close = "</" + name + ">";
    auto start = text.find(open);
    if (start == std::string_view::npos)
        return std::nullopt;
    start += open.size();
    auto end = text.find(close, start);
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string inner = trimmed(text.substr(start, end - start));
    if (inner.empty())
        return std::nullopt;
    return inner;
}

// The first n characters (code points) of UTF-8 text.
std::string prefixCharacters(const std::string& text, std::size_t n, bool& cut)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the character already counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // The cut falls on the first byte of character n + 1, so no character is split. For "aéb"
        // and n = 2 it comes at byte 3, after both bytes of "é". A text of exactly n characters
        // ends the loop first and is returned whole, with cut false.
        if (count == n) {
            cut = true;
            return text.substr(0, i);
        }
        ++count;
    }
    cut = false;
    return text;
}

bool success(long status)
{
    return status >= 200 && status <= 299;
}

// A file beside the destination, created without following links; removed unless released.
struct PartialDownload {
    // -1 and an empty name mean there is nothing to release, so each step of a download can fail
    // and leave the cleanup to the destructor. The folder is closed last because unlinkat needs
    // its descriptor.
    int dirFd = -1;
    int fd = -1;
    std::string name;
    ~PartialDownload()
    {
        if (fd >= 0)
            ::close(fd);
        if (!name.empty())
            ::unlinkat(dirFd, name.c_str(), 0);
        if (dirFd >= 0)
            ::close(dirFd);
    }
};

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path)
{
    // Reads errno, so nothing that may change it should run between the failing call and this one.
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

} // namespace

std::string_view rawValue(HTTPMethod method)
{
    switch (method) {
    case HTTPMethod::get:
        return "GET";
    case HTTPMethod::post:
        return "POST";
    case HTTPMethod::put:
        return "PUT";
    case HTTPMethod::delete_:
        return "DELETE";
    }
    return "GET";
}

std::optional<HTTPMethod> httpMethodFromRaw(std::string_view text)
{
    // Searches through rawValue, so the spellings live in one place. The match is case-sensitive:
    // "get" gives no method.
    for (HTTPMethod m : {HTTPMethod::get, HTTPMethod::post, HTTPMethod::put, HTTPMethod::delete_})
        if (rawValue(m) == text)
            return m;
    return std::nullopt;
}

std::string pathSegment(std::string_view id)
{
    if (id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos || id == "." || id == "..")
        throw OvrinError::network("Invalid identifier for a request path: " + std::string(id));
    // Returned unencoded, because build percent-encodes the whole path and encoding here would do
    // it twice.
    return std::string(id);
}

namespace apiclient {

std::optional<double> retryAfterSeconds(const std::optional<std::string>& header)
{
    // strtod skips leading blanks by itself, so they have to be refused beforehand.
    if (!header || header->empty() || (*header)[0] == ' ' || (*header)[0] == '\t')
        return std::nullopt;
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    double value = strtod_l(header->c_str(), &end, c);
    freelocale(c);
    // The number must reach the end of the header: "120" gives 120, while "120s" or an HTTP date
    // gives nothing. The finite test drops "inf", "nan" and overflowing values such as "1e999".
    if (end != header->c_str() + header->size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string uploadFailureText(long status, const Url& to, const std::vector<std::string>& copiedHeaders,
                              const std::string& body)
{
    std::string text = "Upload failed with HTTP " + std::to_string(status) + ".";
    for (const auto& item : to.queryItems()) {
        std::string lower = item.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The signed header names stand beside the names actually sent, so a mismatch shows in the
        // message. Header values are left out of the text.
        if (lower == "x-amz-signedheaders") {
            if (item.value)
                text += " signedHeaders=" + *item.value;
            break;
        }
    }
    std::vector<std::string> names;
    for (auto name : copiedHeaders) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(name);
    }
    // Lower-cased and sorted names make the text independent of the order and spelling in which
    // the headers were given.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& n : names)
        joined += (joined.empty() ? "" : ",") + n;
    text += " requestHeaders=" + (joined.empty() ? std::string("none") : joined);
    if (validUTF8(body)) {
        std::string content = trimmed(body);
        if (!content.empty()) {
            if (auto code = element(content, "Code"))
                text += " r2Code=" + *code;
            if (auto message = element(content, "Message")) {
                bool cut = false;
                std::string shown = prefixCharacters(*message, 160, cut);
                text += " r2Message=\"" + shown + (cut ? "...<truncated>" : "") + "\"";
            }
        }
    }
    return text;
}

} // namespace apiclient

// The file session is kept as a plain pointer and not owned, so it must outlive the client.
APIClient::APIClient(OvrinConfiguration configuration, std::shared_ptr<TokenStore> tokenStore,
                     std::shared_ptr<HTTPTransport> transport, UnauthenticatedHandler onUnauthenticated,
                     URLSession& fileSession)
    : configuration_(std::move(configuration)), tokenStore_(std::move(tokenStore)), transport_(std::move(transport)),
      onUnauthenticated_(std::move(onUnauthenticated)), fileSession_(&fileSession)
{
}

asio::awaitable<APIClient::Built> APIClient::build(APIRoute route)
{
    // The view points into route, which is held by value in the coroutine's frame and so stays
    // valid while build is suspended.
    std::string_view path = route.path;
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::string base = configuration_.baseURL.string();
    // With slashes trimmed on both sides exactly one joins the parts: a base ending in "/api/v1/"
    // and the path "/files/" give "/api/v1/files".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string text = base + "/" + encodePath(path);
    if (!route.queryItems.empty())
        text += "?" + Url::encodeQueryItems(route.queryItems);
    auto url = Url::parse(text);
    if (!url || url->scheme().empty())
        throw OvrinError::network("Invalid API URL for route " + route.path + ".");
    requireHTTPS(*url);

    Built built;
    built.request.url = *url;
    built.request.httpMethod = std::string(rawValue(route.method));
    built.request.timeoutInterval = std::chrono::seconds(60);
    built.request.setValue("X-App-Key", configuration_.appKey);
    built.request.setValue("Accept", "application/json");

    std::optional<StoredToken> token;
    // co_await is not allowed inside a catch handler, so the flag carries the result out to where
    // the token can be cleared. Other exceptions from the store leave build, and no request is
    // sent.
    bool unreadable = false;
    try {
        token = co_await tokenStore_->loadToken();
    } catch (const DecodingFailure&) {
        unreadable = true;
    }
    if (unreadable) {
        // An item that holds no token would block every request, sign-in included: it counts as
        // no token and goes.
        logger().error("The stored services token is unreadable; removing it");
        // A failure to clear is ignored: the request still goes out, without a token.
        try {
            co_await tokenStore_->clearToken();
        } catch (const std::exception&) {
        }
    }
    if (token) {
        built.request.setValue("Authorization", "Bearer " + token->plainTextToken);
        built.token = token->plainTextToken;
    }
    if (route.body) {
        built.request.httpBody = route.body->encode();
        built.request.setValue("Content-Type", "application/json");
    }
    co_return built;
}

asio::awaitable<URLRequest> APIClient::urlRequest(APIRoute route)
{
    auto step45 = build(std::move(route));
    Built built = co_await std::move(step45);
    co_return std::move(built.request);
}

// Returns only for 2xx; other statuses end in a throw. A 401 first updates the token and calls the
// handler, then goes on to the same error mapping as the rest.
asio::awaitable<void> APIClient::check(const HTTPURLResponse& response, const std::string& body,
                                       const std::optional<std::string>& carriedToken)
{
    long status = response.statusCode;
    if (success(status))
        co_return;
    if (status == 401) {
        // Only the token this request carried is withdrawn: a sign-in that happened meanwhile
        // keeps its newer token.
        bool same = true;
        try {
            auto stored = co_await tokenStore_->loadToken();
            // If the request carried token A and the store now holds B, they differ and B stays.
            same = (stored ? std::optional<std::string>(stored->plainTextToken) : std::nullopt) == carriedToken;
        } catch (const std::exception&) {
        }
        if (same) {
            try {
                co_await tokenStore_->clearToken();
            } catch (const std::exception&) {
            }
        }
        if (onUnauthenticated_)
            co_await onUnauthenticated_();
    }
    // A 422 whose body has no validation errors falls through to the general mapping below.
    if (status == 422) {
        auto validation = decodeJSON<ValidationErrorEnvelope>(body);
        if (validation && validation->errors)
            throw OvrinError::validationFailed(*validation->errors);
    }
    std::optional<double> retryAfter = apiclient::retryAfterSeconds(response.value("Retry-After"));
    // A readable error envelope takes precedence over the status, so rateLimited is thrown only
    // for a 429 without one.
    auto envelope = decodeJSON<ErrorEnvelope>(body);
    if (envelope)
        throw OvrinError::fromServer(envelope->error, retryAfter);
    if (status == 429)
        throw OvrinError::rateLimited(retryAfter);
    throw OvrinError::invalidResponse(status);
}

asio::awaitable<std::string> APIClient::requestBody(APIRoute route)
{
    auto step46 = build(std::move(route));
    Built built = co_await std::move(step46);
    std::pair<std::string, HTTPURLResponse> answer;
    try {
        auto step47 = transport_->data(std::move(built.request));
        answer = co_await std::move(step47);
    } catch (const OvrinError&) {
        // This handler stands first so that an OvrinError from the transport keeps its kind; other
        // standard exceptions become network errors with their text.
        throw;
    } catch (const std::exception& e) {
        throw OvrinError::network(e.what());
    }
    // Outside the try block, so its errors are not remapped. check takes references, which stay
    // valid because answer and built live in this frame until it finishes; only the request was
    // moved out of built.
    auto step48 = check(answer.second, answer.first, built.token);
    co_await std::move(step48);
    co_return std::move(answer.first);
}

asio::awaitable<void> APIClient::request(APIRoute route)
{
    auto step49 = requestBody(std::move(route));
    co_await std::move(step49);
}

asio::awaitable<void> APIClient::upload(Url to, fs::path file, std::map<std::string, std::string> headers,
                                        ProgressCallback onProgress)
{
    requireHTTPS(to);
    URLRequest request;
    request.url = to;
    request.httpMethod = "PUT";
    request.timeoutInterval = std::chrono::seconds(60);
    std::vector<std::string> copied;
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // These headers concern the connection and message framing, so the caller's values are not
        // sent. They are also kept out of copied, which therefore lists only what was passed on.
        if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding"
            || lower == "expect")
            continue;
        request.headers.emplace_back(name, value);
        copied.push_back(name);
    }
    // Progress marks just the start, {0, 0}, and the successful end, {1, 1}; after a failure the
    // second call does not come.
    if (onProgress)
        onProgress({0, 0});
    auto step50 = fileSession_->ovrinUpload(std::move(request), std::move(file));
    auto answer = co_await std::move(step50);
    if (success(answer.second.statusCode)) {
        if (onProgress)
            onProgress({1, 1});
        co_return;
    }
    // The answer comes from the storage address, so check is not used: a 401 here does not
    // withdraw the services token.
    throw OvrinError::network(apiclient::uploadFailureText(answer.second.statusCode, to, copied, answer.first));
}

asio::awaitable<fs::path> APIClient::download(Url from, fs::path to, std::string fileName, ProgressCallback onProgress)
{
    // The name comes from the server: it must stay one entry of the folder.
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos
        || fileName.find('\\') != std::string::npos || fileName.find('\0') != std::string::npos)
        throw OvrinError::network("Invalid file name for a download: " + fileName);
    requireHTTPS(from);
    if (onProgress)
        onProgress({0, 0});

    fs::create_directories(to);
    PartialDownload partial;
    // The temporary file, its removal and the final rename are all relative to this descriptor, so
    // they stay in the same folder even if its path is renamed meanwhile.
    partial.dirFd = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (partial.dirFd < 0)
        throwErrno("Cannot open the download folder", to);
    std::random_device random;
    for (int attempt = 0; attempt < 16 && partial.fd < 0; ++attempt) {
        std::string name = "." + fileName.substr(0, 64) + ".download-" + std::to_string(random());
        // O_EXCL makes the call fail on an existing entry, so two downloads cannot share a
        // temporary file. Only that failure leads to another random name, up to 16 attempts;
        // others throw at once.
        partial.fd = ::openat(partial.dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // The name is recorded only after creation succeeded, so the destructor cannot remove a
        // file that this call did not make.
        if (partial.fd >= 0)
            partial.name = name;
        else if (errno != EEXIST)
            throwErrno("Cannot create the download file", to);
    }
    if (partial.fd < 0)
        throwErrno("Cannot create the download file", to);

    URLRequest request;
    request.url = from;
    request.timeoutInterval = std::chrono::seconds(60);
    auto step51 = fileSession_->ovrinDownload(std::move(request), partial.fd);
    HTTPURLResponse response = co_await std::move(step51);
    if (!success(response.statusCode))
        throw OvrinError::invalidResponse(response.statusCode);
    // The result of close is checked because a write error may surface only here. fd becomes -1
    // before the throw, or the destructor would close a number that another thread may already
    // have reused.
    if (::close(partial.fd) != 0) {
        partial.fd = -1;
        throwErrno("Cannot write the download", to / fileName);
    }
    partial.fd = -1;
    // Replaces an earlier file in one step, so a failure before this point keeps it.
    if (::renameat(partial.dirFd, partial.name.c_str(), partial.dirFd, fileName.c_str()) != 0)
        throwErrno("Cannot store the download", to / fileName);
    // After the rename the temporary name is gone; clearing it keeps the destructor from trying to
    // unlink it.
    partial.name.clear();
    if (onProgress)
        onProgress({1, 1});
    co_return to / fileName;
}

} // namespace tarnwick::services
