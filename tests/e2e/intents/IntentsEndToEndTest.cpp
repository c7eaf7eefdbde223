// What a user of Shortcuts sees: the intents listed, presets run with the truthful answer, the
// activities continued, the application started by the bus for an intent; and the login helper
// starting exactly one Tarnwick. Each test has a session bus of its own, started inside the
// emulated Mac so it reads the Mac's D-Bus service files.
#include "platform/process/ProcessRunner.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

fs::path appExecutable() { return buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }
fs::path helperExecutable()
{
    return buildDir() / "Tarnwick.app/Contents/Library/LoginItems/TarnwickHelper.app/Contents/MacOS/TarnwickHelper";
}

// The Tarnwick processes of the Mac whose home is `home`.
std::vector<pid_t> tarnwickProcesses(const fs::path& home, const fs::path& executable = appExecutable())
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code linkError;
        if (fs::read_symlink(entry.path() / "exe", linkError) != executable)
            continue;
        const std::string environment = readText(entry.path() / "environ");
        if (environment.find(std::string("HOME=") + home.string() + '\0') == std::string::npos)
            continue;
        found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

void endProcesses(const std::vector<pid_t>& pids)
{
    for (pid_t pid : pids)
        ::kill(pid, SIGTERM);
    for (pid_t pid : pids)
        if (!waitUntil([&] { return ::kill(pid, 0) != 0 || readText("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos; }, 10s))
            ::kill(pid, SIGKILL);
}

class IntentsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        mac = std::make_unique<EmulatedMac>();
        // Started after the Mac's environment is in place: the daemon reads XDG_DATA_HOME.
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_FALSE(bus->address().empty()) << "no dbus-daemon";
        busEnv = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus->address());
        writeFile(mac->dir() / "presets.json",
                  R"([{"name": "Work", "apps": ["Safari", "Slack"]},
                      {"name": "Music", "apps": ["Music", "Spotify"]},
                      {"name": "Dup", "apps": ["Notes"]},
                      {"name": "Dup2", "apps": ["Calendar"]},
                      {"name": "Broken", "apps": ["Mail"]}])");
        auto seeded = mac->run((libexecDir() / "seed-presets").string(), {(mac->dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        std::istringstream lines(seeded.out);
        for (std::string id, name; lines >> id && std::getline(lines >> std::ws, name);)
            ids[name] = id;
        // Two presets of one name, and one naming an application that is not installed.
        const auto store = mac->home() / "Library/Application Support/Tarnwick/Tarnwick.sqlite";
        auto sql = mac->run("sqlite3", {store.string(),
                                        "UPDATE ZDOCKPRESET SET ZNAME = 'Dup' WHERE ZNAME = 'Dup2'; "
                                        "UPDATE ZDOCKPRESET SET ZAPPS = '[\"file:///Applications/Gone.app/\"]' "
                                        "WHERE ZNAME = 'Broken';"});
        ASSERT_TRUE(sql.succeeded()) << sql.err;
    }

    void TearDown() override
    {
        app.reset();
        if (mac)
            endProcesses(tarnwickProcesses(mac->home()));
    }

    // The application in the background, its output in a file.
    void startApp()
    {
        output = mac->dir() / "tarnwick.out";
        app = std::make_unique<Background>(std::vector<std::string>{
            "/bin/sh", "-c", "exec \"$0\" --background-launch >\"$1\" 2>&1", appExecutable().string(), output.string()});
        ASSERT_TRUE(waitUntil([&] { return shortcuts({"actions"}).exitStatus == 0; }, 60s)) << readText(output);
    }

    platform::ProcessResult shortcuts(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--timeout", "60"});
        return mac->run((libexecDir() / "shortcuts").string(), std::move(args));
    }

    // Runs a preset as Shortcuts does. The application holds a switch back within 4 seconds of
    // the last one and answers how long is left ("Please wait 2.5 seconds before applying another
    // preset"): such a run is made again once the time it names has passed.
    platform::ProcessResult runPastTheSpacing(const std::vector<std::string>& args) const
    {
        const std::string wait = "was not applied. Please wait ";
        for (int attempt = 1;; ++attempt) {
            auto result = shortcuts(args);
            const auto at = result.err.find(wait);
            if (result.exitStatus == 0 || at == std::string::npos || attempt == 10)
                return result;
            const double seconds = std::atof(result.err.c_str() + at + wait.size());
            std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(seconds, 0.0, 4.0)));
        }
    }

    std::vector<std::string> dockApps() const
    {
        std::vector<std::string> labels;
        if (auto state = mac->dockState())
            for (const auto& tile : state->tiles)
                if (tile.label)
                    labels.push_back(*tile.label);
        return labels;
    }

    std::unique_ptr<EmulatedMac> mac;
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<ScopedEnv> busEnv;
    std::unique_ptr<Background> app;
    fs::path output;
    std::map<std::string, std::string> ids;
};

} // namespace

TEST_F(IntentsEndToEnd, ShortcutsListsAndRunsPresetsAndTellsWhatHappened)
{
    startApp();
    auto actions = shortcuts({"actions"});
    EXPECT_EQ(actions.out,
              "List Tarnwick Presets\nRun Tarnwick Preset\nList Tarnwick Presets\nShow my Tarnwick Presets\n"
              "What are my Tarnwick Presets?\nRun a Tarnwick Preset\nApply a Tarnwick Preset\n");
    auto listed = shortcuts({"run", "List Tarnwick Presets"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_EQ(listed.out, "Work\nMusic\nDup\nDup\nBroken\n");

    auto before = std::chrono::steady_clock::now();
    auto music = shortcuts({"run", "Run Tarnwick Preset", "--preset", "Music"});
    EXPECT_EQ(music.exitStatus, 0) << music.err;
    EXPECT_EQ(music.out, "Successfully applied preset 'Music'!\n");
    ASSERT_TRUE(mac->waitForDockStartedAfter(before, 30s));
    EXPECT_EQ(dockApps(), (std::vector<std::string>{"Music", "Spotify"}));

    // A second later the cooldown holds Work back, and Shortcuts says so.
    auto work = shortcuts({"run", "Run Tarnwick Preset", "--preset", "Work"});
    EXPECT_EQ(work.exitStatus, 1);
    EXPECT_EQ(work.out, "");
    EXPECT_EQ(work.err.rfind("Tarnwick preset 'Work' was not applied. Please wait ", 0), 0u) << work.err;
    EXPECT_NE(work.err.find(" seconds before applying another preset\n"), std::string::npos) << work.err;
    EXPECT_EQ(dockApps(), (std::vector<std::string>{"Music", "Spotify"}));

    // The newer of two presets named "Dup", by its entity as a saved shortcut keeps it.
    auto entities = shortcuts({"entities"});
    EXPECT_NE(entities.out.find(ids.at("Dup2") + "\tDup\n"), std::string::npos) << entities.out;
    auto one = shortcuts({"entities", ids.at("Dup2"), "nonsense"});
    EXPECT_EQ(one.out, ids.at("Dup2") + "\tDup\n");
    before = std::chrono::steady_clock::now();
    auto dup = runPastTheSpacing({"run", "Run Tarnwick Preset", "--entity", ids.at("Dup2"), "--entity-name", "Dup"});
    EXPECT_EQ(dup.exitStatus, 0) << dup.err;
    ASSERT_TRUE(mac->waitForDockStartedAfter(before, 30s));
    EXPECT_EQ(dockApps(), std::vector<std::string>{"Calendar"});

    // A preset naming an application that is not there.
    auto broken = runPastTheSpacing({"run", "Run Tarnwick Preset", "--preset", "Broken"});
    EXPECT_EQ(broken.exitStatus, 1);
    EXPECT_EQ(broken.err, "Tarnwick preset 'Broken' was not applied. The Dock could not be changed\n");
    EXPECT_EQ(dockApps(), std::vector<std::string>{"Calendar"});

    // Bad requests.
    auto missing = shortcuts({"run", "Run Tarnwick Preset", "--entity", "", "--entity-name", ""});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.err, "Tarnwick preset '' was not found\n");
    EXPECT_EQ(shortcuts({"run", "Make Coffee"}).exitStatus, 1);
    EXPECT_EQ(shortcuts({"frobnicate"}).exitStatus, 64);
    EXPECT_EQ(shortcuts({"--timeout", "soon", "actions"}).exitStatus, 64);
}

TEST_F(IntentsEndToEnd, ActivitiesListAndApplyOnlyWhatTheyName)
{
    startApp();
    auto current = shortcuts({"activities"});
    EXPECT_EQ(current.out, "com.ovrin.tarnwick.list-presets\tList Tarnwick Presets\n"
                           "com.ovrin.tarnwick.run-preset\tRun Tarnwick Preset\n");

    EXPECT_EQ(shortcuts({"activity", "com.ovrin.tarnwick.list-presets", "--user-info", R"({"action":"list"})"}).exitStatus, 0);
    EXPECT_TRUE(waitUntil([&] {
        return readText(output).find("Available presets: [\"Work\", \"Music\", \"Dup\", \"Dup\", \"Broken\"]")
            != std::string::npos;
    })) << readText(output);

    const auto dockBefore = dockApps();
    for (const char* userInfo : {R"({"action":"run"})", R"({"presetName":7})"}) {
        const char* type = std::string(userInfo).find("action") != std::string::npos ? "com.ovrin.tarnwick.run-preset"
                                                                                      : "com.ovrin.tarnwick.run-specific-preset";
        EXPECT_EQ(shortcuts({"activity", type, "--user-info", userInfo}).exitStatus, 0);
    }
    EXPECT_EQ(shortcuts({"activity", "com.ovrin.tarnwick.run-specific-preset", "--user-info", "not json"}).exitStatus, 0);
    // Every answer came after the activity was handled: nothing was applied.
    EXPECT_EQ(dockApps(), dockBefore);
    EXPECT_EQ(readText(output).find("Applying preset:"), std::string::npos);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(shortcuts({"activity", "com.ovrin.tarnwick.run-specific-preset", "--user-info", R"({"presetName":"Work"})"})
                  .exitStatus,
              0);
    ASSERT_TRUE(mac->waitForDockStartedAfter(before, 30s));
    EXPECT_EQ(dockApps(), (std::vector<std::string>{"Safari", "Slack"}));
}

TEST_F(IntentsEndToEnd, TheBusStartsTheApplicationForAnIntent)
{
    // A first run writes the service file; then Tarnwick quits.
    startApp();
    const auto service = mac->home() / ".local/share/dbus-1/services/com.ovrin.Tarnwick.service";
    EXPECT_EQ(readText(service), "[D-BUS Service]\nName=com.ovrin.Tarnwick\nExec='" + appExecutable().string()
                                     + "' --background-launch\n");
    // A call of the start's polling that came between the service file and the name started a
    // second Tarnwick, which hands over to this one and ends: it must not outlive this one.
    ASSERT_TRUE(waitUntil([&] { return tarnwickProcesses(mac->home()).size() == 1; }));
    app->stop();
    app.reset();
    ASSERT_TRUE(waitUntil([&] { return tarnwickProcesses(mac->home()).empty(); }));

    auto listed = shortcuts({"run", "List Tarnwick Presets"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_EQ(listed.out, "Work\nMusic\nDup\nDup\nBroken\n");
    EXPECT_EQ(tarnwickProcesses(mac->home()).size(), 1u);

    // Without the service file and the application, Shortcuts cannot reach it.
    endProcesses(tarnwickProcesses(mac->home()));
    fs::remove(service);
    ASSERT_TRUE(waitUntil([&] { return tarnwickProcesses(mac->home()).empty(); }));
    auto unreachable = shortcuts({"actions"});
    EXPECT_EQ(unreachable.exitStatus, 69) << unreachable.err;
}

TEST_F(IntentsEndToEnd, TheLoginHelperStartsOneTarnwickAndSaysNothing)
{
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto helper = mac->run(helperExecutable().string());
        EXPECT_EQ(helper.exitStatus, 0);
        EXPECT_EQ(helper.out, "");
        EXPECT_EQ(helper.err, "");
        ASSERT_TRUE(waitUntil([&] { return shortcuts({"actions"}).exitStatus == 0; }, 60s));
        EXPECT_EQ(tarnwickProcesses(mac->home()).size(), 1u);
    }
    endProcesses(tarnwickProcesses(mac->home()));
    ASSERT_TRUE(waitUntil([&] { return tarnwickProcesses(mac->home()).empty(); }));

    // A copy of the bundle under another identifier has no Tarnwick around its helper.
    const auto copy = mac->dir() / "Other.app";
    const auto helperBundle = copy / "Contents/Library/LoginItems/TarnwickHelper.app";
    fs::create_directories(helperBundle / "Contents/MacOS");
    auto plist = readText(buildDir() / "Tarnwick.app/Contents/Info.plist");
    const std::string id = "<string>com.ovrin.Tarnwick</string>";
    ASSERT_NE(plist.find(id), std::string::npos);
    plist.replace(plist.find(id), id.size(), "<string>com.example.Other</string>");
    writeFile(copy / "Contents/Info.plist", plist);
    fs::copy_file(helperExecutable().parent_path().parent_path() / "Info.plist", helperBundle / "Contents/Info.plist");
    fs::copy_file(helperExecutable(), helperBundle / "Contents/MacOS/TarnwickHelper");
    auto helper = mac->run((helperBundle / "Contents/MacOS/TarnwickHelper").string());
    EXPECT_EQ(helper.exitStatus, 0);
    EXPECT_EQ(helper.out + helper.err, "");
    // The helper ends only after what it opens has started (the workspace's start returns once the
    // program is exec'd): had it opened Tarnwick, it would be running now.
    EXPECT_TRUE(tarnwickProcesses(mac->home()).empty());
}

TEST(LoginHelperBundle, IsABackgroundProgramThatLoadsNoQtX11OrDBus)
{
    const auto info = readText(helperExecutable().parent_path().parent_path() / "Info.plist");
    for (const char* text : {"<key>CFBundleExecutable</key>\n\t<string>TarnwickHelper</string>",
                             "<key>CFBundleIdentifier</key>\n\t<string>com.ovrin.TarnwickHelper</string>",
                             "<key>LSBackgroundOnly</key>\n\t<true/>"})
        EXPECT_NE(info.find(text), std::string::npos) << text;
    platform::ProcessRequest ldd;
    ldd.program = "ldd";
    ldd.args = {helperExecutable().string()};
    auto result = platform::ProcessRunner().run(ldd);
    ASSERT_TRUE(result.succeeded()) << result.err;
    for (const char* library : {"libQt", "libX11", "libxcb", "libdbus", "libsystemd", "libsdbus", "libTarnwickApplication",
                                "not found"})
        EXPECT_EQ(result.out.find(library), std::string::npos) << "the helper maps " << library << ":\n" << result.out;
}
