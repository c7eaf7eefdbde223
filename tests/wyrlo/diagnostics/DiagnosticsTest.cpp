// The diagnostics switch and ring. Each CTest entry runs this program with another value of
// WYRLO_TRANSPORT_DIAGNOSTICS; WYRLO_DIAGNOSTICS_EXPECTED says whether the switch must be on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <asio/error.hpp>
#include <asio/ssl/error.hpp>

#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/transport/WyrloConnection.h"
#include "wyrlo/transport/WyrloListener.h"

namespace tarnwick::wyrlo {
namespace {

// The switch counts as expected on only for the exact text 1; an unset variable or any other text
// means off.
bool expectedOn()
{
    const char* e = std::getenv("WYRLO_DIAGNOSTICS_EXPECTED");
    return e && std::string(e) == "1";
}

TEST(WyrloDiagnostics, SwitchFollowsTheVariableOnceAndIdentifiersFollowTheSwitch)
{
    const bool on = expectedOn();
    // This first query must come before the setenv below, because the second query has to repeat
    // its answer.
    EXPECT_EQ(TransportDiagnostics::isEnabled(), on);
    // Later changes of the variable are never read.
    setenv("WYRLO_TRANSPORT_DIAGNOSTICS", on ? "0" : "1", 1);
    EXPECT_EQ(TransportDiagnostics::isEnabled(), on);

    TransportDiagnostics::clearForTesting();
    // Creation order matters below: the connection takes one number, the listener the next and the
    // second connection the one after, so if c is 1, the listener is 2 and d is 3.
    auto c = WyrloConnection::connect(1, PairingCredential::generate());
    auto listener = WyrloListener::create();
    auto started = testing::await(listener->start(PairingCredential::generate()));
    testing::await(listener->stop());
    auto d = WyrloConnection::connect(started.port, PairingCredential::generate());
    if (on) {
        EXPECT_GE(c->diagnosticID(), 1u);
        EXPECT_EQ(d->diagnosticID(), c->diagnosticID() + 2) << "one counter for connections and listeners";
        auto lines = TransportDiagnostics::snapshot();
        ASSERT_FALSE(lines.empty());
        // The ring was cleared before c was created, so finding the listener's start in front
        // shows that creating c recorded no line.
        EXPECT_EQ(lines.front(), "listener=" + std::to_string(c->diagnosticID() + 1) + " start");
    } else {
        EXPECT_EQ(c->diagnosticID(), 0u);
        EXPECT_EQ(d->diagnosticID(), 0u);
        EXPECT_EQ(testing::outcomeOf(d->start(10)), "disconnected");
        EXPECT_TRUE(TransportDiagnostics::snapshot().empty());
    }
}

TEST(WyrloDiagnostics, RingKeepsTheLastTwoHundredFiftySixLines)
{
    TransportDiagnostics::clearForTesting();
    for (int i = 0; i < 300; ++i)
        TransportDiagnostics::record("line " + std::to_string(i));
    auto lines = TransportDiagnostics::snapshot();
    if (!expectedOn()) {
        EXPECT_TRUE(lines.empty());
        return;
    }
    ASSERT_EQ(lines.size(), 256u);
    EXPECT_EQ(lines.front(), "line 44");
    EXPECT_EQ(lines.back(), "line 299");
}

TEST(WyrloDiagnostics, DescribeNamesTheErrorDomain)
{
    EXPECT_EQ(TransportDiagnostics::describe(std::error_code(111, std::system_category())), "posix:111");
    EXPECT_EQ(TransportDiagnostics::describe(asio::error::host_not_found), "dns:1");
    EXPECT_EQ(TransportDiagnostics::describe(asio::error::eof), "unknown");
    const auto tls = TransportDiagnostics::describe(asio::ssl::error::stream_truncated);
    // rfind with position 0 tests only the prefix, so the number after tls: is left open.
    EXPECT_EQ(tls.rfind("tls:", 0), 0u) << tls;
}

} // namespace
} // namespace tarnwick::wyrlo
