// The import client against a real HTTPS server on the loopback address; "localhost" is the
// service's development host and so trusted, "127.0.0.1" is not.
#include <gtest/gtest.h>

#include "core/quenlo/QuenloImportClient.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"

namespace tarnwick::testing {
namespace {

using nlohmann::json;
using Kind = QuenloImportClient::ImportError::Kind;

// The body, or the error's text.
std::string download(const QuenloImportClient& client, const std::string& link)
{
    auto url = platform::Url::parse(link);
    // A refusal by the parser gets a text of its own, which no expected outcome uses, so a case
    // cannot pass because its link never reached the client.
    if (!url)
        return "unparsable link";
    // Just ImportError becomes text. An exception of another type escapes and fails the test, so
    // the cases also pin the type the client throws.
    try {
        return client.downloadPreset(*url);
    } catch (const QuenloImportClient::ImportError& e) {
        return e.what();
    }
}

const std::string kPreset = R"([{"name":"Work","apps":["file:///Applications/Safari.app/"]}])";

// Answers are looked up by path without the query: "/preset?id=42&x=%20" is expected to get the
// "/preset" body. "/forbidden" and "/broken" carry a valid preset, so only their status can make
// the download fail. The "/large" body is a valid one-element array of 4100 bytes (4096 plus
// brackets and quotes), so only its size can.
json routes()
{
    return json{
        {"/preset", {{"status", 200}, {"body", kPreset}}},
        {"/one", {{"status", 200}, {"body", "[1]"}}},
        {"/empty", {{"status", 200}, {"body", "[]"}}},
        {"/object", {{"status", 200}, {"body", R"({"name":"Work"})"}}},
        {"/text", {{"status", 200}, {"body", "Work"}}},
        {"/gone", {{"status", 404}, {"body", "{}"}}},
        {"/forbidden", {{"status", 403}, {"body", kPreset}}},
        {"/broken", {{"status", 500}, {"body", kPreset}}},
        {"/cut", {{"status", 200}, {"body", "[{\"name\":"}, {"cut", true}}},
        {"/large", {{"status", 200}, {"body", "[\"" + std::string(4096, 'x') + "\"]"}}},
        {"/to-untrusted", {{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:{port}/preset"}}}}},
        {"/to-plain", {{"status", 301}, {"headers", {{"Location", "http://localhost:{port}/preset"}}}}},
        {"/to-trusted", {{"status", 307}, {"headers", {{"Location", "/preset?again=1"}}}}},
        {"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}},
    };
}

struct DownloadCase {
    const char* name;
    std::string path;
    std::string outcome; // the body, or the error's text
    // In the order sent, counting the requests made by following redirects. A refused redirect
    // leaves just the first line.
    std::vector<std::string> requestLines;
};

// googletest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class QuenloImportClientTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(QuenloImportClientTest, DownloadOutcome)
{
    const DownloadCase& c = GetParam();
    // A new server for each case, so its request log holds that case's requests alone.
    LoopbackHttpsServer server(routes());
    // The CA file lets the server's certificate verify. The cap of 1024 bytes leaves room for
    // kPreset and is far below the "/large" body.
    QuenloImportClient client(QuenloTLSOptions{server.caFile()}, 1024);

    EXPECT_EQ(download(client, server.url("localhost", c.path)), c.outcome);

    std::vector<std::string> lines;
    for (const auto& raw : server.requests()) {
        auto request = RawRequest::parse(raw);
        lines.push_back(request.requestLine);
        // Checked on each request, so the one that follows a redirect must carry the header too.
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    EXPECT_EQ(lines, c.requestLines);
}

// "/loop" expects kMaxRedirects + 1 requests: the first, then one for each redirect followed; the
// redirect in the last answer ends the download. The lambda's names become part of the test names,
// so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, QuenloImportClientTest,
    ::testing::Values(
        DownloadCase{"BodyReturnedUnchanged", "/preset?id=42&x=%20", kPreset, {"GET /preset?id=42&x=%20 HTTP/1.1"}},
        DownloadCase{"AnyOneElementArray", "/one", "[1]", {"GET /one HTTP/1.1"}},
        DownloadCase{"EmptyArray", "/empty", "Invalid preset format", {"GET /empty HTTP/1.1"}},
        DownloadCase{"Object", "/object", "Invalid preset format", {"GET /object HTTP/1.1"}},
        DownloadCase{"PlainText", "/text", "Invalid preset format", {"GET /text HTTP/1.1"}},
        DownloadCase{"NotFound", "/gone", "Invalid import URL", {"GET /gone HTTP/1.1"}},
        DownloadCase{"Forbidden", "/forbidden", "Failed to download preset", {"GET /forbidden HTTP/1.1"}},
        DownloadCase{"ServerError", "/broken", "Failed to download preset", {"GET /broken HTTP/1.1"}},
        DownloadCase{"ConnectionCutMidBody", "/cut", "Network unavailable", {"GET /cut HTTP/1.1"}},
        DownloadCase{"LargerThanTheCap", "/large", "Failed to download preset", {"GET /large HTTP/1.1"}},
        DownloadCase{"RedirectToUntrustedHost", "/to-untrusted", "Untrusted preset source", {"GET /to-untrusted HTTP/1.1"}},
        DownloadCase{"RedirectToPlainHttp", "/to-plain", "Untrusted preset source", {"GET /to-plain HTTP/1.1"}},
        DownloadCase{"RedirectOnTrustedHost", "/to-trusted", kPreset,
                     {"GET /to-trusted HTTP/1.1", "GET /preset?again=1 HTTP/1.1"}},
        DownloadCase{"EndlessRedirects", "/loop", "Failed to download preset",
                     std::vector<std::string>(QuenloImportClient::kMaxRedirects + 1, "GET /loop HTTP/1.1")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuenloImportClientRefusalTest, UntrustedLinksNeverReachTheNetwork)
{
    LoopbackHttpsServer server(routes());
    // Given the CA file, the client could complete a handshake here, so a refusal comes from the
    // link and not from the certificate.
    QuenloImportClient client(QuenloTLSOptions{server.caFile()});
    const std::string port = std::to_string(server.port());

    // Most links differ from an accepted one in a single respect, such as the scheme, a subdomain
    // or the host's letter case. The host must match exactly, while the scheme may be in any case.
    const std::vector<std::string> links{"http://localhost:" + port + "/preset",
                                         "https://127.0.0.1:" + port + "/preset",
                                         "https://www.localhost:" + port + "/preset",
                                         "https://LOCALHOST:" + port + "/preset",
                                         "https://www.quenlo.com/preset",
                                         "https://quenlo.com.evil.test/preset",
                                         "file:///tmp/preset.json",
                                         "/preset"};
    for (const std::string& link : links)
        EXPECT_EQ(download(client, link), "Untrusted preset source") << link;
    // Connections are counted rather than requests, so even a handshake that sent no request would
    // show. This has to precede the download below, which does connect and proves the server was
    // reachable.
    EXPECT_EQ(server.connections(), 0);

    EXPECT_EQ(download(client, "HTTPS://localhost:" + port + "/preset"), kPreset) << "scheme in any case";
}

TEST(QuenloImportClientRefusalTest, ServerCertificateIsVerified)
{
    LoopbackHttpsServer server(routes());
    // A default client has no CA file for this server, so the handshake must fail although the
    // host is trusted.
    EXPECT_EQ(download(QuenloImportClient(), server.url("localhost", "/preset")), "Failed to download preset");
    // The connection itself is made; what must not happen is a request sent over it before the
    // certificate is verified.
    EXPECT_TRUE(server.requests().empty());
}

// Nothing listens on the port, as nothing answers when the machine is offline: the path
// monitor decides which of the two it is.
TEST(QuenloImportClientRefusalTest, AFailedConnectionWithoutANetworkPathIsNetworkUnavailable)
{
    // Declared outside the block because the port number must outlive the server that held it.
    int port = 0;
    {
        LoopbackHttpsServer server(routes());
        port = server.port();
    } // closed: the next connection is refused
    const std::string link = "https://localhost:" + std::to_string(port) + "/preset";
    for (bool usable : {false, true}) {
        QuenloImportClient client;
        int asked = 0;
        client.setNetworkPathProbe([&] {
            ++asked;
            return usable;
        });
        EXPECT_EQ(download(client, link), usable ? "Failed to download preset" : "Network unavailable");
        // The probe is asked exactly once for a failed connection, whichever answer it gives.
        EXPECT_EQ(asked, 1);
    }
}

} // namespace
} // namespace tarnwick::testing
