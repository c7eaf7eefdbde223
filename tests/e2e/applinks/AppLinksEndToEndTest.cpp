// Links from outside reaching the running application, as a user (or a hostile program of the
// same user) sends them: hostile link texts shown as plain text in one alert, a flood of bad links
// that never stacks alerts, what a second start refuses and says, the hand-over without a runtime
// folder, and a second start that loads nothing of the application.
#include "platform/appinstance/AppInstance.h"
#include "platform/foundation/PercentEncoding.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <future>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

std::filesystem::path appExecutable() { return buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }

// A name as a switch link carries it: its value is decoded twice.
std::string twiceEncoded(const std::string& name)
{
    const auto allowed = platform::AllowedCharacters::unreserved();
    return platform::percentEncode(platform::percentEncode(name, allowed), allowed);
}

class AppLinksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        writeFile(mac.dir() / "presets.json", R"([{"name": "Work", "apps": ["Safari"]}])");
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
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

    std::string accessibilityMissing()
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            return "no session bus (run through scripts/with-services)";
        if (!std::filesystem::exists("/usr/bin/python3") || !mac.run("/usr/bin/python3", {"-c", "import pyatspi"}).succeeded())
            return "python3-pyatspi is not installed";
        return {};
    }

    // The application, once it answers on its socket.
    void startApp(std::map<std::string, std::string> env = {})
    {
        env.insert({{"DISPLAY", display.name()},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                    {"QT_ACCESSIBILITY", "1"}});
        app = std::make_unique<Background>(std::vector<std::string>{appExecutable().string(), "--background-launch"},
                                           env);
        ASSERT_TRUE(waitUntil([&] { return answers(); }, 60s)) << "the application did not start";
    }
    // The socket answers a request that changes nothing (the Dock's menu).
    bool answers() const
    {
        platform::InstanceRequest menu;
        menu.action = platform::InstanceRequest::Action::dockMenu;
        return platform::queryRunningInstance(platform::appInstanceSocketPath(), menu, 3s).has_value();
    }
    bool alive() const { return app && ::kill(app->pid(), 0) == 0; }

    // A second start with these arguments (and environment), as a user's click on a link runs it.
    platform::ProcessResult secondStart(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        std::vector<std::string> all = env;
        all.push_back(appExecutable().string());
        all.insert(all.end(), args.begin(), args.end());
        return mac.run("env", all);
    }

    std::vector<std::string> visibleWindowIds(const std::string& name) const
    {
        auto r = mac.run("env", {"DISPLAY=" + display.name(), "xdotool", "search", "--onlyvisible", "--name", name});
        std::istringstream in(r.out);
        std::vector<std::string> ids;
        for (std::string id; in >> id;)
            ids.push_back(id);
        return ids;
    }
    std::size_t visibleWindows(const std::string& name) const { return visibleWindowIds(name).size(); }
    std::size_t alertsOnScreen() const { return visibleWindows("^Deep Link Error$"); }

    platform::ProcessResult drive(const std::string& step)
    {
        return mac.run("env", {"DISPLAY=" + display.name(), "TARNWICK_PID=" + std::to_string(app->pid()),
                               "/usr/bin/python3", (sourceDir() / TARNWICK_ALERTS_DRIVER).string(), step},
                       std::nullopt, EmulatedMac::kDriverTimeLimit);
    }
    // The texts of the labels of the one alert on screen.
    std::vector<std::string> alertTexts()
    {
        auto read = drive("texts");
        EXPECT_TRUE(read.succeeded()) << read.out << read.err;
        auto json = nlohmann::json::parse(read.out, nullptr, false);
        if (!json.is_array() || json.size() != 1) {
            ADD_FAILURE() << "not one alert: " << read.out;
            return {};
        }
        return json[0].get<std::vector<std::string>>();
    }
    // Presses OK and waits until that alert has gone (the next gathered one may follow at once).
    void dismissAlert()
    {
        const auto before = visibleWindowIds("^Deep Link Error$");
        auto pressed = drive("ok");
        ASSERT_TRUE(pressed.succeeded()) << pressed.out << pressed.err;
        ASSERT_TRUE(waitUntil([&] {
            auto now = visibleWindowIds("^Deep Link Error$");
            return std::none_of(before.begin(), before.end(),
                                [&](const std::string& id) { return std::find(now.begin(), now.end(), id) != now.end(); });
        })) << "the alert stayed";
    }

    EmulatedMac mac;
    PrivateDisplay display;
    // A session bus, keyring and accessibility bus of this test's own: the driver sees only this
    // test's application, and tests run side by side.
    PrivateDesktopSession session{display.name()};
    std::unique_ptr<Background> app;
};

// The hostile-link table: what a crafted link puts into the alert is shown as it is (no markup,
// no picture, no link to follow; "&" and a tab as written), and many bad links make one alert.
TEST_F(AppLinksTest, HostileLinksAreShownAsPlainTextInOneAlert)
{
    if (auto missing = accessibilityMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    startApp();
    const std::string html = "<h1 style=\"font-size:90px\">BIG</h1><img src=\"file:///etc/hosts\">"
                             "<a href=\"https://example.invalid/\">click</a>";
    std::vector<std::string> many;
    std::string manyText;
    for (int i = 1; i <= 25; ++i) {
        many.push_back("tarnwick://switch?name=" + twiceEncoded("Gone " + std::to_string(i)));
        manyText += (i > 1 ? "\n" : "") + ("Preset 'Gone " + std::to_string(i) + "' not found");
    }
    struct Case {
        const char* what;
        std::vector<std::string> links;
        std::string shown;
    };
    const Case cases[] = {
        {"HTML", {"tarnwick://switch?name=" + twiceEncoded(html)}, "Preset '" + html + "' not found"},
        {"ampersand", {"tarnwick://switch?name=" + twiceEncoded("R&D")}, "Preset 'R&D' not found"},
        {"tab", {"tarnwick://switch?name=" + twiceEncoded("Left\tRight")}, "Preset 'Left\\tRight' not found"},
        {"right-to-left override", {"tarnwick://switch?name=%E2%80%AEgnp.exe%E2%80%AC-RTL"},
         "Preset '\\u202Egnp.exe\\u202C-RTL' not found"},
        {"25 links", many, manyText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handed = secondStart(c.links);
        EXPECT_EQ(handed.exitStatus, 0) << handed.err;
        auto texts = alertTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.shown), texts.end()) << ::testing::PrintToString(texts);
        EXPECT_EQ(alertsOnScreen(), 1u);
        dismissAlert();
    }
    EXPECT_TRUE(alive());
}

// The refusals an alert's text accounts for: the lines it shows and the "…and N more" it adds.
std::size_t refusalsIn(const std::vector<std::string>& texts)
{
    std::size_t refusals = 0;
    for (const auto& text : texts) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("Unknown action: "))
                ++refusals;
            else if (line.starts_with("\u2026and ") && line.ends_with(" more"))
                refusals += std::stoul(line.substr(std::string("\u2026and ").size()));
        }
    }
    return refusals;
}

// Four requests of 3,000 bad links each, straight on the socket: each is cut to its first 100
// links (the rest refused in the reply), the refusals gather into one alert at a time, and the
// application stays up and answers. Each alert is read once every link has been handled and its
// alert put up: one on screen at a time, until the alerts have told all 400 refusals.
TEST_F(AppLinksTest, AFloodOfBadLinksKeepsAtMostOneAlertOpen)
{
    if (auto missing = accessibilityMissing(); !missing.empty())
        GTEST_SKIP() << missing;
    startApp();
    const auto handledBefore = mac.loggedEntries("Processing Tarnwick deep link");
    std::vector<std::future<std::optional<std::string>>> replies;
    for (int request = 0; request < 4; ++request)
        replies.push_back(std::async(std::launch::async, [request] {
            platform::InstanceRequest flood;
            flood.action = platform::InstanceRequest::Action::open;
            for (int i = 0; i < 3000; ++i)
                flood.urls.push_back("tarnwick://" + std::to_string(request * 3000 + i));
            return platform::queryRunningInstance(platform::appInstanceSocketPath(), flood, 20s);
        }));
    for (auto& reply : replies) {
        auto line = reply.get();
        ASSERT_TRUE(line);
        EXPECT_EQ(nlohmann::json::parse(*line), nlohmann::json::parse(R"({"status":"ok","refused":2900})"));
    }

    // Every link handled, and the main queue past the alerts they asked for: the socket's answer
    // comes from the main queue too.
    ASSERT_TRUE(waitUntil([&] { return mac.loggedEntries("Processing Tarnwick deep link") >= handledBefore + 400; },
                          60s))
        << "not every link was handled";
    ASSERT_TRUE(answers());
    ASSERT_TRUE(waitUntil([&] { return alertsOnScreen() > 0; }, 30s)) << "no alert";
    // Each alert gathers what came while the one before was open.
    std::size_t told = 0, shown = 0;
    while (told < 400 && shown < 10) {
        ASSERT_TRUE(waitUntil([&] { return alertsOnScreen() > 0; }, 30s))
            << "the alerts told " << told << " of the 400 refusals";
        EXPECT_EQ(alertsOnScreen(), 1u) << "alerts open at once";
        told += refusalsIn(alertTexts());
        dismissAlert();
        ++shown;
    }
    EXPECT_EQ(told, 400u);
    EXPECT_LE(shown, 4u);
    EXPECT_TRUE(alive());
    EXPECT_TRUE(answers());
    EXPECT_EQ(alertsOnScreen(), 0u) << "an alert beyond the 400 refusals";
}

// What a second start cannot hand over it says itself, and only links are links: Qt's own
// options are not.
TEST_F(AppLinksTest, ASecondStartSaysWhatItRefusedAndTakesOnlyLinksForLinks)
{
    startApp();

    // The application logs each link it handles: once it has handled the first 100 of the 150
    // below, its count shows that the link too long was never handed over.
    const auto handledBefore = mac.loggedEntries("Processing Tarnwick deep link");
    auto tooLong = secondStart({"tarnwick://switch?name=" + std::string(70 * 1024, 'x')});
    EXPECT_EQ(tooLong.exitStatus, 1);
    EXPECT_NE(tooLong.err.find("Tarnwick could not open a link: it is too long"), std::string::npos) << tooLong.err;
    EXPECT_EQ(tooLong.err.find("could not reach the running instance"), std::string::npos) << tooLong.err;

    std::vector<std::string> links;
    for (int i = 0; i < 150; ++i)
        links.push_back("tarnwick://nope" + std::to_string(i));
    auto tooMany = secondStart(links);
    EXPECT_EQ(tooMany.exitStatus, 1);
    EXPECT_NE(tooMany.err.find("Tarnwick opens at most 100 links at a time; 50 more were refused."), std::string::npos)
        << tooMany.err;
    EXPECT_TRUE(waitUntil([&] { return mac.loggedEntries("Processing Tarnwick deep link") >= handledBefore + 100; }))
        << "the first 100 reached the application";
    // Their refusals are gathered into the one alert, shown after the last was handled.
    EXPECT_TRUE(waitUntil([&] { return alertsOnScreen() == 1; }));
    EXPECT_EQ(mac.loggedEntries("Processing Tarnwick deep link"), handledBefore + 100) << "nothing else was handed over";
    EXPECT_EQ(alertsOnScreen(), 1u);

    // "-style Fusion": no link, so the start is a reopen that shows the main window.
    auto options = secondStart({"-style", "Fusion"});
    EXPECT_EQ(options.exitStatus, 0) << options.err;
    EXPECT_EQ(options.out, "Tarnwick is already running; handed the request to it.\n");
    EXPECT_TRUE(waitUntil([&] { return visibleWindows("^Tarnwick$") == 1; })) << "the main window shows";
    EXPECT_EQ(alertsOnScreen(), 1u) << "no alert for Fusion";
    EXPECT_TRUE(alive());
}

// Without XDG_RUNTIME_DIR every process of the user still finds one socket, in the user's cache
// folder, whatever another user planted in the shared temporary folder: a second start hands
// over and ends, one application runs, and no folder of Tarnwick's is left behind.
TEST_F(AppLinksTest, WithoutARuntimeFolderASecondStartHandsOver)
{
    namespace fs = std::filesystem;
    const std::string perUser = "tarnwick-" + std::to_string(::geteuid());
    const fs::path cacheFolder = mac.home() / ".cache/tarnwick-runtime";
    TempDir elsewhere{"tarnwick-elsewhere"};
    struct Case {
        const char* what;
        std::function<void(const fs::path& tmp)> plant;
        bool needsRoot;
    };
    const Case cases[] = {
        {"nothing planted", [](const fs::path&) {}, false},
        {"another user's folder, open to all", [&](const fs::path& tmp) {
             fs::create_directory(tmp / perUser);
             ::chmod((tmp / perUser).c_str(), 0777);
             ASSERT_EQ(::chown((tmp / perUser).c_str(), 65534, 65534), 0);
         }, true},
        {"a link to a private folder", [&](const fs::path& tmp) {
             ::chmod(elsewhere.path().c_str(), 0700);
             fs::create_directory_symlink(elsewhere.path(), tmp / perUser);
         }, false},
        {"our own folder left open in the temporary folder", [&](const fs::path& tmp) {
             fs::create_directory(tmp / perUser);
             ::chmod((tmp / perUser).c_str(), 0777);
         }, false},
        {"our own cache folder left open", [&](const fs::path&) {
             fs::create_directories(cacheFolder);
             ::chmod(cacheFolder.c_str(), 0777);
         }, false},
    };
    ScopedEnv noRuntime{"XDG_RUNTIME_DIR", std::nullopt};
    ScopedEnv noCacheHome{"XDG_CACHE_HOME", std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        TempDir tmp{"tarnwick-tmp"};
        ScopedEnv tmpEnv{"TMPDIR", tmp.path().string()};
        c.plant(tmp.path());
        auto planted = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(tmp.path()))
                if (entry.path().filename().string().starts_with("tarnwick-"))
                    names.push_back(entry.path().filename().string());
            return names;
        };
        const auto before = planted();

        startApp();
        // Bounded: a second start that missed the first would run on as an application itself.
        auto second = mac.run("timeout", {"30", appExecutable().string()});
        EXPECT_EQ(second.exitStatus, 0) << second.err;
        EXPECT_EQ(second.out, "Tarnwick is already running; handed the request to it.\n");
        EXPECT_TRUE(waitUntil([&] { return visibleWindows("^Tarnwick$") == 1; })) << "the first shows its window";
        EXPECT_TRUE(alive());
        app->stop();
        app.reset();

        struct stat status {};
        EXPECT_EQ(::lstat(cacheFolder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(planted(), before) << "no folder of ours in the temporary folder";
    }
}

// A second start hands over before it loads Qt or any layer of the framework.
TEST_F(AppLinksTest, ASecondStartLoadsNothingOfTheApplication)
{
    startApp();
    auto second = secondStart({"tarnwick://open"}, {"LD_DEBUG=files"});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_NE(second.err.find("libstdc++"), std::string::npos) << "the loader reported what it loaded";
    for (const char* library : {"libQt6", "libTarnwick", "libcurl", "libdbus", "libsdbus"})
        EXPECT_EQ(second.err.find(library), std::string::npos) << library;
}

} // namespace
