// The upload client against a real HTTPS server on the loopback address.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/quenlo/QuenloAPIClient.h"
#include "core/quenlo/QuenloConfiguration.h"
#include "platform/foundation/Uuid.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kToken = "q7Hk2-Lm_9xVb3TnR4eWcY8uIo1PaSdFgJh6Kz0XcVb";

QuenloAPIClient clientFor(const LoopbackHttpsServer& server, const std::string& token = kToken)
{
    return QuenloAPIClient(server.url("localhost"), token, QuenloTLSOptions{server.caFile()});
}

TEST(QuenloAPIClientTest, PresetTravelsAsOneEscapedJsonString)
{
    LoopbackHttpsServer server(json{{"/api/preset", {{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}}}});
    const std::string preset = "{\"name\":\"Work \\\"A\\\"\",\n\t\"path\":\"C:\\\\x\",\"emoji\":\"\xF0\x9F\x9A\x80\"}";

    auto response = clientFor(server).uploadPreset(preset);

    EXPECT_TRUE(response.success);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto request = RawRequest::parse(requests[0]);
    EXPECT_EQ(request.requestLine, "POST /api/preset HTTP/1.1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body,
              "{\"tarnwick_auth_token\":\"" + kToken
                  + "\",\"preset_data\":\"{\\\"name\\\":\\\"Work \\\\\\\"A\\\\\\\"\\\",\\n\\t\\\"path\\\":\\\"C:\\\\\\\\x\\\","
                    "\\\"emoji\\\":\\\"\xF0\x9F\x9A\x80\\\"}\"}");
    EXPECT_EQ(json::parse(request.body).at("preset_data"), preset);
}

TEST(QuenloAPIClientTest, PresetThatIsNotUtf8IsAnEncodingError)
{
    LoopbackHttpsServer server(json::object());
    try {
        clientFor(server).uploadPreset("caf\xe9");
        FAIL() << "no error";
    } catch (const QuenloAPIError& e) {
        EXPECT_EQ(e.code(), QuenloAPIError::Code::encodingError);
        EXPECT_STREQ(e.what(), "Failed to encode request data");
    }
    EXPECT_EQ(server.connections(), 0);
}

struct StatusCase {
    const char* name;
    int status;
    std::string body;
    std::string outcome; // "ok <re-encoded response>" or the error text
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class QuenloAPIClientStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(QuenloAPIClientStatusTest, PresetUploadOutcome)
{
    const StatusCase& c = GetParam();
    LoopbackHttpsServer server(json{{"/api/preset", {{"status", c.status}, {"body", c.body}}}});
    std::string outcome;
    try {
        outcome = "ok " + clientFor(server).uploadPreset("{}").toJson().dump();
    } catch (const QuenloAPIError& e) {
        outcome = e.what();
    }
    EXPECT_EQ(outcome, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuenloAPIClientStatusTest,
    ::testing::Values(
        StatusCase{"Accepted", 200,
                   R"({"success":true,"message":"Saved","temp_login_url":"https://quenlo.com/d/1","user_id":7,)"
                   R"("preset_id":12,"is_new_user":false,"next_steps":"Sign in","timestamp":"2025-01-01","extra":1})",
                   R"(ok {"success":true,"message":"Saved","timestamp":"2025-01-01","temp_login_url":"https://quenlo.com/d/1",)"
                   R"("user_id":7,"preset_id":12,"is_new_user":false,"next_steps":"Sign in"})"},
        StatusCase{"RefusedButReturned", 200, R"({"success":false,"message":"Quota reached","error_code":"quota"})",
                   R"(ok {"success":false,"message":"Quota reached","error_code":"quota"})"},
        StatusCase{"MissingMessage", 200, R"({"success":true})", "Invalid response from server"},
        StatusCase{"WrongType", 200, R"({"success":true,"message":"x","user_id":"7"})", "Invalid response from server"},
        StatusCase{"NotJson", 200, "<html>", "Invalid response from server"},
        StatusCase{"Created", 201, R"({"success":true,"message":"x"})", "Unknown error occurred (code: 201)"},
        StatusCase{"Unauthorized", 401, "{}", "App authentication failed. Please update the app."},
        StatusCase{"Forbidden", 403, "{}", "Unknown error occurred (code: 403)"},
        StatusCase{"ServerError", 500, "{}", "Server error. Please try again later."},
        StatusCase{"Unavailable", 503, "{}", "Unknown error occurred (code: 503)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuenloAPIClientTest, IconArchiveIsOneMultipartFileField)
{
    LoopbackHttpsServer server(
        json{{"/api/presets/icons", {{"status", 200}, {"body", R"({"success":true,"message":"ok","icons_uploaded":3})"}}}});
    TempDir temp;
    const std::string zip("PK\x03\x04\r\n--Boundary-\0\xff binary", 26);
    writeFile(temp / "Work icons.zip", zip);
    const auto url = platform::Url::fileURL(temp / "Work icons.zip", false);

    auto client = clientFor(server);
    auto response = client.uploadPresetIcons(url);
    client.uploadPresetIcons(url);

    EXPECT_EQ(response.iconsUploaded, 3);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    auto first = RawRequest::parse(requests[0]);
    auto second = RawRequest::parse(requests[1]);
    EXPECT_EQ(first.requestLine, "POST /api/presets/icons HTTP/1.1");
    const std::string prefix = "multipart/form-data; boundary=Boundary-";
    const std::string contentType = first.header("Content-Type");
    ASSERT_TRUE(contentType.starts_with(prefix)) << contentType;
    const std::string boundary = contentType.substr(prefix.size() - 9);
    EXPECT_TRUE(platform::Uuid::parse(boundary.substr(9)).has_value());
    EXPECT_EQ(boundary.substr(9), platform::Uuid::parse(boundary.substr(9))->string()) << "upper-case UUID";
    EXPECT_NE(second.header("Content-Type"), contentType) << "each upload has its own boundary";
    EXPECT_EQ(first.body, "--" + boundary + "\r\n"
                              "Content-Disposition: form-data; name=\"tarnwick_auth_token\"\r\n\r\n"
                              + kToken + "\r\n"
                              "--" + boundary + "\r\n"
                              "Content-Disposition: form-data; name=\"icons_zip\"; filename=\"icons.zip\"\r\n"
                              "Content-Type: application/zip\r\n\r\n"
                              + zip + "\r\n"
                              "--" + boundary + "--\r\n");
}

// What must fail before any byte goes to the network.
TEST(QuenloAPIClientTest, RefusalsWithoutTraffic)
{
    LoopbackHttpsServer server(json{{"/api/preset", {{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}}}});
    auto expectError = [](auto call, QuenloAPIError::Code code) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const QuenloAPIError& e) {
            EXPECT_EQ(e.code(), code) << e.what();
        }
    };
    const auto tls = QuenloTLSOptions{server.caFile()};
    const std::string plainBase = "http://localhost:" + std::to_string(server.port());

    expectError([&] { QuenloAPIClient(plainBase, kToken, tls).uploadPreset("{}"); }, QuenloAPIError::Code::badURL);
    expectError([&] { QuenloAPIClient(server.url("localhost") + " x", kToken, tls).uploadPreset("{}"); },
                QuenloAPIError::Code::badURL);
    expectError([&] { QuenloAPIClient(server.url("localhost"), "", tls).uploadPreset("{}"); },
                QuenloAPIError::Code::missingToken);
    TempDir temp;
    EXPECT_THROW(clientFor(server).uploadPresetIcons(platform::Url::fileURL(temp / "missing.zip", false)),
                 fs::filesystem_error);
    // A folder is a read failure, not an empty archive.
    fs::create_directory(temp / "icons.zip");
    try {
        clientFor(server).uploadPresetIcons(platform::Url::fileURL(temp / "icons.zip", true));
        ADD_FAILURE() << "a folder was sent";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::is_a_directory)) << e.what();
    }

    EXPECT_EQ(server.connections(), 0);
}

// Answers are small records: one past 10 MiB is refused as it arrives, not held whole.
TEST(QuenloAPIClientTest, AnAnswerPastTenMebibytesIsRefused)
{
    LoopbackHttpsServer server(json{{"/api/preset",
                                     {{"status", 200}, {"body", R"({"success":true,"message":"ok"})"},
                                      {"padding", 11 * 1024 * 1024}}}});
    try {
        clientFor(server).uploadPreset("{}");
        ADD_FAILURE() << "accepted";
    } catch (const QuenloTransportError& e) {
        EXPECT_STREQ(e.what(), "The server's answer is larger than 10 MiB and was not accepted");
    }
}

TEST(QuenloAPIClientTest, MissingTokenErrorNamesTheSetting)
{
    EXPECT_STREQ(QuenloAPIError(QuenloAPIError::Code::missingToken).what(),
                 ("No Quenlo service token is configured. Set TARNWICK_QUENLO_TOKEN or write it to "
                  + quenlo::tokenFile().string() + ".")
                     .c_str());
}

TEST(QuenloAPIClientTest, TransportFailuresAreNotHttpErrors)
{
    LoopbackHttpsServer server(json{{"/api/preset", {{"status", 200}, {"body", R"({"success":true,)"}, {"cut", true}}}});

    EXPECT_THROW(clientFor(server).uploadPreset("{}"), QuenloTransportError) << "connection cut mid-body";
    // Without the test authority the server's certificate is not trusted and no request is sent.
    EXPECT_THROW(QuenloAPIClient(server.url("localhost"), kToken).uploadPreset("{}"), QuenloTransportError);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(QuenloConfigurationTest, TokenComesFromTheEnvironmentOrTheFile)
{
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv tokenEnv("TARNWICK_QUENLO_TOKEN", std::nullopt);

    EXPECT_EQ(quenlo::serviceToken(), std::nullopt);
    writeFile(quenlo::tokenFile(), "from-file\n");
    EXPECT_EQ(quenlo::serviceToken(), "from-file");
    ScopedEnv set("TARNWICK_QUENLO_TOKEN", "from-environment");
    EXPECT_EQ(quenlo::serviceToken(), "from-environment");
}

} // namespace
} // namespace tarnwick::testing
