#pragma once
// The seam between the API client and the network: a finished request in, the answer's body and
// HTTP response out. A host may supply its own (a scripted one, say).
#include "services/http/URLSession.h"

namespace tarnwick::services {

class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    // Any number of calls may be outstanding at once. A 500 is an answer, not a failure.
    virtual asio::awaitable<std::pair<std::string, HTTPURLResponse>> data(URLRequest request) = 0;
};

class URLSessionTransport final : public HTTPTransport {
public:
    explicit URLSessionTransport(URLSession& session = URLSession::shared()) : session_(&session) {}
    asio::awaitable<std::pair<std::string, HTTPURLResponse>> data(URLRequest request) override
    {
        return session_->ovrinData(std::move(request));
    }

private:
    URLSession* session_;
};

} // namespace tarnwick::services
