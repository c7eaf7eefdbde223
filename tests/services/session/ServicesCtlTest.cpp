// ovrin-servicesctl end to end, in a D-Bus session of its own with gnome-keyring: the token goes
// to the Keychain item, is sent with the app key, and a 401 removes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process/ProcessRunner.h"
#include "tests/services/session/Fixtures.h"
#include "tests/support/TempDir.h"

using namespace tarnwick::testing;
using tarnwick::platform::ProcessRequest;
using tarnwick::platform::ProcessRunner;
using tarnwick::platform::shellQuote;

TEST(ServicesCtl, LoginMeAndUnauthorizedThroughTheKeychain)
{
    // Two path prefixes let one server accept the token and later refuse it; the tool is switched
    // between them by its base URL alone.
    LoopbackHttpsServer server{{
        {"/ok/api/v1/auth/login", answer(200, R"({"user":{"id":"u1","email":"a@b.c"},"token":{"type":"bearer","plain_text_token":"tok-ctl"}})")},
        {"/ok/api/v1/me", answer(200, R"({"data":{"id":"u1","email":"a@b.c"}})")},
        {"/gone/api/v1/me", answer(401, "")},
    }};
    // Paths and addresses are quoted because they are pasted into a bash script.
    std::string ctl = shellQuote((buildDir() / TARNWICK_SERVICESCTL).string()) + " --app-key app-key-9 --ca-file " + shellQuote(server.caFile().string());
    std::string ok = shellQuote(server.url("127.0.0.1", "/ok/api/v1"));
    std::string gone = shellQuote(server.url("127.0.0.1", "/gone/api/v1"));
    // Each tool run prints a labelled line with its output and, in parentheses, its exit status,
    // since `$?` is expanded after the command substitution. Failing steps do not stop the script,
    // so the checks below must read these lines; overall success only shows that it reached the
    // end.
    std::string script = "set -u\n"
                         "echo \"login: $(" + ctl + " --base-url " + ok + " login a@b.c secret 2>&1) ($?)\"\n"
                         "secret-tool search --all service com.ovrin.services.sdk 2>&1 | grep -E 'account|secret ='\n"
                         "echo \"me: $(" + ctl + " --base-url " + ok + " me 2>&1) ($?)\"\n"
                         "echo \"gone: $(" + ctl + " --base-url " + gone + " me 2>&1) ($?)\"\n"
                         "echo \"left: $(secret-tool search --all service com.ovrin.services.sdk 2>&1 | grep -c account)\"\n";
    ProcessRequest request;
    // The wrapper program receives bash and the script as its arguments, so the tool and
    // `secret-tool` run inside the same session and see the same keyring.
    request.program = sourceDir() / TARNWICK_PRIVATE_KEYRING;
    request.args = {"bash", "-c", script};
    request.timeLimit = std::chrono::seconds(90);
    auto result = ProcessRunner().run(request);
    ASSERT_TRUE(result.succeeded()) << result.out << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr("login: null (0)"));
    EXPECT_THAT(result.out, ::testing::HasSubstr("attribute.account = u1"));
    EXPECT_THAT(result.out, ::testing::HasSubstr(R"(secret = {"userID":"u1","plainTextToken":"tok-ctl"})"));
    EXPECT_THAT(result.out, ::testing::HasSubstr(R"(me: {"id":"u1","email":"a@b.c"} (0))"));
    EXPECT_THAT(result.out, ::testing::HasSubstr("gone: The server returned an unexpected HTTP 401 response. (1)"));
    // The count covers the whole service, so zero means that no account item remains after the
    // 401.
    EXPECT_THAT(result.out, ::testing::HasSubstr("left: 0"));

    auto requests = parsedRequests(server);
    ASSERT_EQ(requests.size(), 3u);
    // Signing in happens before there is a token, so no authorization is sent.
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(requests[1].requestLine, "GET /ok/api/v1/me HTTP/1.1");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-ctl");
    EXPECT_EQ(requests[1].header("X-App-Key"), "app-key-9");
    // The refused request did carry the stored token, so it was the server's 401 that led to the
    // removal.
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer tok-ctl");
}
