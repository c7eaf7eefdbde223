#pragma once
// The services client's HTTPS facility over libcurl: one request, a file upload streamed from
// disk, a download written into a file. Only https is spoken, certificates are always verified
// (an extra authority file may be trusted beside the system's, for test servers), redirects are
// handed back rather than followed, and a transfer fails when nothing moves for the request's
// time-out. Each transfer blocks a pool thread while the awaiting coroutine is suspended.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Url.h"

namespace tarnwick::services {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct URLRequest {
    std::string httpMethod = "GET";
    platform::Url url;
    HeaderFields headers; // in the order set
    std::optional<std::string> httpBody;
    std::chrono::seconds timeoutInterval{60};

    // Case-insensitive; the first value set under that name.
    std::optional<std::string> value(std::string_view name) const;
    // Replaces every header of that name.
    void setValue(std::string name, std::string value);
};

struct HTTPURLResponse {
    long statusCode = 0;
    platform::Url url;
    HeaderFields headerFields; // of the final answer, in the order received

    std::optional<std::string> value(std::string_view name) const;
};

// A transfer that did not complete: connection, TLS, time-out, a cut answer. The text is
// libcurl's description.
class URLError : public std::exception {
public:
    URLError(int code, std::string description) : code_(code), description_(std::move(description)) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int code_;
    std::string description_;
};

class URLSession {
public:
    struct Configuration {
        // Trusted beside the system's authorities.
        std::optional<std::filesystem::path> extraCAFile;
    };

    explicit URLSession(Configuration configuration = {}, platform::ThreadPool& pool = platform::ThreadPool::shared());

    // The process-wide session. setSharedConfiguration applies to transfers started afterwards.
    static URLSession& shared();
    static void setSharedConfiguration(Configuration configuration);

    // The answer's body and response.
    asio::awaitable<std::pair<std::string, HTTPURLResponse>> ovrinData(URLRequest request);
    // The request with the file's bytes as its body, read from disk as they are sent.
    asio::awaitable<std::pair<std::string, HTTPURLResponse>> ovrinUpload(URLRequest request,
                                                                         std::filesystem::path file);
    // The answer's body written into `fd` (an open, empty file the caller owns).
    asio::awaitable<HTTPURLResponse> ovrinDownload(URLRequest request, int fd);

private:
    struct State;
    std::shared_ptr<State> state_;
    platform::ThreadPool* pool_;
};

} // namespace tarnwick::services
