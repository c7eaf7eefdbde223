// The preset upload against a loopback HTTPS recorder: what is sent, and how answers end.
#include <gtest/gtest.h>

#include <QImage>

#include "app/exchange/QuenloLinks.h"
#include "app/exchange/QuenloToken.h"
#include "platform/keychain/Keychain.h"
#include "app/exchange/TarnwickAPIClient.h"
#include "app/presets/JsonText.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Base64.h"
#include "tests/app/exchange/ExchangeTestSupport.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"

namespace tarnwick::testing {
namespace {

// This test's own runtime folder: the private temporary folder lies inside it, and archives other
// tests leave meanwhile must not count as this one's.
const TempDir runtimeFolder("tw-upload-runtime");
// The folder is declared first because this initialiser reads its path. Objects in one source file
// are built top to bottom and destroyed in reverse, so the variable's guard goes before the folder
// does.
const ScopedEnv runtimeFolderVariable("XDG_RUNTIME_DIR", runtimeFolder.path().string());

// Archives and icon folders left in the private temporary folder.
std::vector<std::string> leftovers()
{
    // Matching is by file name prefix, so anything else in the private folder is ignored. An empty
    // result means no archive and no icon folder is left behind.
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(platform::paths::privateTempDir())) {
        auto name = e.path().filename().string();
        if (name.starts_with("preset_icons_") || name.starts_with("TarnwickIcons_"))
            found.push_back(name);
    }
    return found;
}

// The outcome is what the completion callback received. The requests are raw text in recorded
// order, so index 0 is the preset and index 1, if present, its icons.
struct UploadRun {
    TarnwickAPIClient::Outcome outcome;
    std::vector<std::string> requests;
};

// Uploads a preset to the service at <server>/<prefix> and collects the requests made there.
UploadRun uploadVia(LoopbackHttpsServer& server, const std::string& prefix, MacWithStore& mac,
                    std::vector<std::string> apps = {}, bool awaitIcons = false)
{
    // The slash after the prefix keeps "/c1" from also matching an address such as
    // "/c10/api/preset". An empty prefix gives "POST /", which matches all POST requests to the
    // server. The lambda asks the server again on each call, so it can serve as a polling
    // condition.
    auto requestsHere = [&] {
        std::vector<std::string> found;
        for (const auto& r : server.requests())
            if (RawRequest::parse(r).requestLine.starts_with("POST " + prefix + "/"))
                found.push_back(r);
        return found;
    };
    // These three guards are declared before the client and live until the function returns. The
    // icon step, which can run after the outcome arrives, therefore still sees the same
    // certificate file, address and token.
    ScopedEnv ca(kQuenloCAFileVariable, server.caFile().string());
    ScopedEnv base(TarnwickAPIClient::kBaseURLVariable, server.url("localhost", prefix));
    ScopedEnv token("TARNWICK_QUENLO_TOKEN", "tok-123");
    std::string chat = fileURL(mac.mac().home() / "Applications" / "Quenlo Chat.app");
    auto preset = mac.context().insertNewObject<DockPreset>();
    preset->setId(platform::Uuid::generate());
    preset->setName("Shared");
    preset->setCreatedAt(*parseISO8601("2024-05-01T09:30:00Z"));
    // The default list holds the one application under the test's home folder. A caller's list
    // replaces it, but the note below stays keyed by that default application.
    platform::json::Value list = platform::json::Value::array({chat});
    if (!apps.empty())
        list = platform::json::Value(apps);
    preset->setApps(*encodeJsonText(list));
    preset->setAppNotes(*encodeJsonText(platform::json::Value{{chat, "note"}}));
    TarnwickAPIClient client;
    // The callback writes to this local by reference, so the function must not return before the
    // answer has arrived. If the wait gives up, the return statement falls back to a default
    // Outcome instead of reading an empty optional.
    std::optional<TarnwickAPIClient::Outcome> outcome;
    client.uploadPreset(*preset, std::map<std::string, SafariWebAppMetadata>{}, [&](const auto& o) { outcome = o; });
    // The upload must still be running when the call returns, and must be over once the outcome
    // has been delivered.
    EXPECT_TRUE(client.isUploading());
    EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(client.isUploading());
    // The outcome is delivered without waiting for the icons. Callers that need them wait here for
    // two recorded requests and for the temporary files to be gone. A preset that sends no icons
    // must not ask for this, because the count would stay at one.
    if (awaitIcons)
        EXPECT_TRUE(pumpUntil([&] { return requestsHere().size() == 2 && leftovers().empty(); }));
    // Whatever the icon step does, it has done it.
    platform::ThreadPool::shared().waitIdle();
    // Discards the inserted preset, so a test that calls this repeatedly with the same store does
    // not pile up records.
    mac.context().rollback();
    return {outcome.value_or(TarnwickAPIClient::Outcome{}), requestsHere()};
}

UploadRun upload(const nlohmann::json& answer, MacWithStore& mac, std::vector<std::string> apps = {},
                 bool awaitIcons = false)
{
    // The icon route is present whatever the preset route answers. The server outlives the call
    // below, which waits for the thread pool before it returns.
    LoopbackHttpsServer server(nlohmann::json{
        {"/api/preset", answer},
        {"/api/presets/icons", {{"status", 200}, {"body", R"({"success":true,"message":"ok","icons_uploaded":2})"}}}});
    return uploadVia(server, "", mac, std::move(apps), awaitIcons);
}

TEST(UploadTest, SendsTheAnonymisedRecordWithTheToken)
{
    MacWithStore mac;
    auto run = upload({{"status", 200}, {"body", R"({"success":true,"message":"ok","temp_login_url":"https://quenlo.com/d"})"}}, mac);
    ASSERT_TRUE(run.outcome.response) << run.outcome.error.value_or("");
    EXPECT_EQ(run.outcome.response->tempLoginUrl, "https://quenlo.com/d");
    ASSERT_EQ(run.requests.size(), 2u) << "the preset, then its icons";
    auto request = RawRequest::parse(run.requests[0]);
    EXPECT_EQ(request.requestLine, "POST /api/preset HTTP/1.1");
    auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body["tarnwick_auth_token"], "tok-123");
    // The record travels as JSON text inside the JSON body, so it needs a second parse.
    auto record = nlohmann::json::parse(body["preset_data"].get<std::string>());
    EXPECT_TRUE(record.is_object());
    EXPECT_FALSE(record.contains("idString"));
    // The application list is again text inside the record and is compared unparsed, with its
    // escaped slashes. In the notes the key has been parsed, so the slashes are plain. Both must
    // show USERNAME in place of the real home folder's name.
    EXPECT_EQ(record["apps"], R"(["file:\/\/\/Users\/USERNAME\/Applications\/Quenlo%20Chat.app\/"])");
    EXPECT_EQ(nlohmann::json::parse(record["appNotes"].get<std::string>()).begin().key(),
              "file:///Users/USERNAME/Applications/Quenlo%20Chat.app/");
    // An empty metadata map is sent as an empty object, not left out.
    EXPECT_EQ(record["appMetadata"], nlohmann::json::object());
}

TEST(UploadTest, IconArchiveFollowsWithEveryApplicationsPNG)
{
    MacWithStore mac;
    // A tiny image whose size and colour can be recognised again after it has passed through the
    // archive.
    const std::string red = *platform::base64DecodeToString(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
    writeFile(mac.mac().appPath("Spotify") / "Contents/Resources/AppIcon.png", red);
    // The spacer stands between two applications, so the name list below also shows that it yields
    // no image and does not stop the one after it.
    auto run = upload({{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}}, mac,
                      {mac.mac().appURL("Safari"), "tarnwick-spacer-1", mac.mac().appURL("Spotify")}, true);
    ASSERT_TRUE(run.outcome.response);
    ASSERT_EQ(run.requests.size(), 2u);
    auto request = RawRequest::parse(run.requests[1]);
    EXPECT_EQ(request.requestLine, "POST /api/presets/icons HTTP/1.1");
    const std::string marker = "Content-Type: application/zip\r\n\r\n";
    auto start = request.body.find(marker);
    ASSERT_NE(start, std::string::npos);
    start += marker.size();
    // The line break before the boundary belongs to the multipart delimiter, not to the archive,
    // so the cut is made in front of it.
    auto end = request.body.find("\r\n--Boundary-", start);
    ASSERT_NE(end, std::string::npos);
    TempDir dir;
    writeFile(dir / "icons.zip", request.body.substr(start, end - start));
    platform::ProcessRequest list;
    list.program = "unzip";
    // This option prints bare names, one per line. The exact comparison therefore checks the
    // number of entries and their order as well.
    list.args = {"-Z1", (dir / "icons.zip").string()};
    EXPECT_EQ(platform::ProcessRunner().run(list).out, "Safari.png\nSpotify.png\n");
    platform::ProcessRequest extract;
    extract.program = "unzip";
    extract.args = {"-q", (dir / "icons.zip").string(), "-d", (dir / "out").string()};
    ASSERT_TRUE(platform::ProcessRunner().run(extract).succeeded());
    // Spotify's own icon (one red pixel), and Safari's generic one: both valid PNGs.
    QImage spotify(QString::fromStdString((dir / "out/Spotify.png").string()), "PNG");
    ASSERT_FALSE(spotify.isNull());
    EXPECT_EQ(spotify.size(), QSize(1, 1));
    EXPECT_EQ(spotify.pixelColor(0, 0).red(), 255);
    QImage safari(QString::fromStdString((dir / "out/Safari.png").string()), "PNG");
    EXPECT_FALSE(safari.isNull());
    EXPECT_TRUE(leftovers().empty());
}

TEST(UploadTest, SpacersOnlyMakeNoIconRequest)
{
    MacWithStore mac;
    // The icon wait stays off, since it expects two requests. The pool has still been waited for,
    // so a stray second request would be counted.
    auto run = upload({{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}}, mac, {"tarnwick-spacer-1"});
    ASSERT_TRUE(run.outcome.response);
    EXPECT_EQ(run.requests.size(), 1u);
    EXPECT_TRUE(leftovers().empty());
}

TEST(UploadTest, WithoutATokenNothingIsSent)
{
    MacWithStore mac;
    LoopbackHttpsServer server(nlohmann::json{{"/api/preset", {{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}}}});
    // The token can come from the environment or the keychain, so both are emptied before the
    // upload.
    platform::Keychain::shared().remove({kQuenloTokenService, std::string(kQuenloTokenAccount)});
    ScopedEnv ca(kQuenloCAFileVariable, server.caFile().string());
    ScopedEnv base(TarnwickAPIClient::kBaseURLVariable, server.url("localhost"));
    ScopedEnv token("TARNWICK_QUENLO_TOKEN", std::nullopt);
    auto preset = mac.context().insertNewObject<DockPreset>();
    preset->setName("Shared");
    preset->setApps(std::string("[]"));
    TarnwickAPIClient client;
    std::optional<TarnwickAPIClient::Outcome> outcome;
    client.uploadPreset(*preset, std::nullopt, [&](const auto& o) { outcome = o; });
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->error);
    // The message has to name both places where a token can be put.
    EXPECT_NE(outcome->error->find("TARNWICK_QUENLO_TOKEN"), std::string::npos) << *outcome->error;
    EXPECT_NE(outcome->error->find("com.ovrin.Tarnwick.quenlo"), std::string::npos) << *outcome->error;
    EXPECT_TRUE(server.requests().empty());
    mac.context().rollback();
}

TEST(UploadTest, FailuresEndTheUpload)
{
    MacWithStore mac;
    // Each pair is a server answer and the exact error expected for it. The first two are refusals
    // sent with status 200: the message is shown, and when it is empty the error code takes its
    // place.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"status", 200}, {"body", R"({"success":false,"message":"Preset limit reached"})"}}, "Preset limit reached"},
        {{{"status", 200}, {"body", R"({"success":false,"message":"","error_code":"LIMIT"})"}}, "LIMIT"},
        {{{"status", 401}, {"body", "{}"}}, "App authentication failed. Please update the app."},
        {{{"status", 500}, {"body", "{}"}}, "Server error. Please try again later."},
        {{{"status", 418}, {"body", "{}"}}, "Unknown error occurred (code: 418)"},
        {{{"status", 200}, {"body", "not json"}}, "Invalid response from server"},
    };
    // One server, a service address per case.
    nlohmann::json routes = nlohmann::json::object();
    // Case 0 is served at "/c0/api/preset". Passing "/c0" to uploadVia then both addresses that
    // route and limits the collected requests to that case, although the server records them all.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        routes["/c" + std::to_string(i) + "/api/preset"] = cases[i].first;
    LoopbackHttpsServer server(routes);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [answer, error] = cases[i];
        auto run = uploadVia(server, "/c" + std::to_string(i), mac);
        EXPECT_FALSE(run.outcome.response);
        EXPECT_EQ(run.outcome.error, error);
        EXPECT_EQ(run.requests.size(), 1u) << "no second request";
    }
}

} // namespace
} // namespace tarnwick::testing
