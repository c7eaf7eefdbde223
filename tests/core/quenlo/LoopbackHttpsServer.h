#pragma once
// A real HTTPS server on 127.0.0.1 for the Quenlo clients: a certificate authority made for the
// test with openssl, and a small Python server that answers each path as told and records every
// connection and raw request.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TempDir.h"

namespace tarnwick::testing {

class LoopbackHttpsServer {
public:
    // routes: path -> {"status", "headers", "body", "cut"} (see https_recorder.py).
    explicit LoopbackHttpsServer(const nlohmann::json& routes);
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    int port() const { return port_; }
    // "https://<host>:<port>" followed by path.
    std::string url(const std::string& host, const std::string& path = "") const;
    // The test authority that signed the server's certificate (for localhost and 127.0.0.1).
    std::filesystem::path caFile() const { return temp_.path() / "ca.pem"; }
    std::filesystem::path dir() const { return temp_.path(); }

    // Every request received so far, raw, in order of arrival.
    std::vector<std::string> requests() const;
    int connections() const;

private:
    TempDir temp_;
    int pid_ = -1;
    int port_ = 0;
};

// A raw request split into its request line, headers and body.
struct RawRequest {
    std::string requestLine;
    std::vector<std::string> headers;
    std::string body;
    static RawRequest parse(const std::string& raw);
    std::string header(const std::string& name) const; // value of the first header of that name
};

} // namespace tarnwick::testing
