// The API client against a real loopback HTTPS server with a test authority.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "services/http/APIClient.h"
#include "services/http/InMemoryTokenStore.h"
#include "services/records/RequestRecords.h"
#include "services/records/ResponseEnvelopes.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"
#include "tests/services/support/Await.h"
#include "tests/support/TempDir.h"

using namespace tarnwick::services;
using tarnwick::platform::QueryItem;
using tarnwick::platform::Url;
using tarnwick::testing::await;
using tarnwick::testing::failureOf;
using tarnwick::testing::LoopbackHttpsServer;
using tarnwick::testing::RawRequest;
using tarnwick::testing::readFile;
using tarnwick::testing::TempDir;
using tarnwick::testing::writeFile;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// Builds one entry of the server's table. Leaving out the headers gives an empty object, not a
// null, so the "headers" key holds an object either way.
nlohmann::json route(int status, std::string body, nlohmann::json headers = nlohmann::json::object())
{
    // Each inner list is a pair that starts with a string, so nlohmann::json makes an object of
    // the whole and not an array of arrays. A first element that is not a string would silently
    // change that.
    return {{"status", status}, {"body", std::move(body)}, {"headers", std::move(headers)}};
}

// Must stay longer than the 160 characters that the upload error keeps, or the truncation expected
// in the upload test would not happen.
const std::string kMessage200(200, 'm');

// The keys are full request paths. Those under /api/v1 are reached through the client's base
// address, while /bucket and /files are passed to upload() and download() as whole addresses. A
// path that is not listed is answered with 404, which OutcomeTable uses with /nothing-here.
nlohmann::json routes()
{
    // The cut entry is written out by hand because route() has no way to add its extra key.
    return {
        {"/api/v1/me", route(200, R"({"data":{"id":"u1","email":"a@b.c"}})")},
        {"/api/v1/empty", route(200, "")},
        {"/api/v1/notjson", route(200, "<html>hello</html>")},
        {"/api/v1/nodata", route(200, R"({"id":"u1"})")},
        {"/api/v1/v/errors", route(422, R"({"message":"Invalid","errors":{"email":["taken","short"]}})")},
        {"/api/v1/v/envelope", route(422, R"({"error":{"code":"invalid_credentials","message":"No"}})")},
        {"/api/v1/v/none", route(422, "nope")},
        {"/api/v1/slow/seconds", route(429, "busy", {{"Retry-After", "120"}})},
        {"/api/v1/slow/date", route(429, "busy", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}})},
        {"/api/v1/slow/inf", route(429, "busy", {{"Retry-After", "inf"}})},
        {"/api/v1/slow/envelope", route(429, R"({"error":{"code":"rate_limited","message":"Slow down"}})", {{"Retry-After", "30"}})},
        {"/api/v1/not-clean", route(409, R"({"error":{"code":"storage_file_not_clean","message":"x","details":{"scan_status":"scanning"}}})")},
        {"/api/v1/custom", route(400, R"({"error":{"code":"teapot","message":"I am a teapot","details":{"a":1}}})")},
        {"/api/v1/unauth", route(401, "<html>sign in</html>")},
        {"/api/v1/unauth-envelope", route(401, R"({"error":{"code":"unauthenticated","message":"x"}})")},
        {"/api/v1/broken", route(500, "<html><body>oops</body></html>")},
        {"/api/v1/cut", {{"status", 200}, {"body", R"({"data":{"id")"}, {"cut", true}}},
        {"/bucket/denied", route(403, "<?xml version=\"1.0\"?>\n<Error><Code>AccessDenied</Code><Message>" + kMessage200
                                           + "</Message></Error>\n")},
        {"/bucket/ok", route(200, "")},
        {"/files/report.txt", route(200, "new contents")},
        {"/files/gone", route(404, "no such key")},
    };
}

// Gives the tokens it is handed, one per load (the last one again once they run out).
class ScriptedTokenStore final : public TokenStore {
public:
    // With unreadable set, loads throw until clearToken() has run once; after that the list
    // decides what is returned.
    explicit ScriptedTokenStore(std::vector<std::optional<StoredToken>> loads, bool unreadable = false)
        : loads_(std::move(loads)), unreadable_(unreadable)
    {
    }
    // Given {old, new}, the first load returns old and drops it, and each later load returns new.
    // An empty list gives nullopt every time.
    asio::awaitable<std::optional<StoredToken>> loadToken() override
    {
        if (unreadable_ && clears == 0)
            throw DecodingFailure(DecodingError{DecodingError::Kind::dataCorrupted, {}, {}, {}, "not JSON"});
        // The token is copied out before the erase below, which destroys the front element.
        std::optional<StoredToken> token = loads_.size() > 1 ? loads_.front() : (loads_.empty() ? std::nullopt : loads_.front());
        // The last entry is never erased, which is what makes it repeat.
        if (loads_.size() > 1)
            loads_.erase(loads_.begin());
        co_return token;
    }
    // Saves are ignored, so the loads always follow the list given to the constructor.
    asio::awaitable<void> saveToken(StoredToken) override { co_return; }
    asio::awaitable<void> clearToken() override
    {
        ++clears;
        co_return;
    }
    // Read by the tests to see whether the client dropped the token. It also ends the unreadable
    // state, so a change to how it counts changes what loadToken() does.
    int clears = 0;

private:
    std::vector<std::optional<StoredToken>> loads_;
    bool unreadable_;
};

// Member order matters here: the session needs the server's authority file, and the client's
// initialiser calls makeClient(), which uses the server, the session and the token store. Moving
// the client above any of them would use an object not yet constructed.
class APIClientTest : public ::testing::Test {
protected:
    // The store parameter is what the new client reads and clears. The sign-out handler always
    // looks at the fixture's own tokens, so tokenGoneInHandler says nothing about a different
    // store passed in here.
    APIClient makeClient(std::shared_ptr<TokenStore> store, std::string base = {})
    {
        // An empty base means the loopback server's API root. A test passes its own base to try
        // another scheme.
        if (base.empty())
            base = server.url("127.0.0.1", "/api/v1");
        // The parse result is dereferenced unchecked, so base has to be a valid address.
        OvrinConfiguration configuration("app-key-1", AppIdentifier::pelloray,
                                         Environment::custom({*Url::parse(base), "127.0.0.1", 443, "", true}));
        // The handler holds a pointer to the fixture and its own share of the tokens. All clients
        // made here therefore add to the same handlerCalls, and none may run its handler after the
        // fixture is gone.
        return APIClient(configuration, std::move(store), std::make_shared<URLSessionTransport>(*session),
                         [this, store = tokens]() -> asio::awaitable<void> {
                             // Whether the token was already gone when the handler ran.
                             tokenGoneInHandler = !(co_await store->loadToken());
                             ++handlerCalls;
                         },
                         *session);
    }

    // Covers everything the server has received since the test began, so index 0 is the first
    // request of the whole test, not of the latest step.
    std::vector<RawRequest> requests()
    {
        std::vector<RawRequest> out;
        for (const auto& raw : server.requests())
            out.push_back(RawRequest::parse(raw));
        return out;
    }

    LoopbackHttpsServer server{routes()};
    std::shared_ptr<URLSession> session =
        std::make_shared<URLSession>(URLSession::Configuration{server.caFile()});
    std::shared_ptr<InMemoryTokenStore> tokens = std::make_shared<InMemoryTokenStore>();
    // The handler writes to the two members below, which are initialised after this one. That
    // works because building the client does not run the handler; it first runs during a request.
    APIClient client = makeClient(tokens);
    int handlerCalls = 0;
    bool tokenGoneInHandler = false;
    TempDir temp{"tarnwick-services-client"};
};

// A GET route has no body, and a query item with no value stands for a bare name.
APIRoute get(std::string path, std::vector<QueryItem> query = {})
{
    return APIRoute{HTTPMethod::get, std::move(path), std::move(query), std::nullopt};
}

} // namespace

TEST_F(APIClientTest, BuildsRequestsAsTheServiceExpects)
{
    // The three spellings must all end up as /api/v1/me, with neither a doubled nor a trailing
    // slash.
    for (const char* path : {"me", "/me", "/me/"})
        EXPECT_EQ(await(client.request<AccountProfileEnvelope>(get(path))).data.id, "u1");
    // Saved after the first three requests, so those go out without Authorization and the next two
    // with it. This shows that an existing client picks up a token stored later.
    await(tokens->saveToken({"user-1", "secret-token"}));
    // Covers the query encoding: the space becomes %20, the ampersand inside a value becomes %26,
    // and the item without a value is sent as its name with no equals sign.
    await(client.request(get("/me", {{"per_page", "5"}, {"search", "a b&c"}, {"flag", std::nullopt}})));
    await(client.request(APIRoute{HTTPMethod::post, "/me", {}, RequestBody(ResendVerificationRequest{"x@y.z"})}));

    auto all = requests();
    // Stops the test here on a wrong count, since the checks below index up to 4.
    ASSERT_EQ(all.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].requestLine, "GET /api/v1/me HTTP/1.1");
        EXPECT_EQ(all[i].header("X-App-Key"), "app-key-1");
        EXPECT_EQ(all[i].header("Accept"), "application/json");
        EXPECT_EQ(all[i].header("Authorization"), "");
        EXPECT_EQ(all[i].header("Content-Type"), "");
    }
    EXPECT_EQ(all[3].requestLine, "GET /api/v1/me?per_page=5&search=a%20b%26c&flag HTTP/1.1");
    EXPECT_EQ(all[3].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(all[4].requestLine, "POST /api/v1/me HTTP/1.1");
    EXPECT_EQ(all[4].header("Content-Type"), "application/json");
    EXPECT_EQ(all[4].body, R"({"email":"x@y.z"})");

    // The path is taken as plain text, not as already encoded, so a lone percent sign becomes %25.
    // The é becomes its two UTF-8 bytes, %C3%A9, and the slashes stay separators.
    URLRequest built = await(client.urlRequest(get("/a b/%/é")));
    EXPECT_EQ(built.url.string(), server.url("127.0.0.1", "/api/v1/a%20b/%25/%C3%A9"));
    EXPECT_EQ(built.value("Authorization"), "Bearer secret-token");
}

TEST_F(APIClientTest, OutcomeTable)
{
    // The body can decide the error as well as the status. Three 422 answers give three results: a
    // field map gives validationFailed, a known envelope code gives invalidCredentials, and plain
    // text gives invalidResponse(422). A Retry-After that is a date or infinite still gives
    // rateLimited, but without a delay.
    const std::pair<const char*, OvrinError> table[] = {
        {"/notjson", OvrinError::decodingFailed("")},
        {"/nodata", OvrinError::decodingFailed("Missing key 'data' at <root>: No value associated with key \"data\".")},
        {"/v/errors", OvrinError::validationFailed({{"email", {"taken", "short"}}})},
        {"/v/envelope", OvrinError::of(OvrinError::Case::invalidCredentials)},
        {"/v/none", OvrinError::invalidResponse(422)},
        {"/slow/seconds", OvrinError::rateLimited(120.0)},
        {"/slow/date", OvrinError::rateLimited(std::nullopt)},
        {"/slow/inf", OvrinError::rateLimited(std::nullopt)},
        {"/slow/envelope", OvrinError::rateLimited(30.0)},
        {"/not-clean", OvrinError::storageFileNotClean(StorageScanStatus::scanning)},
        {"/custom", OvrinError::server("teapot", "I am a teapot", std::map<std::string, OvrinJSONValue>{{"a", OvrinJSONValue::number(1)}})},
        {"/broken", OvrinError::invalidResponse(500)},
        {"/nothing-here", OvrinError::invalidResponse(404)},
    };
    for (const auto& [path, expected] : table) {
        // Each path is requested with a type to decode, since without one the 200 answers in the
        // table would succeed.
        auto error = failureOf<OvrinError>(client.request<AccountProfileEnvelope>(get(path)));
        ASSERT_TRUE(error) << path;
        // An empty message in the table marks a row whose exact parser text is not pinned down;
        // for that row just the fixed start of the description is compared.
        if (expected.kind() == OvrinError::Case::decodingFailed && expected.message().empty())
            EXPECT_THAT(error->errorDescription(),
                        HasSubstr("The server response could not be decoded: Corrupt data at <root>: "))
                << path;
        else
            EXPECT_EQ(*error, expected) << path << ": " << error->errorDescription();
    }
    // No body is read by request(): an empty or non-JSON success is fine.
    await(client.request(get("/empty")));
    // The same path fails in the table above, where a decoded type was asked for.
    await(client.request(get("/notjson")));
    auto empty = failureOf<OvrinError>(client.request<AccountProfileEnvelope>(get("/empty")));
    ASSERT_TRUE(empty);
    EXPECT_THAT(empty->errorDescription(), HasSubstr("could not be decoded: Corrupt data at <root>"));
    // None of these paths answers 401, so the sign-out handler must not have run, not even for the
    // invalid_credentials envelope.
    EXPECT_EQ(handlerCalls, 0);
}

TEST_F(APIClientTest, UnauthorizedClearsTheTokenItCarriedBeforeTheHandler)
{
    await(tokens->saveToken({"u", "old"}));
    auto error = failureOf<OvrinError>(client.request(get("/unauth")));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, OvrinError::invalidResponse(401));
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_TRUE(tokenGoneInHandler);
    // Looks at the store itself, since the flag above records just what the handler saw.
    EXPECT_EQ(await(tokens->loadToken()), std::nullopt);

    // No token is stored by now, yet the handler runs again: it follows the 401, not the removal
    // of a token.
    error = failureOf<OvrinError>(client.request(get("/unauth-envelope")));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, OvrinError::of(OvrinError::Case::unauthenticated));
    EXPECT_EQ(handlerCalls, 2);

    // A sign-in that happened while the request was out keeps its newer token.
    auto switching = std::make_shared<ScriptedTokenStore>(
        std::vector<std::optional<StoredToken>>{StoredToken{"u", "old"}, StoredToken{"u", "new"}});
    // The first load gives old, which goes out with the request. After the 401 the store gives
    // new, which differs from the token that was refused, so it is not cleared. The handler still
    // runs, bringing the shared count to 3.
    APIClient late = makeClient(switching);
    EXPECT_TRUE(failureOf<OvrinError>(late.request(get("/unauth"))));
    EXPECT_EQ(switching->clears, 0);
    EXPECT_EQ(handlerCalls, 3);
}

TEST_F(APIClientTest, AnUnreadableTokenIsDroppedAndTheRequestGoesWithout)
{
    // The list is empty, so once the client has cleared the store, loads return no token instead
    // of throwing.
    auto unreadable = std::make_shared<ScriptedTokenStore>(std::vector<std::optional<StoredToken>>{}, true);
    APIClient c = makeClient(unreadable);
    await(c.request(get("/me")));
    EXPECT_EQ(unreadable->clears, 1);
    EXPECT_EQ(requests().at(0).header("Authorization"), "");
}

TEST_F(APIClientTest, TransportFailuresAreNetworkErrors)
{
    // The status is 200 and request() does not decode the body, so this failure has to come from
    // the transfer ending early.
    auto cut = failureOf<OvrinError>(client.request(get("/cut")));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kind(), OvrinError::Case::network);
    EXPECT_THAT(cut->errorDescription(), HasSubstr("transfer closed"));

    // Without the test authority the server's certificate is refused.
    auto untrusting = std::make_shared<URLSession>();
    // Points at the same server and path that work elsewhere in these tests, leaving the session's
    // trust as the difference that matters.
    OvrinConfiguration configuration("k", AppIdentifier::pelloray,
                                     Environment::custom({*Url::parse(server.url("127.0.0.1", "/api/v1")), "", 443, "", true}));
    APIClient strict(configuration, tokens, std::make_shared<URLSessionTransport>(*untrusting), nullptr, *untrusting);
    auto tls = failureOf<OvrinError>(strict.request(get("/me")));
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->kind(), OvrinError::Case::network);
    EXPECT_THAT(tls->errorDescription(), HasSubstr("certificate"));

    // Nothing goes to an address that is not https.
    int before = server.connections();
    APIClient plain = makeClient(tokens, "http://127.0.0.1:" + std::to_string(server.port()) + "/api/v1");
    auto refused = failureOf<OvrinError>(plain.request(get("/me")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), OvrinError::Case::network);
    EXPECT_EQ(server.connections(), before);
}

TEST_F(APIClientTest, UploadsCopyOnlyTheirOwnHeadersAndExplainRefusals)
{
    writeFile(temp / "file.bin", "12345");
    await(tokens->saveToken({"u", "secret"}));
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // The caller's Host and Content-Length are replaced by the real ones: the file holds 5 bytes,
    // so 5 is sent and not 999. The other two headers pass through unchanged.
    await(client.upload(*Url::parse(server.url("127.0.0.1", "/bucket/ok")), temp / "file.bin",
                        {{"Host", "evil.example"}, {"Content-Length", "999"}, {"Content-Type", "text/plain"}, {"x-amz-meta-a", "1"}},
                        [&](const Progress& p) { progress.emplace_back(p.totalUnitCount, p.completedUnitCount); }));
    auto sent = requests().at(0);
    EXPECT_EQ(sent.requestLine, "PUT /bucket/ok HTTP/1.1");
    EXPECT_EQ(sent.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(sent.header("Content-Length"), "5");
    EXPECT_EQ(sent.header("Content-Type"), "text/plain");
    EXPECT_EQ(sent.header("x-amz-meta-a"), "1");
    // A token is stored and the client has an app key, so these empty values show that neither is
    // sent to an upload address.
    EXPECT_EQ(sent.header("Authorization"), "");
    EXPECT_EQ(sent.header("X-App-Key"), "");
    EXPECT_EQ(sent.header("Accept"), "");
    EXPECT_EQ(sent.body, "12345");
    // Each pair is total first, then completed. Progress here does not count bytes: the 5-byte
    // file reports (0, 0) and then (1, 1).
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 1}}));

    auto denied = failureOf<OvrinError>(client.upload(*Url::parse(server.url("127.0.0.1", "/bucket/denied")), temp / "file.bin",
                                                      {{"Content-Type", "text/plain"}, {"X-Amz-Meta-B", "2"}}, nullptr));
    ASSERT_TRUE(denied);
    // The description lists header names in lower case without their values, and the 200-character
    // message is cut to 160 before the marker.
    EXPECT_EQ(denied->errorDescription(), "Upload failed with HTTP 403. requestHeaders=content-type,x-amz-meta-b "
                                          "r2Code=AccessDenied r2Message=\"" + std::string(160, 'm') + "...<truncated>\"");
    // The signed-headers parameter is found although its name is in lower case, and its %3B is
    // decoded to a semicolon in the description.
    auto signedURL = *Url::parse(server.url("127.0.0.1", "/bucket/denied?X-Amz-Algorithm=a&x-amz-signedheaders=host%3Bx-amz-meta-b"));
    // Both headers given here are ones that upload() drops, which is why the description says
    // requestHeaders=none.
    auto withSigned = failureOf<OvrinError>(client.upload(signedURL, temp / "file.bin", {{"Host", "h"}, {"Content-Length", "1"}}, nullptr));
    ASSERT_TRUE(withSigned);
    EXPECT_THAT(withSigned->errorDescription(),
                ::testing::StartsWith("Upload failed with HTTP 403. signedHeaders=host;x-amz-meta-b requestHeaders=none r2Code="));

    // A file that is gone: the platform's error.
    EXPECT_THROW(await(client.upload(*Url::parse(server.url("127.0.0.1", "/bucket/ok")), temp / "missing", {}, nullptr)),
                 fs::filesystem_error);
}

TEST_F(APIClientTest, DownloadsReplaceOnlyWhenComplete)
{
    fs::create_directories(temp / "out");
    // An existing file under the same name, to show that a finished download replaces it.
    writeFile(temp / "out" / "report.txt", "old contents");
    auto saved = await(client.download(*Url::parse(server.url("127.0.0.1", "/files/report.txt")), temp / "out", "report.txt", nullptr));
    EXPECT_EQ(saved, temp / "out" / "report.txt");
    EXPECT_EQ(readFile(saved), "new contents");

    writeFile(temp / "out" / "kept.txt", "kept");
    auto gone = failureOf<OvrinError>(client.download(*Url::parse(server.url("127.0.0.1", "/files/gone")), temp / "out", "kept.txt", nullptr));
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, OvrinError::invalidResponse(404));
    // The 404 body must not end up in the existing file.
    EXPECT_EQ(readFile(temp / "out" / "kept.txt"), "kept");
    // Expects report.txt and kept.txt. A partial file left in the folder by the failed download
    // would make it 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "out"), fs::directory_iterator()), 2);

    // A new folder is made; names that leave it fail before any transfer.
    EXPECT_EQ(readFile(await(client.download(*Url::parse(server.url("127.0.0.1", "/files/report.txt")), temp / "new" / "deep", "r", nullptr))),
              "new contents");
    // Taken after the successful downloads, so a rise in the count could come only from the
    // refused names below.
    std::size_t sent = server.requests().size();
    // The last name is built with an explicit length, because a plain C string would end at the
    // zero byte and become the valid name "a".
    for (const std::string& bad : std::vector<std::string>{"../x", "a/b", "..", ".", "a\\b", "", std::string("a\0b", 3)}) {
        auto refused = failureOf<OvrinError>(client.download(*Url::parse(server.url("127.0.0.1", "/files/report.txt")), temp / "out", bad, nullptr));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind(), OvrinError::Case::network);
    }
    // Where "../x" would have landed, since it is resolved from the out folder.
    EXPECT_FALSE(fs::exists(temp / "x"));
    EXPECT_EQ(server.requests().size(), sent);
}

// Checks free functions, so it needs neither the fixture nor its server.
TEST(APIClientParts, RetryAfterAndPathSegments)
{
    // The whole header must be one finite number. Spaces on either side or a trailing unit give no
    // value, and so does 1e999, which is too large for a double. Hexadecimal is accepted, and a
    // negative number comes back as it is, so callers can receive one.
    const std::pair<std::optional<std::string>, std::optional<double>> table[] = {
        {"120", 120.0}, {"2.5", 2.5}, {"-3", -3.0}, {"0x10", 16.0}, {" 120", std::nullopt}, {"120 ", std::nullopt},
        {"120s", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt},
        {"", std::nullopt}, {std::nullopt, std::nullopt}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
    };
    for (const auto& [header, seconds] : table)
        EXPECT_EQ(apiclient::retryAfterSeconds(header), seconds) << header.value_or("(none)");

    // The space is left alone here; the escaping to %20 happens when the request address is built.
    EXPECT_EQ(pathSegment("file 1"), "file 1");
    // Separators of both kinds and the dot names are refused, so an identifier placed in a path
    // cannot add or climb a level.
    for (const char* bad : {"../../account", "a/b", "..", ".", "a\\b"})
        EXPECT_THROW(pathSegment(bad), OvrinError) << bad;
    EXPECT_EQ(rawValue(HTTPMethod::delete_), "DELETE");
    EXPECT_EQ(httpMethodFromRaw("PUT"), HTTPMethod::put);
    // The lookup is case-sensitive, and an unknown spelling gives nullopt instead of throwing.
    EXPECT_EQ(httpMethodFromRaw("put"), std::nullopt);
}
