// TarnwickFocusExtension as the Focus system runs it: one operation per run, the parameters as
// JSON on stdin, the answer on stdout. What it writes into the group container, what it logs,
// and the distributed notification it posts (watched with dbus-monitor).
#include "core/focus/FocusModeSharedStore.h"
#include "platform/log/LogStore.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the built extension executable as a child process, once per operation, and checks its exit
// status, its stdout and what it leaves on disk. The fixture points HOME at a temporary directory
// and opens the shared store beneath it, so the tests can plant a preset snapshot, run an
// operation and read back the request file and log lines. One test also has dbus-monitor listening
// before the run, to see the posted signal. The table-driven tests wipe Library between cases,
// since request and log are judged per case.
extern char** environ;

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using platform::Uuid;

const Uuid kOffice = *Uuid::parse("11111111-1111-4111-8111-111111111111");
// The names of these two differ only in case ("Work" and "work"), so the id in a request shows
// which entry a case-insensitive lookup picked.
const Uuid kWorkUpper = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kWorkLower = *Uuid::parse("33333333-3333-4333-8333-333333333333");

fs::path extension()
{
    return buildDir() / "Tarnwick.app/Contents/PlugIns/TarnwickFocusExtension.appex/Contents/MacOS/TarnwickFocusExtension";
}

// dbus-monitor watching the distributed-notification signals, its output in a file; ended with
// the object.
class SignalMonitor {
public:
    explicit SignalMonitor(fs::path output) : output_(std::move(output))
    {
        // The strings must outlive the spawn call: args below holds bare pointers into them,
        // closed by the null entry that the exec convention requires.
        std::vector<std::string> argv{"dbus-monitor", "--session",
                                      "type='signal',interface='com.ovrin.DistributedNotifications'"};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 of the child becomes the output file, truncated first, so any text found
        // there comes from this monitor.
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&pid_, "dbus-monitor", &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // It prints its own name acquisition once it listens.
        waitFor([&] { return !readFile(output_).empty(); });
    }
    ~SignalMonitor()
    {
        // After a failed spawn pid_ is -1, and kill(-1) would signal every process the user may
        // signal, hence the guard. The waitpid reaps the child so that no zombie stays behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Polls up to 200 times with 50 ms between tries, so about 10 s at most, then checks once more
    // because the condition may have come true during the last sleep. The constructor uses it too,
    // but ignores the result: a monitor that never starts shows up later as a failed expectation.
    bool waitFor(const std::function<bool()>& condition) const
    {
        for (int i = 0; i < 200; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return condition();
    }
    std::string text() const { return readFile(output_); }

private:
    fs::path output_;
    pid_t pid_ = -1;
};

// The members are public because the case tables reach them through a FocusExtensionTest
// reference, and protected access through a base reference is not allowed from the derived class
// that TEST_F makes.
class FocusExtensionTest : public ::testing::Test {
public:
    TempDir home;
    // Declared after home, whose path it needs, and so undone before the directory is destroyed.
    // The store's path repeats the place under HOME where the extension looks for its group
    // container.
    ScopedEnv homeEnv{"HOME", home.path().string()};
    FocusModeSharedStore store{home.path() / "Library/Group Containers/group.com.ovrin.zarnholt/Library/Application Support/Tarnwick/FocusMode"};

    void writeSnapshot(const std::string& text) { writeFile(store.presetsFileURL(), text); }
    // Order matters here: "Work" stands before "work", and the tests expect the first match to
    // win. The version is a parameter because perform accepts a version 2 snapshot while options
    // treats it as incompatible.
    void writeStandardSnapshot(int version = 1)
    {
        writeSnapshot(R"({"generatedAt":1,"presets":[{"id":")" + kOffice.string() + R"(","name":"Office"},{"id":")"
                      + kWorkUpper.string() + R"(","name":"Work"},{"id":")" + kWorkLower.string()
                      + R"(","name":"work"}],"version":)" + std::to_string(version) + "}");
    }

    // Blocks until the child ends, with a 10 s limit. Parameters go to stdin unchecked, so a
    // caller can pass malformed input or an empty string as well as JSON.
    platform::ProcessResult run(const std::string& operation, const std::string& parameters = "{}")
    {
        platform::ProcessRequest request;
        request.program = extension();
        request.args = {operation};
        request.stdinText = parameters;
        request.timeLimit = 10s;
        return platform::ProcessRunner().run(request);
    }

    // "level category: message" of the extension's log lines.
    std::vector<std::string> logLines() const
    {
        // The range covers all times, so lines from earlier runs are included for as long as the
        // log keeps them.
        std::vector<std::string> out;
        for (const auto& e : platform::LogStore().entries(platform::LogStore::WallTime{}, platform::LogStore::WallTime::max(),
                                                           {"com.ovrin.Tarnwick.FocusIntents"}))
            out.push_back(std::string(platform::logLevelName(e.level)) + " " + e.category + ": " + e.message);
        return out;
    }
};

TEST_F(FocusExtensionTest, PerformQueuesARequestAndPostsItsId)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus (run through scripts/with-services)";
    writeStandardSnapshot();
    // Must exist before the run: its constructor waits for the first output, and a signal posted
    // before the monitor listens would be missed.
    SignalMonitor monitor(home / "monitor.txt");

    // Lower-case "office" must find the preset named "Office".
    auto result = run("perform", R"({"presetName":"office"})");
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "{}");

    const std::string bytes = readFile(store.requestFileURL());
    // Matches the whole file, which fixes the key order and the absence of spaces, and captures
    // the upper-case id for the checks on signal and log. The raw string uses the delimiter re
    // because the pattern itself contains a parenthesis followed by a quote.
    const std::regex form(R"re(\{"createdAt":[0-9.]+,"id":"([0-9A-F-]{36})","presetID":")re" + kOffice.string() + R"re("\})re");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(bytes, match, form)) << bytes;
    const std::string id = match[1];
    auto request = decodeFocusRecord<FocusApplyRequest>(bytes);
    ASSERT_TRUE(request);
    EXPECT_LT(std::chrono::abs(request->createdAt - std::chrono::system_clock::now()), 60s);

    // The extension's exit does not mean that dbus-monitor has already written the signal to its
    // file, so the text is polled for the id.
    EXPECT_TRUE(monitor.waitFor([&] { return monitor.text().find(id) != std::string::npos; })) << monitor.text();
    const std::string seen = monitor.text();
    EXPECT_NE(seen.find("string \"com.ovrin.Tarnwick.focusPresetRequest\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("string \"" + id + "\""), std::string::npos) << seen;
    // Compared before the second run, which would add a line of its own.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"info FocusFilter: Queued Focus preset request id=" + id
                                                    + " presetID=" + kOffice.string()}));

    // The same filter again: a new request replaces the old one.
    ASSERT_EQ(run("perform", R"({"presetName":"Office"})").exitStatus, 0);
    auto second = decodeFocusRecord<FocusApplyRequest>(readFile(store.requestFileURL()));
    ASSERT_TRUE(second);
    EXPECT_NE(second->id.string(), id);
}

TEST_F(FocusExtensionTest, WithoutASessionBusTheRequestIsStillWritten)
{
    writeStandardSnapshot();
    // The variable is set but names a socket that does not exist, so connecting fails. The run
    // must still exit with 0 and leave the request behind.
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-no-bus");
    auto result = run("perform", R"({"presetName":"Office"})");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "{}");
    auto request = store.readJSON<FocusApplyRequest>(store.requestFileURL());
    // The result has two layers, the read itself and the record it may hold; both are tested
    // before the double dereference.
    ASSERT_TRUE(request && *request);
    EXPECT_EQ((*request)->presetID, kOffice);
}

TEST_F(FocusExtensionTest, PerformCases)
{
    const struct {
        const char* what;
        std::function<void(FocusExtensionTest&)> prepare;
        std::string parameters;
        int status;
        std::string out;                  // exact, or the start of an error answer
        std::optional<Uuid> requested;    // the preset of the request written, if any
        std::vector<std::string> log;
    } cases[] = {
        {"no preset: the Focus turned off", [](auto& t) { t.writeStandardSnapshot(); }, "{}", 0, "{}", std::nullopt,
         {"debug FocusFilter: Ignoring Focus deactivation with no preset"}},
        {"an empty name", [](auto& t) { t.writeStandardSnapshot(); }, R"({"presetName":""})", 0, "{}", std::nullopt,
         {"debug FocusFilter: Ignoring Focus deactivation with no preset"}},
        {"a blank name is looked up as it is", [](auto& t) { t.writeStandardSnapshot(); }, R"({"presetName":"  "})", 0, "{}",
         std::nullopt, {"error FocusFilter: No preset named '  ' in the current snapshot; skipping"}},
        {"an unknown name", [](auto& t) { t.writeStandardSnapshot(); }, R"({"presetName":"Gym"})", 0, "{}", std::nullopt,
         {"error FocusFilter: No preset named 'Gym' in the current snapshot; skipping"}},
        {"names differing in case: the first in the file", [](auto& t) { t.writeStandardSnapshot(); },
         R"({"presetName":"WORK"})", 0, "{}", kWorkUpper, {}},
        {"a version 2 snapshot still names presets", [](auto& t) { t.writeStandardSnapshot(2); }, R"({"presetName":"work"})",
         0, "{}", kWorkUpper, {}},
        {"no snapshot", [](auto&) {}, R"({"presetName":"Work"})", 0, "{}", std::nullopt,
         {"error FocusFilter: No preset named 'Work' in the current snapshot; skipping"}},
        {"a corrupt snapshot", [](auto& t) { t.writeSnapshot(R"({"generatedAt":1,"presets":[)"); }, R"({"presetName":"Work"})",
         1, R"({"error":")", std::nullopt, {}},
        {"no group container",
         [](auto& t) {
             // A plain file takes the place of the container directory, so nothing can be created
             // beneath it.
             fs::create_directories(t.home / "Library/Group Containers");
             writeFile(t.home / "Library/Group Containers/group.com.ovrin.zarnholt", "");
         },
         R"({"presetName":"Work"})", 1, R"({"error":"The shared app group group.com.ovrin.zarnholt is unavailable."})",
         std::nullopt, {}},
        {"a request that cannot be written",
         [](auto& t) {
             t.writeStandardSnapshot();
             // The request path becomes a directory with an entry in it, so neither writing to it
             // nor renaming a file over it can succeed.
             fs::create_directories(t.store.requestFileURL() / "blocked");
         },
         R"({"presetName":"Office"})", 1, R"({"error":")", std::nullopt, {}},
        {"parameters that are not an object", [](auto& t) { t.writeStandardSnapshot(); }, "[1]", 1, R"({"error":")",
         std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's snapshot, request and blocking files. The exact log
        // comparisons below also rely on earlier lines being gone.
        fs::remove_all(home / "Library");
        c.prepare(*this);
        auto result = run("perform", c.parameters);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        // Successful answers are compared whole; error answers only by their start, since some
        // rows give no more than the opening of the error object.
        if (c.status == 0)
            EXPECT_EQ(result.out, c.out);
        else
            EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
        auto request = store.readJSON<FocusApplyRequest>(store.requestFileURL());
        const bool written = request && *request;
        // Also proves the negative: ignored, unknown and failing cases must leave no readable
        // request.
        EXPECT_EQ(written, c.requested.has_value());
        if (written && c.requested)
            EXPECT_EQ((*request)->presetID, *c.requested);
        std::vector<std::string> lines = logLines();
        // A successful request logs its own line; the others are compared whole.
        if (c.requested) {
            // ASSERT leaves the test on a mismatch, which keeps lines[0] from being read on an
            // empty vector.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with("info FocusFilter: Queued Focus preset request id=")) << lines[0];
        } else {
            EXPECT_EQ(lines, c.log);
        }
    }
}

TEST_F(FocusExtensionTest, OptionsDisplayAndMetadata)
{
    const struct {
        const char* what;
        std::function<void(FocusExtensionTest&)> prepare;
        int status;
        std::string out;
        std::vector<std::string> log;
    } options[] = {
        {"each spelling once, the first in the file", [](auto& t) { t.writeStandardSnapshot(); }, 0,
         R"({"options":["Office","Work"]})", {}},
        {"no snapshot", [](auto&) {}, 0, R"({"options":[]})",
         {"notice PresetNameOptions: No compatible Focus preset snapshot is available"}},
        {"a version 2 snapshot", [](auto& t) { t.writeStandardSnapshot(2); }, 0, R"({"options":[]})",
         {"notice PresetNameOptions: No compatible Focus preset snapshot is available"}},
        {"a corrupt snapshot", [](auto& t) { t.writeSnapshot("{"); }, 1, "", {}},
    };
    for (const auto& c : options) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / "Library");
        c.prepare(*this);
        auto result = run("options");
        EXPECT_EQ(result.exitStatus, c.status);
        if (c.status == 0)
            EXPECT_EQ(result.out, c.out);
        else
            EXPECT_TRUE(result.out.starts_with(R"({"error":"The data couldn)")) << result.out;
        EXPECT_EQ(logLines(), c.log);
    }

    // The last case left its corrupt snapshot in place, so these answers must come from the
    // parameters alone.
    EXPECT_EQ(run("display", R"({"presetName":"Work"})").out, R"({"subtitle":"Tarnwick preset","title":"Apply Work"})");
    EXPECT_EQ(run("display", R"({"presetName":""})").out, R"({"subtitle":"No preset selected","title":"Choose a Tarnwick preset"})");
    // Empty stdin, unlike the default "{}", is not valid JSON, yet it must read as no preset
    // chosen.
    EXPECT_EQ(run("display", "").out, R"({"subtitle":"No preset selected","title":"Choose a Tarnwick preset"})");

    auto metadata = Json::parse(run("metadata").out);
    EXPECT_EQ(metadata["title"], "Apply a Tarnwick Preset");
    // The placeholder is expected literally, not filled in.
    EXPECT_EQ(metadata["parameterSummary"], "Apply ${presetName}");
    EXPECT_EQ(metadata["parameters"][0]["title"], "Dock Preset");
    EXPECT_EQ(metadata["parameters"][0]["description"], "The Tarnwick preset to apply when this Focus turns on");

    // An operation the extension does not know must fail with a usage message, still as a JSON
    // error on stdout.
    auto unknown = run("explode");
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_TRUE(unknown.out.starts_with(R"({"error":"usage:)")) << unknown.out;
}

} // namespace
} // namespace tarnwick::testing
