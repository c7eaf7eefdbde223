// The preset upload against a loopback HTTPS recorder: what is sent, and how answers end.
#include <gtest/gtest.h>

#include "app/exchange/QuenloLinks.h"
#include "app/exchange/TarnwickAPIClient.h"
#include "app/presets/JsonText.h"
#include "tests/app/exchange/ExchangeTestSupport.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"

namespace tarnwick::testing {
namespace {

struct UploadRun {
    TarnwickAPIClient::Outcome outcome;
    std::vector<std::string> requests;
};

UploadRun upload(const nlohmann::json& answer, MacWithStore& mac)
{
    LoopbackHttpsServer server(nlohmann::json{{"/api/preset", answer}});
    ScopedEnv ca(kQuenloCAFileVariable, server.caFile().string());
    ScopedEnv base(TarnwickAPIClient::kBaseURLVariable, server.url("localhost"));
    ScopedEnv token("TARNWICK_QUENLO_TOKEN", "tok-123");
    std::string chat = fileURL(mac.mac().home() / "Applications" / "Quenlo Chat.app");
    auto preset = mac.context().insertNewObject<DockPreset>();
    preset->setId(platform::Uuid::generate());
    preset->setName("Shared");
    preset->setCreatedAt(*parseISO8601("2024-05-01T09:30:00Z"));
    platform::json::Value apps = platform::json::Value::array({chat});
    preset->setApps(*encodeJsonText(apps));
    preset->setAppNotes(*encodeJsonText(platform::json::Value{{chat, "note"}}));
    TarnwickAPIClient client;
    std::optional<TarnwickAPIClient::Outcome> outcome;
    client.uploadPreset(*preset, std::map<std::string, SafariWebAppMetadata>{}, [&](const auto& o) { outcome = o; });
    EXPECT_TRUE(client.isUploading());
    EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(client.isUploading());
    mac.context().rollback();
    return {outcome.value_or(TarnwickAPIClient::Outcome{}), server.requests()};
}

TEST(UploadTest, SendsTheAnonymisedRecordWithTheToken)
{
    MacWithStore mac;
    auto run = upload({{"status", 200}, {"body", R"({"success":true,"message":"ok","temp_login_url":"https://quenlo.com/d"})"}}, mac);
    ASSERT_TRUE(run.outcome.response) << run.outcome.error.value_or("");
    EXPECT_EQ(run.outcome.response->tempLoginUrl, "https://quenlo.com/d");
    ASSERT_EQ(run.requests.size(), 1u);
    auto request = RawRequest::parse(run.requests[0]);
    EXPECT_EQ(request.requestLine, "POST /api/preset HTTP/1.1");
    auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body["tarnwick_auth_token"], "tok-123");
    auto record = nlohmann::json::parse(body["preset_data"].get<std::string>());
    EXPECT_TRUE(record.is_object());
    EXPECT_FALSE(record.contains("idString"));
    EXPECT_EQ(record["apps"], R"(["file:\/\/\/Users\/USERNAME\/Applications\/Quenlo%20Chat.app\/"])");
    EXPECT_EQ(nlohmann::json::parse(record["appNotes"].get<std::string>()).begin().key(),
              "file:///Users/USERNAME/Applications/Quenlo%20Chat.app/");
    EXPECT_EQ(record["appMetadata"], nlohmann::json::object());
}

TEST(UploadTest, FailuresEndTheUpload)
{
    MacWithStore mac;
    const std::pair<nlohmann::json, std::string> cases[] = {
        {{{"status", 200}, {"body", R"({"success":false,"message":"Preset limit reached"})"}}, "Preset limit reached"},
        {{{"status", 200}, {"body", R"({"success":false,"message":"","error_code":"LIMIT"})"}}, "LIMIT"},
        {{{"status", 401}, {"body", "{}"}}, "App authentication failed. Please update the app."},
        {{{"status", 500}, {"body", "{}"}}, "Server error. Please try again later."},
        {{{"status", 418}, {"body", "{}"}}, "Unknown error occurred (code: 418)"},
        {{{"status", 200}, {"body", "not json"}}, "Invalid response from server"},
    };
    for (const auto& [answer, error] : cases) {
        auto run = upload(answer, mac);
        EXPECT_FALSE(run.outcome.response);
        EXPECT_EQ(run.outcome.error, error);
        EXPECT_EQ(run.requests.size(), 1u) << "no second request";
    }
}

} // namespace
} // namespace tarnwick::testing
