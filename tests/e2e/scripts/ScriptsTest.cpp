// The scripts the README offers, run as they are: scripts/run over a build folder whose Tarnwick is
// a stand-in (the rest, the emulated Mac's programs, the build's own), the check scripts/test
// makes of the user's home from a HOME that has never held a compiler cache, scripts/stress-tests
// counting failures, scripts/screenshot, and scripts/screenshots driving the real application in
// fresh emulated Macs, so a renamed control fails here. (scripts/test, and through it
// scripts/setup, scripts/with-services and scripts/fuzz, run in CI; scripts/macenv, seed-presets
// and seed-grant have tests of their own beside the Dock's and the provider's.)
#include "platform/process/ProcessRunner.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeProgram(const fs::path& file, const std::string& body)
{
    fs::create_directories(file.parent_path());
    writeFile(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
}

// A build folder with the build's stand-ins and codesign keys, `app` as Tarnwick, and a PATH on
// which cmake and dpkg-query do what `cmake` says and report every package installed: the
// scripts' set-up then installs nothing and builds nothing of its own. Every temporary folder
// the scripts make lands in tmp().
class FakeBuild {
public:
    explicit FakeBuild(const std::string& app, const std::string& cmake = "exit 0\n")
    {
        fs::create_directories(build());
        fs::create_directories(tmp());
        writeFile(build() / "build.ninja", "");
        fs::create_directory_symlink(libexecDir(), build() / "libexec");
        fs::create_directory_symlink(buildDir() / "codesign", build() / "codesign");
        writeProgram(build() / "Tarnwick.app/Contents/MacOS/Tarnwick", app);
        writeProgram(dir_ / "bin/cmake", cmake);
        writeProgram(dir_ / "bin/dpkg-query", "printf 'install ok installed'\n");
    }

    fs::path build() const { return dir_ / "build"; }
    fs::path tmp() const { return dir_ / "tmp"; }
    fs::path path() const { return dir_.path(); }

    platform::ProcessRequest script(const std::string& name, std::vector<std::string> args = {}) const
    {
        platform::ProcessRequest request;
        request.program = sourceDir() / "scripts" / name;
        request.args = std::move(args);
        request.environment["PATH"] = (dir_ / "bin").string() + ":" + std::getenv("PATH");
        request.environment["TARNWICK_BUILD"] = build().string();
        request.environment["TMPDIR"] = tmp().string();
        request.timeLimit = 180s;
        return request;
    }

private:
    TempDir dir_;
};

// Processes of this user whose HOME lies under `folder`.
std::vector<pid_t> processesWithHomeUnder(const fs::path& folder)
{
    std::vector<pid_t> found;
    const std::string prefix = "HOME=" + folder.string() + "/";
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string name = p.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid())
            continue;
        std::ifstream in(p.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(in, variable, '\0');)
            if (variable.starts_with(prefix)) {
                found.push_back(std::stoi(name));
                break;
            }
    }
    return found;
}

bool nothingLeftUnder(const fs::path& folder)
{
    return waitUntil([&] { return processesWithHomeUnder(folder).empty(); }, 20s);
}

// The folders in `folder` whose names begin with `prefix`.
std::vector<fs::path> foldersStarting(const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory() && entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path());
    return found;
}

// A display number no server listens on.
std::string absentDisplay()
{
    for (int n = 400; n < 500; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
    return {};
}

// Asked for help, scripts/run says how it is used and does nothing else: no set-up, no build, no
// emulated Mac. An argument it does not know is refused the same way.
TEST(RunScript, HelpPrintsTheUsageAndRunsNothing)
{
    FakeBuild fake("exit 0\n", "touch \"$(dirname \"$0\")/../cmake-ran\"\n");
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const auto help = platform::ProcessRunner().run(fake.script("run", {flag}));
        EXPECT_EQ(help.exitStatus, 0) << help.err;
        EXPECT_TRUE(help.out.starts_with("Usage: scripts/run [--help]\n")) << help.out;
        EXPECT_NE(help.out.find("Headless:"), std::string::npos) << help.out;
    }
    const auto unknown = platform::ProcessRunner().run(fake.script("run", {"--fast"}));
    EXPECT_EQ(unknown.exitStatus, 64);
    EXPECT_NE(unknown.err.find("run: unknown argument --fast; usage: scripts/run [--help]"), std::string::npos)
        << unknown.err;
    EXPECT_FALSE(fs::exists(fake.path() / "cmake-ran")) << "the set-up ran";
    EXPECT_TRUE(fs::is_empty(fake.tmp())) << "a folder was made";
}

// Tarnwick crashing fails the run, with a display and headless: status 1, the crash named, and the
// logs kept in a folder the message names; everything the run started has ended and its emulated
// Mac is gone.
TEST(RunScript, ACrashOfTarnwickFailsTheRunAndKeepsTheLogs)
{
    PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb is not available";
    struct Case {
        const char* what;
        std::optional<std::string> display;
        std::string said;
    };
    const Case cases[] = {
        {"with a display", display.name(), "run: Tarnwick crashed (signal SEGV); the logs: "},
        {"headless", std::nullopt,
         "run: Tarnwick crashed (signal SEGV) before its status item appeared; the application's log: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBuild fake("echo 'Tarnwick stand-in: crashing'\nkill -SEGV $$\n");
        auto request = fake.script("run");
        request.environment["DISPLAY"] = c.display;
        request.environment["WAYLAND_DISPLAY"] = std::nullopt;
        const auto result = platform::ProcessRunner().run(request);
        EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
        const auto at = result.err.find(c.said);
        ASSERT_NE(at, std::string::npos) << result.err;
        const std::string named = result.err.substr(at + c.said.size(), result.err.find('\n', at) - at - c.said.size());
        ASSERT_TRUE(fs::exists(named)) << named;
        const fs::path kept = fs::is_directory(named) ? fs::path(named) : fs::path(named).parent_path();
        EXPECT_TRUE(fs::exists(kept / "dock.log")) << "the Dock's log was not kept in " << kept;
        EXPECT_TRUE(foldersStarting(fake.tmp(), "tarnwick-run.").empty()) << "the emulated Mac was left behind";
        EXPECT_TRUE(nothingLeftUnder(fake.tmp())) << "a process of the run's Mac remains";
    }
}

// A Dock that cannot start (its display is not there) fails the run, and the message names the
// Dock's log where the run kept it: the emulated Mac's own folder is gone by then.
TEST(RunScript, ADockThatCannotStartIsToldWithALogThatExists)
{
    const std::string absent = absentDisplay();
    ASSERT_FALSE(absent.empty());
    FakeBuild fake("exit 0\n");
    auto request = fake.script("run");
    request.environment["DISPLAY"] = absent;
    request.environment["WAYLAND_DISPLAY"] = std::nullopt;
    const auto result = platform::ProcessRunner().run(request);
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    std::smatch m;
    static const std::regex told("the Dock did not start; see (.*dock\\.log)");
    ASSERT_TRUE(std::regex_search(result.err, m, told)) << result.err;
    EXPECT_TRUE(fs::is_regular_file(m[1].str())) << m[1].str() << " does not exist";
    EXPECT_NE(result.err.find("run: the emulated Mac did not start"), std::string::npos) << result.err;
    EXPECT_TRUE(foldersStarting(fake.tmp(), "tarnwick-run.").empty());
    EXPECT_TRUE(nothingLeftUnder(fake.tmp())) << "a process of the run's Mac remains";
}

// scripts/test on a HOME that has never held a compiler cache: the build's compiler cache makes
// ~/.cache and ~/.cache/ccache, which are the build's own, and the check passes; a file the run
// leaves in the home is still found and named.
TEST(TestScript, TheHomeCheckPassesOnAFreshHomeAndStillFindsWhatARunLeaves)
{
    struct Case {
        const char* what;
        std::string leaves; // shell run by the build step
        int status;
    };
    const Case cases[] = {
        {"the compiler cache's folders only", "", 0},
        {"a file left in the home", "touch \"$HOME/left-by-the-run\"\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir homes;
        const fs::path home = homes / "home";
        fs::create_directories(home);
        // The build: one object through the compiler cache, as a first build makes it.
        FakeBuild fake("exit 0\n", "cd \"$(dirname \"$0\")/..\" && printf 'int f(void) { return 1; }\\n' >tiny.c && "
                                   "ccache cc -c tiny.c -o tiny.o || exit 1\n"
                                       + c.leaves);
        auto request = fake.script("test", {"-R", "^$"});
        request.environment["HOME"] = home.string();
        for (const char* variable : {"CCACHE_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            request.environment[variable] = std::nullopt;
        request.environment["TARNWICK_FUZZ_SECONDS"] = "0";
        // The check runs whatever the suite's own run was told.
        request.environment["TARNWICK_HOME_CHECK"] = std::nullopt;
        const auto result = platform::ProcessRunner().run(request);
        EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
        EXPECT_TRUE(fs::is_directory(home / ".cache/ccache")) << "the compiler cache was not made in the fresh home";
        if (c.status == 0) {
            EXPECT_EQ(result.err.find("changed the user's home"), std::string::npos) << result.err;
        } else {
            EXPECT_NE(result.err.find("new     " + (home / "left-by-the-run").string()), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find(".cache"), std::string::npos) << "the cache's folders were named\n" << result.err;
        }
    }
}

// Asked for help or given no arguments, each script says how it is used; scripts/macenv's help
// names its commands.
TEST(Scripts, SayHowTheyAreUsed)
{
    struct Case {
        std::string script;
        std::vector<std::string> args;
        int status;
        std::string said; // on standard output for status 0, else on standard error
    };
    const Case cases[] = {
        {"macenv", {"--help"}, 0, "scripts/macenv create DIR"},
        {"screenshot", {}, 64, "usage: scripts/screenshot FILE.png"},
        {"screenshots", {}, 64, "usage: scripts/screenshots [--light|--dark] [--theme default|neon|ocean] DIR"},
        {"screenshots", {"--fast", "dir"}, 64, "usage: scripts/screenshots [--light|--dark] [--theme default|neon|ocean] DIR"},
    };
    FakeBuild fake("exit 0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + (c.args.empty() ? "" : " " + c.args.front()));
        const auto result = platform::ProcessRunner().run(fake.script(c.script, c.args));
        EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
        EXPECT_NE((c.status == 0 ? result.out : result.err).find(c.said), std::string::npos) << result.out << result.err;
    }
    EXPECT_TRUE(fs::is_empty(fake.tmp())) << "a folder was made";
}

// scripts/screenshot saves the whole screen of $DISPLAY as a PNG, and without a display says so.
TEST(ScreenshotScript, SavesTheScreenOfTheDisplay)
{
    PrivateDisplay display("1024x768");
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb is not available";
    FakeBuild fake("exit 0\n");
    const fs::path picture = fake.path() / "screen.png";
    auto request = fake.script("screenshot", {picture.string()});
    request.environment["DISPLAY"] = display.name();
    const auto saved = platform::ProcessRunner().run(request);
    ASSERT_EQ(saved.exitStatus, 0) << saved.err;
    QImage image(QString::fromStdString(picture.string()), "PNG");
    ASSERT_FALSE(image.isNull()) << picture;
    EXPECT_EQ(image.size(), QSize(1024, 768));

    request.environment["DISPLAY"] = std::nullopt;
    const auto headless = platform::ProcessRunner().run(request);
    EXPECT_EQ(headless.exitStatus, 1);
    EXPECT_NE(headless.err.find("screenshot: DISPLAY is not set"), std::string::npos) << headless.err;
}

// scripts/stress-tests runs the suite as often as asked and names each failed test with how often
// it failed, keeping the runs' output; with no failure it says so and keeps nothing.
TEST(StressTestsScript, NamesEachFailedTestWithHowOftenItFailed)
{
    struct Case {
        const char* what;
        std::string tests; // the build's CTestTestfile.cmake
        int status;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"every test passes", "add_test(Passes /bin/true)\n", 0,
         {"stress-tests: run 2 of 2", "  1 tests ran", "stress-tests: no test failed in 2 runs"}},
        {"one test fails", "add_test(Passes /bin/true)\nadd_test(Fails /bin/false)\n", 1,
         {"  failed: Fails", "stress-tests: tests that failed (failures of 2 runs); logs in ", "   2  Fails\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBuild fake("exit 0\n");
        writeFile(fake.build() / "CTestTestfile.cmake", c.tests);
        const auto result = platform::ProcessRunner().run(fake.script("stress-tests", {"2"}));
        EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
        for (const auto& line : c.said)
            EXPECT_NE(result.out.find(line), std::string::npos) << line << "\nin:\n" << result.out;
        const auto logs = foldersStarting(fake.tmp(), "tarnwick-stress.");
        if (c.status == 0) {
            EXPECT_TRUE(logs.empty()) << "the logs of a clean run were kept";
        } else {
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_NE(result.out.find("logs in " + logs.front().string()), std::string::npos) << result.out;
            EXPECT_NE(readFile(logs.front() / "run-2.log").find("Fails"), std::string::npos);
        }
    }
}

// scripts/screenshots, as the README offers it: every picture of each appearance is saved, each
// step shows something the one before did not, the dark pictures are dark, and nothing it started
// is left. A control the script looks for that the application no longer names fails it.
TEST(ScreenshotsScript, SavesEveryPictureOfBothAppearancesInFreshMacs)
{
    if (!fs::exists(buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick"))
        GTEST_FAIL() << "Tarnwick is not built";
    TempDir dir;
    fs::create_directories(dir / "tmp");
    const fs::path out = dir / "pictures";
    platform::ProcessRequest request;
    request.program = sourceDir() / "scripts/screenshots";
    request.args = {out.string()};
    request.environment["TARNWICK_BUILD"] = buildDir().string();
    request.environment["TMPDIR"] = (dir / "tmp").string();
    // Its own display and session bus, whatever the test run has.
    request.environment["DISPLAY"] = std::nullopt;
    request.environment["WAYLAND_DISPLAY"] = std::nullopt;
    request.timeLimit = 9min;
    const auto result = platform::ProcessRunner().run(request);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Screenshots: " + out.string()), std::string::npos) << result.out;

    // In the order the script takes them: each shows what its step opened or chose.
    const std::vector<std::string> pictures{
        "1-main-window.png",     "2-create-sheet.png",        "3-editor-apps.png",
        "4-editor-dock-items.png", "4b-editor-links.png",     "5-settings-hotkeys.png",
        "6-hotkeys-recording.png", "7-settings-wyrlo-integrations.png", "8-settings-advanced.png"};
    std::map<std::string, double> brightness; // of the main window's picture, per appearance
    for (const std::string appearance : {"light", "dark"}) {
        QImage previous;
        for (const auto& name : pictures) {
            const fs::path file = out / appearance / name;
            SCOPED_TRACE(file.string());
            QImage image(QString::fromStdString(file.string()), "PNG");
            ASSERT_FALSE(image.isNull()) << "not saved, or not a PNG";
            EXPECT_EQ(image.size(), QSize(1280, 800));
            EXPECT_NE(image, previous) << "the same screen as the step before";
            previous = image;
            if (name == pictures.front()) {
                double sum = 0;
                for (int y = 0; y < image.height(); y += 4)
                    for (int x = 0; x < image.width(); x += 4)
                        sum += QColor(image.pixel(x, y)).lightnessF();
                brightness[appearance] = sum;
            }
        }
    }
    EXPECT_LT(brightness["dark"], brightness["light"] * 0.8) << "the dark main window is not darker";
    EXPECT_TRUE(nothingLeftUnder(dir / "tmp")) << "a process the script started remains";
    EXPECT_TRUE(foldersStarting(dir / "tmp", "tarnwick-shots").empty()) << "a folder of the script was left";
}

} // namespace
} // namespace tarnwick::testing
