// Two processes: `wyrlo-peer serve` for a grant of some scopes and `wyrlo-peer call` as the paired
// consumer, over real loopback TLS.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/PeerProcess.h"
#include "wyrlo/transport/JSONValue.h"

namespace tarnwick::wyrlo {
namespace {

using namespace testing;

// Two actions whose output is their input, one of them outside the grant.
const char* kEchoContract = R"({
  "schemaVersion": 1, "contractID": "demo.echo", "contractVersion": "1.0.0", "name": "Echo",
  "types": [{"name": "Note", "kind": "struct", "fields": [{"name": "text", "type": "String"}]}],
  "actions": [
    {"id": "demo.echo.say", "symbol": "say", "method": "say", "scope": "demo.echo",
     "input": "Note", "output": "Note", "mutation": false},
    {"id": "demo.echo.store", "symbol": "store", "method": "store", "scope": "demo.store",
     "input": "Note", "output": "Note", "mutation": true}
  ],
  "events": []
})";

// Runs the peer program as separate processes: one writes a credential file, one serves the
// contract, and one is started for each call. The calls are judged by what they print and by their
// exit status.
TEST(PeerCallsProcessTest, ServeAndCall)
{
    tarnwick::testing::TempDir dir;
    const auto credential = (dir.path() / "credential.json").string();
    const auto contract = (dir.path() / "contract.json").string();
    ASSERT_EQ(run({peerProgram(), "credential", credential}).second, 0);
    // The temporary stream closes at the end of this statement, so the contract is fully written
    // before the server process reads it.
    std::ofstream(contract) << kEchoContract;

    // The grant holds demo.echo only, so "say" is allowed while "store", which needs demo.store,
    // is refused.
    ListeningPeer server({peerProgram(), "serve", "--credential", credential, "--contract", contract, "--scopes",
                          "demo.echo", "--delay-ms", "20"});
    ASSERT_GT(server.port(), 0);
    auto call = [&](const std::string& action, const std::string& payload) {
        return run({peerProgram(), "call", "--credential", credential, "--port", std::to_string(server.port()),
                    "--contract", contract, "--action", action, "--payload", payload, "--timeout", "20"});
    };
    auto [echoed, status] = call("demo.echo.say", R"({"text":"héllo"})");
    EXPECT_EQ(status, 0);
    // Both sides are parsed before comparing, so spacing or a trailing newline in the output does
    // not matter.
    EXPECT_EQ(JSONValue::read(echoed), JSONValue::read(R"({"text":"héllo"})")) << echoed;
    EXPECT_EQ(call("demo.echo.store", R"({"text":"x"})"), std::make_pair(std::string("error=permissionDenied\n"), 1));
    // A bare 5 is not a Note, so it fails the input check although the scope is granted.
    EXPECT_EQ(call("demo.echo.say", "5"), std::make_pair(std::string("error=invalidMessage\n"), 1));
}

} // namespace
} // namespace tarnwick::wyrlo
