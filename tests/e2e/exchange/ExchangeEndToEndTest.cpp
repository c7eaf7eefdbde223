// Sharing and importing in the real application, as a person does it: the preset editor's Share
// button saves a preset to a file through the share sheet and the save panel; the file comes
// back through a preset link, where Escape imports nothing and Return goes through the wizard
// and imports it once; and the same button uploads the preset to a loopback HTTPS service with
// the token kept in the keyring, followed by the archive of its icons. The application runs in
// an emulated Mac with its own Xvfb and is driven over AT-SPI and the keyboard.
#include <unistd.h>

#include "platform/foundation/PercentEncoding.h"
#include "platform/paths/Paths.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kToken = "e2e-token-from-the-keyring";

class ExchangeEndToEndTest : public ::testing::Test {
protected:
    ExchangeEndToEndTest()
        : server(nlohmann::json{
              {"/presets/work.json", {{"file", (mac.home() / "Documents" / "Work.json").string()}}},
              {"/api/preset",
               {{"status", 200},
                {"body", R"({"success":true,"message":"ok","is_new_user":false,"temp_login_url":"https://localhost/d"})"}}},
              {"/api/presets/icons", {{"status", 200}, {"body", R"({"success":true,"message":"ok"})"}}}})
    {
    }

    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        if (!std::filesystem::exists("/usr/bin/python3")
            || !mac.run("/usr/bin/python3", {"-c", "import pyatspi"}).succeeded())
            GTEST_SKIP() << "python3-pyatspi is not installed";
        std::filesystem::create_directories(mac.home() / "Documents");
        std::filesystem::create_directories(mac.home() / "Projects");
        std::ofstream(mac.home() / "notes.txt") << "notes";
        std::ofstream(mac.dir() / "presets.json") << R"([{"name": "Work", "apps": ["Safari", "spacer", "Slack"],
            "folders": ["~/Projects"], "files": ["~/notes.txt"],
            "links": [{"url": "https://example.com/board", "label": "Board"}]}])";
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        // What the seeding tool does not write: a note, and the Last Context.
        const std::string safari = mac.appURL("Safari");
        auto noted = sql("UPDATE ZDOCKPRESET SET ZAPPNOTES = '{\"" + safari + "\":\"Start here\"}', "
                         "ZLASTCONTEXTSTATUS = 'Halfway through the review', ZLASTCONTEXTNEXTSTEPS = 'Send it'");
        ASSERT_EQ(noted, "");
    }
    void TearDown() override
    {
        if (!HasFailure() || display.name().empty())
            return;
        auto folder = buildDir() / "test-screenshots";
        std::filesystem::create_directories(folder);
        auto file = folder / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
        mac.run("env", {"DISPLAY=" + display.name(), (libexecDir() / "screencapture").string(), file.string()});
        std::cerr << "Screen at failure: " << file.string() << "\n";
    }

    std::filesystem::path appExecutable() const { return buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }
    std::map<std::string, std::string> appEnvironment() const
    {
        return {{"DISPLAY", display.name()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                {"QT_ACCESSIBILITY", "1"},
                {"TARNWICK_QUENLO_CA_FILE", server.caFile().string()},
                {"TARNWICK_QUENLO_BASE_URL", server.url("localhost")}};
    }
    void startApp() { app = std::make_unique<Background>(std::vector<std::string>{appExecutable().string()}, appEnvironment()); }

    // `driver` with `steps`; `settings` (NAME=VALUE) go into its environment.
    platform::ProcessResult drive(std::vector<std::string> steps, const std::string& driver = TARNWICK_ATSPI_DRIVER,
                                  std::vector<std::string> settings = {})
    {
        std::vector<std::string> args{"DISPLAY=" + display.name(), "TARNWICK_PID=" + std::to_string(app->pid())};
        args.insert(args.end(), settings.begin(), settings.end());
        args.push_back("/usr/bin/python3");
        args.push_back((sourceDir() / driver).string());
        args.insert(args.end(), steps.begin(), steps.end());
        return mac.run("env", args, std::nullopt, EmulatedMac::kDriverTimeLimit);
    }
    // Hands a preset link to the running application, as the system does with a second launch.
    void openImportLink()
    {
        const std::string link = server.url("localhost", "/presets/work.json");
        Background second({appExecutable().string(), "tarnwick://import?url=" + platform::percentEncode(link, platform::AllowedCharacters::unreserved())},
                          appEnvironment());
        ASSERT_TRUE(second.waitExit(30s)) << "the second launch hands its link over and ends";
    }
    std::string sql(const std::string& statement) const
    {
        auto r = mac.run("sqlite3", {platform::paths::storeFile().string(), statement});
        return r.out + r.err;
    }
    static std::vector<std::string> lines(const std::string& text)
    {
        std::istringstream in(text);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }
    int presetCount() const { return std::stoi(sql("SELECT COUNT(*) FROM ZDOCKPRESET")); }

    EmulatedMac mac;
    PrivateDisplay display;
    // A session bus, keyring and accessibility bus of this test's own: the driver sees only this
    // test's application, and tests run side by side.
    PrivateDesktopSession session{display.name()};
    LoopbackHttpsServer server;
    ScopedEnv noTokenVariable{"TARNWICK_QUENLO_TOKEN", std::nullopt};
    std::unique_ptr<Background> app;
};

TEST_F(ExchangeEndToEndTest, SharedFileComesBackThroughALinkWithTheKeyboard)
{
    startApp();
    auto exported = drive({"select:Work", "press:Share", "wait:Share Preset", "press:Export as JSON", "press:Save",
                           "wait:Export Successful!", "press:Done", "gone:Share Preset"});
    ASSERT_TRUE(exported.succeeded()) << exported.err << exported.out;
    const auto file = mac.home() / "Documents" / "Work.json";
    ASSERT_TRUE(std::filesystem::exists(file)) << "the save panel starts in ~/Documents";
    const auto records = nlohmann::json::parse(readFile(file));
    ASSERT_TRUE(records.is_array() && records.size() == 1u) << records.dump();
    EXPECT_FALSE(records[0].contains("idString"));
    EXPECT_EQ(records[0]["name"], "Work");

    // Escape in the link's preview closes the window and stores nothing.
    openImportLink();
    auto escaped = drive({"wait:Import Preset", "wait:1 of 1 selected", "key:Import Preset:Escape", "gone:Import Preset"});
    ASSERT_TRUE(escaped.succeeded()) << escaped.err << escaped.out;
    EXPECT_EQ(presetCount(), 1);

    // Return goes forward: preview, summary, import; afterwards "Import" cannot store it twice,
    // and Return is the success panel's "OK".
    openImportLink();
    auto imported = drive({"wait:1 of 1 selected", "key:Import Preset:Return", "wait:Ready to Import",
                           "key:Import Preset:Return", "wait:Import Successful", "disabled:Import",
                           "key:Import Preset:Return", "gone:Import Preset"});
    ASSERT_TRUE(imported.succeeded()) << imported.err << imported.out;
    ASSERT_EQ(presetCount(), 2);

    // The copy equals the original in everything the file carries: the lists as JSON values
    // (either may escape "/"), the other columns as stored.
    const auto presets = lines(sql("SELECT ZNAME, ZLASTCONTEXTSTATUS, ZLASTCONTEXTNEXTSTEPS FROM ZDOCKPRESET ORDER BY Z_PK"));
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0], presets[1]);
    EXPECT_EQ(presets[0], "Work|Halfway through the review|Send it");
    for (const char* column : {"ZAPPS", "ZAPPNOTES"}) {
        const auto values = lines(sql(std::string("SELECT ") + column + " FROM ZDOCKPRESET ORDER BY Z_PK"));
        ASSERT_EQ(values.size(), 2u) << column;
        EXPECT_EQ(nlohmann::json::parse(values[0]), nlohmann::json::parse(values[1])) << column;
    }
    const auto notes = nlohmann::json::parse(lines(sql("SELECT ZAPPNOTES FROM ZDOCKPRESET ORDER BY Z_PK"))[1]);
    EXPECT_EQ(notes.value(mac.appURL("Safari"), ""), "Start here") << notes.dump();
    // Items: kind, place, label and order; a folder's display settings too (a file or a link has
    // none to keep).
    const auto items = lines(sql("SELECT ZITEMTYPE, ZPATH, ZURL, ZLABEL, ZORDER, "
                                 "CASE ZITEMTYPE WHEN 'folder' THEN ZDISPLAYAS || ZSHOWAS || ZSORTORDER END "
                                 "FROM ZDOCKFOLDERSTACK ORDER BY ZPRESET, ZORDER"));
    ASSERT_EQ(items.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(items[i], items[i + 3]);
    EXPECT_EQ(items[2], "url||https://example.com/board|Board|2|");
}

// Backup & Restore's export wizard shows its answer for a second and then closes, taking the answer
// along: a driver whose looks at the tree are seconds apart, as a loaded machine's are, still
// learns that the export succeeded.
TEST_F(ExchangeEndToEndTest, TheExportWizardsPassingAnswerIsHeardBetweenSlowLooks)
{
    startApp();
    auto opened = drive({"press:Settings", "click:Backup & Restore", "press:Export Backup"}, TARNWICK_SETTINGS_DRIVER);
    ASSERT_TRUE(opened.succeeded()) << opened.err << opened.out;
    auto exported = drive({"press:Select All", "press:Export", "wait:Save", "press:Save", "answer:Yes|Export Successful"},
                          TARNWICK_ATSPI_DRIVER, {"ATSPI_TREE_LOOK_EVERY=3"});
    EXPECT_TRUE(exported.succeeded()) << exported.err << exported.out;
    const auto file = mac.home() / "Documents" / "DockPresets.json";
    ASSERT_TRUE(std::filesystem::exists(file)) << "the save panel starts in ~/Documents";
    const auto records = nlohmann::json::parse(readFile(file));
    ASSERT_TRUE(records.is_array() && records.size() == 1u) << records.dump();
    EXPECT_EQ(records[0]["name"], "Work");
}

TEST_F(ExchangeEndToEndTest, UploadsWithTheKeyringTokenAndThenTheIconArchive)
{
    auto stored = mac.run("secret-tool", {"store", "--label=Quenlo token", "service", "com.ovrin.Tarnwick.quenlo",
                                          "account", "token"},
                          std::string(kToken));
    if (!stored.succeeded())
        GTEST_SKIP() << "no keyring on this session: " << stored.err;
    struct ForgetToken {
        const EmulatedMac& mac;
        ~ForgetToken() { mac.run("secret-tool", {"clear", "service", "com.ovrin.Tarnwick.quenlo", "account", "token"}); }
    } forget{mac};
    startApp();
    // The toast lives two seconds, less than one look through the window may take under load: its
    // text is looked for whether it still shows or not.
    auto uploaded = drive({"select:Work", "press:Share", "press:Upload to Quenlo", "wait:Upload Successful!",
                           "press:Done", "seen:Preset uploaded to Quenlo!"});
    ASSERT_TRUE(uploaded.succeeded()) << uploaded.err << uploaded.out;

    ASSERT_TRUE(waitUntil([&] { return server.requests().size() >= 2; }, 30s)) << "the icon archive follows";
    const auto requests = server.requests();
    const auto preset = RawRequest::parse(requests[0]);
    EXPECT_EQ(preset.requestLine, "POST /api/preset HTTP/1.1");
    const auto body = nlohmann::json::parse(preset.body);
    EXPECT_EQ(body["tarnwick_auth_token"], kToken);
    const auto record = nlohmann::json::parse(body["preset_data"].get<std::string>());
    EXPECT_EQ(record["name"], "Work");
    EXPECT_FALSE(record.contains("idString"));

    const auto icons = RawRequest::parse(requests[1]);
    EXPECT_EQ(icons.requestLine, "POST /api/presets/icons HTTP/1.1");
    // The archive is the file part of the form: from after its part headers to the boundary.
    const auto type = icons.header("Content-Type");
    const auto boundary = "--" + type.substr(type.find("boundary=") + 9);
    const auto part = icons.body.find("filename=\"icons.zip\"");
    ASSERT_NE(part, std::string::npos);
    const auto start = icons.body.find("\r\n\r\n", part) + 4;
    const auto end = icons.body.find("\r\n" + boundary, start);
    ASSERT_NE(end, std::string::npos);
    const auto archive = mac.dir() / "icons.zip";
    std::ofstream(archive, std::ios::binary) << icons.body.substr(start, end - start);
    auto listed = mac.run("unzip", {"-Z1", archive.string()});
    ASSERT_TRUE(listed.succeeded()) << listed.err;
    EXPECT_EQ(listed.out, "Safari.png\nSlack.png\n");
}

} // namespace
