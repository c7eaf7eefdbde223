/*
 * Builds the three things a session test needs: canned answers for the server's route table, a
 * client that trusts and targets that server, and a parsed view of what the server received.
 */
#pragma once
// A loopback HTTPS services server for the session tests, and clients on it.
#include <memory>
#include <string>

#include "services/http/APIClient.h"
#include "services/http/InMemoryTokenStore.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"
#include "tests/services/support/Await.h"

namespace tarnwick::testing {

// The result is the value for one path in the server's route table.
inline nlohmann::json answer(int status, std::string body, nlohmann::json headers = nlohmann::json::object())
{
    return {{"status", status}, {"body", std::move(body)}, {"headers", std::move(headers)}};
}

// Parses everything recorded so far on each call, so a result taken earlier does not grow with
// later requests.
inline std::vector<RawRequest> parsedRequests(const LoopbackHttpsServer& server)
{
    std::vector<RawRequest> out;
    for (const auto& raw : server.requests())
        out.push_back(RawRequest::parse(raw));
    return out;
}

inline std::shared_ptr<services::APIClient> clientFor(const std::string& base, std::shared_ptr<services::TokenStore> store,
                                                      services::URLSession& session,
                                                      services::APIClient::UnauthenticatedHandler handler = nullptr)
{
    using namespace services;
    OvrinConfiguration configuration("key", AppIdentifier::pelloray,
                                     Environment::custom({*platform::Url::parse(base), "", 443, "", true}));
    // The transport and the client are given the same session, so both use the certificate
    // settings the test chose.
    return std::make_shared<APIClient>(configuration, std::move(store), std::make_shared<URLSessionTransport>(session),
                                       std::move(handler), session);
}

} // namespace tarnwick::testing
