/*
 * Gives tests a started listener and client, and a view of the transport's recorded diagnostics.
 * connectPair starts a listener if the Pair has none, connects a client to its port, takes the
 * accepted connection from the incoming stream and returns how both starts ended; the Pair keeps
 * the connections for the test. The recorded lines are shared by the whole process, so they are
 * cleared before each test.
 */
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/transport/WyrloConnection.h"
#include "wyrlo/transport/WyrloListener.h"

namespace tarnwick::wyrlo::testing {

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test waits for lines
        // that are not recorded.
        ASSERT_TRUE(TransportDiagnostics::isEnabled()) << "these tests run with WYRLO_TRANSPORT_DIAGNOSTICS=1";
        TransportDiagnostics::clearForTesting();
    }

    static std::vector<std::string> lines() { return TransportDiagnostics::snapshot(); }
    static bool hasLine(const std::string& line)
    {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Lines of one connection, in order.
    static std::vector<std::string> linesOf(std::uint64_t connection)
    {
        // The trailing space ends the number: without it, connection 1 would also collect the
        // lines of connection 12.
        const std::string prefix = "connection=" + std::to_string(connection) + " ";
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l.substr(prefix.size()));
        return out;
    }
    // Turns the main queue until `line` was recorded.
    static bool waitForLine(const std::string& line)
    {
        return platform::MainQueue::shared().runUntil([&] { return hasLine(line); }, std::chrono::seconds(30));
    }

public:
    static WyrloMessage request(std::string action = "test.echo", JSONValue payload = JSONValue::object({}))
    {
        return WyrloMessage(WyrloMessage::Kind::request, platform::Uuid::generate(), std::move(action), std::move(payload));
    }

protected:
    struct Pair {
        std::shared_ptr<WyrloListener> listener;
        std::uint16_t port = 0;
        std::shared_ptr<WyrloListener::Connections> incoming;
        std::shared_ptr<WyrloConnection> client;
        std::shared_ptr<WyrloConnection> server;
    };

    // A listener for `serverCredential` and one client of `clientCredential`, both started.
    // Returns the outcomes of the two starts ("success" or the failure).
    static std::pair<std::string, std::string> connectPair(Pair& pair, const PairingCredential& serverCredential,
                                                           const PairingCredential& clientCredential,
                                                           std::shared_ptr<platform::Clock> clock = nullptr)
    {
        // A Pair that already has a listener keeps it and its port, so a second call adds a new
        // client to the same listener.
        if (!pair.listener) {
            pair.listener = WyrloListener::create(clock);
            auto started = await(pair.listener->start(serverCredential));
            pair.port = started.port;
            pair.incoming = started.connections;
        }
        pair.client = WyrloConnection::connect(pair.port, clientCredential, clock);
        // Held as pending, not awaited: the handshake needs the server's start as well, which
        // comes only after the listener has handed out the connection.
        Pending<void> clientStart(pair.client->start(10));
        auto next = await(pair.incoming->next());
        EXPECT_TRUE(next.has_value());
        if (!next)
            return {"no connection", describe(clientStart.error())};
        pair.server = *next;
        Pending<void> serverStart(pair.server->start(10));
        auto server = describe(serverStart.error());
        auto client = describe(clientStart.error());
        return {server, client};
    }
};

} // namespace tarnwick::wyrlo::testing
