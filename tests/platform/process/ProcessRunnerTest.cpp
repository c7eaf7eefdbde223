#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dispatch/VirtualClock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"

using namespace tarnwick::platform;
using namespace std::chrono_literals;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;
using tarnwick::testing::writeFile;

namespace {

ProcessRequest sh(const std::string& script)
{
    ProcessRequest r;
    r.program = "/bin/sh";
    r.args = {"-c", script};
    return r;
}

ProcessResult run(const ProcessRequest& r)
{
    return ProcessRunner().run(r);
}

TEST(ProcessRunner, ReportsExitStatusOrSignal)
{
    struct Case {
        const char* script;
        int exitStatus;
        int signal;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"exit 0", 0, 0, "", ""},
        {"printf out; printf err >&2; exit 3", 3, 0, "out", "err"},
        {"printf 'only errors' >&2; exit 2", 2, 0, "", "only errors"},
        {"printf partial; kill -TERM $$", SIGTERM, SIGTERM, "partial", ""},
        {"kill -KILL $$", SIGKILL, SIGKILL, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = run(sh(c.script));
        EXPECT_TRUE(r.started());
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(r.terminationSignal, c.signal);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.succeeded(), c.exitStatus == 0 && c.signal == 0);
    }
}

TEST(ProcessRunner, ReadsLargeOutputOnBothPipesWithoutDeadlock)
{
    // Several megabytes on stderr before anything on stdout: a reader that drains one pipe at a
    // time blocks forever here.
    auto r = run(sh("head -c 5000000 /dev/zero | tr '\\0' e >&2; head -c 7000000 /dev/zero | tr '\\0' o"));
    ASSERT_TRUE(r.succeeded()) << r.startError.value_or("") << r.err.substr(0, 200);
    EXPECT_EQ(r.err.size(), 5000000u);
    EXPECT_EQ(r.out.size(), 7000000u);
    EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
    EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
}

TEST(ProcessRunner, KeepsEveryByteOfEitherOutputInOrder)
{
    // Lengths about the sizes where reading changes step: an empty pipe, a short read, a full
    // pipe, the first large reservation and beyond it. Bytes depend on their offset, so a lost,
    // repeated or misplaced piece shows.
    TempDir dir("tarnwick-process-bytes");
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{512}, std::size_t{513},
                               std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{(1 << 20) + 1},
                               std::size_t{3'000'017}}) {
        SCOPED_TRACE(length);
        std::string content(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            content[i] = static_cast<char>((i * 7919 + i / 251) % 256);
        const auto file = dir / ("bytes-" + std::to_string(length));
        writeFile(file, content);
        auto r = run(sh("cat '" + file.string() + "'; cat '" + file.string() + "' >&2"));
        ASSERT_TRUE(r.succeeded()) << r.startError.value_or("");
        EXPECT_TRUE(r.out == content);
        EXPECT_TRUE(r.err == content);
    }
}

TEST(ProcessRunner, PassesStandardInput)
{
    // Large input echoed back: writing and reading must go on together.
    std::string big;
    for (int i = 0; big.size() < 6'000'000; ++i)
        big += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        ProcessRequest request;
        std::optional<std::string> stdinText;
        std::string out;
    };
    ProcessRequest cat;
    cat.program = "cat";
    Case cases[] = {
        {"text", cat, "hello\nworld", "hello\nworld"},
        {"large", cat, big, big},
        {"empty", cat, "", ""},
        // Without text stdin is empty rather than inherited, so a reader never waits for input.
        {"none", cat, std::nullopt, ""},
        // A program that never reads its input: the unread rest is dropped without a SIGPIPE.
        {"unread", sh("exit 0"), big, ""},
        {"partly read", sh("head -c 5"), big, "line "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.request.stdinText = c.stdinText;
        auto r = run(c.request);
        EXPECT_TRUE(r.succeeded()) << r.startError.value_or("") << r.err;
        EXPECT_EQ(r.out.size(), c.out.size());
        EXPECT_TRUE(r.out == c.out);
    }
}

TEST(ProcessRunner, TimeLimitEscalatesFromTermToInterruptToKill)
{
    struct Case {
        const char* script;
        int exitStatus;
        int signal;
    };
    const Case cases[] = {
        {"sleep 30", SIGTERM, SIGTERM},
        // SIGTERM handled: the program's own exit status is reported.
        {"trap 'exit 7' TERM; sleep 30 & wait", 7, 0},
        // Ignored dispositions pass on to sleep through exec.
        {"trap '' TERM; sleep 30", SIGINT, SIGINT},
        {"trap '' TERM INT; sleep 30", SIGKILL, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ProcessRequest request = sh(c.script);
        // Long enough for the shell to set its traps first.
        request.timeLimit = 500ms;
        request.interruptDelay = 200ms;
        request.killDelay = 200ms;
        auto r = run(request);
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(r.terminationSignal, c.signal);
    }
}

// A run on its own thread against a virtual clock. However a test ends, the run is not left
// waiting for time that never comes.
class VirtualRun {
public:
    explicit VirtualRun(ProcessRequest request) : clock_(std::make_shared<VirtualClock>())
    {
        request.clock = clock_;
        run_ = std::async(std::launch::async, [request] { return ProcessRunner().run(request); });
    }
    ~VirtualRun()
    {
        while (run_.valid() && !finished()) {
            clock_->advance(1h);
            std::this_thread::sleep_for(10ms);
        }
    }

    VirtualClock& clock() { return *clock_; }
    bool finished() { return run_.wait_for(0s) == std::future_status::ready; }
    ProcessResult result() { return run_.get(); }

private:
    std::shared_ptr<VirtualClock> clock_;
    std::future<ProcessResult> run_;
};

// Waits for something the program does by itself; false if it never happens.
template<class Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 6000 && !condition(); ++i)
        std::this_thread::sleep_for(10ms);
    return condition();
}

bool fileExists(const std::filesystem::path& file)
{
    return std::filesystem::exists(file);
}

// The caller's cancel descriptor stops the program's whole group at once, as an overrun would,
// without waiting for any limit.
TEST(ProcessRunner, ACancelDescriptorStopsTheProgramsGroupAtOnce)
{
    TempDir dir;
    int cancel[2];
    ASSERT_EQ(::pipe2(cancel, O_CLOEXEC), 0);
    ProcessRequest request = sh("sleep 600 & echo $! > '" + (dir / "helper").string() + "'; : > '"
                                + (dir / "ready").string() + "'; wait");
    request.cancelFd = cancel[0];
    request.timeLimit = 600s;
    std::thread canceller([&] {
        for (int i = 0; i < 6000 && !std::filesystem::exists(dir / "ready"); ++i)
            std::this_thread::sleep_for(10ms);
        [[maybe_unused]] auto written = ::write(cancel[1], "x", 1);
    });
    auto r = run(request);
    canceller.join();
    ::close(cancel[0]);
    ::close(cancel[1]);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.terminationSignal, SIGTERM);
    // The helper in the program's group got the signal too.
    const std::string helper = tarnwick::testing::readFile(dir / "helper");
    ASSERT_FALSE(helper.empty());
    const auto stat = "/proc/" + std::to_string(std::stoi(helper)) + "/stat";
    EXPECT_TRUE(eventually([&] {
        const std::string text = std::filesystem::exists(stat) ? tarnwick::testing::readFile(stat) : "";
        return text.empty() || text.find(") Z ") != std::string::npos;
    })) << "the helper still runs";
}

TEST(ProcessRunner, TimeLimitRunsOnTheGivenClock)
{
    // Each program writes $READY once its traps are set; a trap that ignores a signal leaves a
    // file behind, so each step of the clock is taken only after the program has reacted. The
    // shell waits in short foreground sleeps: a helper forked as the signal lands may miss it,
    // and must not hold the output open for long.
    const std::string loop = "touch \"$READY\"; while :; do sleep 1; done";
    struct Case {
        std::string script;
        int signalsIgnored;
        int exitStatus;
        int signal;
        bool killed;
    };
    const Case cases[] = {
        {"touch \"$READY\"; exec sleep 3600", 0, SIGTERM, SIGTERM, false},
        {"trap 'exit 7' TERM; " + loop, 0, 7, 0, false},
        {"trap 'touch \"$GOT_TERM\"' TERM; " + loop, 1, SIGINT, SIGINT, false},
        {"trap 'touch \"$GOT_TERM\"' TERM; trap 'touch \"$GOT_INT\"' INT; " + loop, 2, SIGKILL, SIGKILL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        TempDir dir;
        ProcessRequest request = sh(c.script);
        request.environment = {{"READY", (dir / "ready").string()},
                               {"GOT_TERM", (dir / "got-term").string()},
                               {"GOT_INT", (dir / "got-int").string()}};
        // Limits no test could wait for in real time.
        request.timeLimit = 1h;
        request.interruptDelay = 10min;
        request.killDelay = 10min;
        VirtualRun run(request);
        ASSERT_TRUE(eventually([&] { return fileExists(dir / "ready") || run.finished(); }));
        ASSERT_FALSE(run.finished());

        run.clock().advance(1h);
        if (c.signalsIgnored >= 1) {
            ASSERT_TRUE(eventually([&] { return fileExists(dir / "got-term") || run.finished(); }));
            ASSERT_FALSE(run.finished());
            run.clock().advance(10min);
        }
        if (c.signalsIgnored >= 2) {
            ASSERT_TRUE(eventually([&] { return fileExists(dir / "got-int") || run.finished(); }));
            ASSERT_FALSE(run.finished());
            run.clock().advance(10min);
        }
        ASSERT_TRUE(eventually([&] { return run.finished(); }));
        auto r = run.result();
        EXPECT_TRUE(r.timedOut);
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(r.terminationSignal, c.signal);
        EXPECT_EQ(r.killed, c.killed);
    }
}

TEST(ProcessRunner, OutputGraceStopsReadingAfterTheProgramEnds)
{
    // The program ends at once, leaving a helper that holds its output open for an hour.
    ProcessRequest request = sh("sleep 3600 & printf %s $!");
    request.timeLimit = 2h;
    request.outputGrace = 1s;
    VirtualRun run(request);
    // Each step gives the runner time to see the end; the grace is counted from there.
    while (!run.finished()) {
        run.clock().advance(1s);
        std::this_thread::sleep_for(10ms);
    }
    auto r = run.result();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_FALSE(r.killed);
    ASSERT_FALSE(r.out.empty());
    // Nothing was signalled after the end: the helper runs on.
    pid_t helper = std::stoi(r.out);
    EXPECT_EQ(::kill(helper, 0), 0);
    ::kill(helper, SIGKILL);
}

TEST(ProcessRunner, ProgramWithinItsLimitIsNotTimedOut)
{
    ProcessRequest request = sh("printf done");
    request.timeLimit = 60s;
    auto r = run(request);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.out, "done");
}

// Gone, or ended and waiting to be reaped.
bool ended(pid_t pid)
{
    const std::string stat = tarnwick::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

TEST(ProcessRunner, ReturnsWhenHelpersKeepThePipesOpen)
{
    // The program exits at once but leaves a child holding its output for an hour: one in its
    // process group (ended by the group signal) and one in a session of its own (outlives every
    // signal). The time limit passes only once the program has ended, however slowly it ran: its
    // own exit status is the result, and the helper's pipe never keeps run() from returning.
    for (const char* helper : {"sleep 3600", "setsid sleep 3600"}) {
        SCOPED_TRACE(helper);
        TempDir dir;
        ProcessRequest request = sh(std::string(helper) + " & echo $! >\"$HELPER\"; printf started; echo $$ >\"$SHELL_PID\"");
        request.environment = {{"HELPER", (dir / "helper").string()}, {"SHELL_PID", (dir / "shell").string()}};
        request.timeLimit = 1h;
        request.interruptDelay = 10min;
        request.killDelay = 10min;
        VirtualRun run(request);
        // Declared after the run: the helper ends before the run is waited for, pass or fail.
        struct EndHelper {
            std::filesystem::path file;
            ~EndHelper()
            {
                // Only while that pid still runs the helper: once ended, the number may be reused.
                const std::string pid = tarnwick::testing::readFile(file);
                if (!pid.empty()
                    && tarnwick::testing::readFile("/proc/" + std::to_string(std::stoi(pid)) + "/cmdline")
                           == std::string("sleep\0" "3600\0", 11))
                    ::kill(std::stoi(pid), SIGKILL);
            }
        } endHelper{dir / "helper"};
        auto lineIn = [](const std::filesystem::path& file) {
            const std::string text = tarnwick::testing::readFile(file);
            return !text.empty() && text.back() == '\n' ? std::stoi(text) : 0;
        };
        ASSERT_TRUE(eventually([&] { return lineIn(dir / "shell") > 0 && ended(lineIn(dir / "shell")); }));
        EXPECT_FALSE(run.finished()) << "the helper holds the output open";
        for (int step = 0; step < 100 && !run.finished(); ++step) {
            run.clock().advance(10min);
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(eventually([&] { return run.finished(); })) << "the helper's pipe kept run() from returning";
        auto r = run.result();
        EXPECT_EQ(r.out, "started");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.terminationSignal, 0);
        EXPECT_TRUE(r.timedOut);
    }
}

// Benchmarks subtract this from a caller's time: it must hold the programs' run and nothing else.
// The caller's own time before and after the run is measured around it: counted, it would show.
TEST(ProcessRunner, CountsTimeInProgramsButNotTheCallersOwn)
{
    const auto before = ProcessRunner::timeInPrograms();
    std::this_thread::sleep_for(100ms);
    const auto runStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(run(sh("sleep 0.3")).succeeded());
    const auto runTime = std::chrono::steady_clock::now() - runStart;
    const auto counted = ProcessRunner::timeInPrograms() - before;
    EXPECT_GE(counted, 300ms);
    EXPECT_LE(counted, runTime) << "time from before the call was counted";

    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ProcessRunner::timeInPrograms(), before + counted) << "time after the call was counted";
}

TEST(ProcessRunner, StartErrorsAreReportedNotThrown)
{
    TempDir dir;
    writeFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "not-executable").c_str(), 0644);
    struct Case {
        std::string program;
        std::optional<std::filesystem::path> workingDirectory;
        const char* reason;
    };
    const Case cases[] = {
        {"/nonexistent/tarnwick-program", std::nullopt, "No such file or directory"},
        {"tarnwick-no-such-program", std::nullopt, "No such file or directory"},
        {(dir / "not-executable").string(), std::nullopt, "Permission denied"},
        {dir.path().string(), std::nullopt, "Permission denied"},
        {"", std::nullopt, "No such file or directory"},
        {"/bin/sh", dir / "missing", "working directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ProcessRequest request;
        request.program = c.program;
        request.workingDirectory = c.workingDirectory;
        ProcessResult r;
        EXPECT_NO_THROW(r = run(request));
        ASSERT_TRUE(r.startError);
        EXPECT_NE(r.startError->find(c.reason), std::string::npos) << *r.startError;
        EXPECT_FALSE(r.started());
        EXPECT_FALSE(r.succeeded());
        EXPECT_EQ(r.exitStatus, -1);
    }
}

TEST(ProcessRunner, AppliesEnvironmentAndWorkingDirectory)
{
    TempDir dir;
    ScopedEnv inherited("TW_PROCESS_INHERITED", "kept");
    ScopedEnv removed("TW_PROCESS_REMOVED", "present");
    ProcessRequest request = sh("printf '%s|%s|%s|%s' \"$TW_PROCESS_INHERITED\" \"${TW_PROCESS_REMOVED-unset}\" "
                                "\"$TW_PROCESS_SET\" \"$(pwd)\"");
    request.environment["TW_PROCESS_SET"] = "a b=c";
    request.environment["TW_PROCESS_REMOVED"] = std::nullopt;
    request.workingDirectory = dir.path();
    auto r = run(request);
    ASSERT_TRUE(r.succeeded()) << r.err;
    EXPECT_EQ(r.out, "kept|unset|a b=c|" + std::filesystem::canonical(dir.path()).string());
}

TEST(ProcessRunner, FindsBareNamesOnTheChildsPath)
{
    TempDir dir;
    writeFile(dir / "bin" / "tw-probe", "#!/bin/sh\nprintf probe\n");
    ::chmod((dir / "bin" / "tw-probe").c_str(), 0755);
    ProcessRequest request;
    request.program = "tw-probe";
    request.environment["PATH"] = (dir / "bin").string() + ":/usr/bin:/bin";
    auto r = run(request);
    ASSERT_TRUE(r.succeeded()) << r.startError.value_or("");
    EXPECT_EQ(r.out, "probe");
}

TEST(ProcessRunner, DoesNotLeakDescriptors)
{
    TempDir dir;
    writeFile(dir / "file", "x");
    int fd = ::open((dir / "file").c_str(), O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 3);
    auto r = run(sh("[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo leaked || echo closed"));
    ::close(fd);
    EXPECT_EQ(r.out, "closed\n");
}

TEST(ShellQuote, QuotesSoTheShellSeesTheValueVerbatim)
{
    struct Case {
        std::string value;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"$HOME `id` $(id) \"q\" \\ ; rm -rf / *", "'$HOME `id` $(id) \"q\" \\ ; rm -rf / *'"},
        {"line\nbreak", "'line\nbreak'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(shellQuote(c.value), c.quoted);
        auto r = run(shellCommand("printf %s " + shellQuote(c.value)));
        ASSERT_TRUE(r.succeeded()) << r.startError.value_or("") << r.err;
        EXPECT_EQ(r.out, c.value);
    }
}

TEST(ShellCommand, RunsZshWithExec)
{
    TempDir root;
    TempDir libexec;
    // No zsh under the system root and no stand-in: zsh comes from PATH.
    ScopedEnv rootEnv("TARNWICK_ROOT", root.path().string());
    ScopedEnv libexecEnv("TARNWICK_LIBEXEC", libexec.path().string());
    ProcessRequest request = shellCommand("printf %s \"$ZSH_NAME\"");
    EXPECT_EQ(request.args, (std::vector<std::string>{"-c", "exec printf %s \"$ZSH_NAME\""}));
    EXPECT_EQ(request.program.filename(), "zsh");
    auto r = run(request);
    ASSERT_TRUE(r.succeeded()) << r.startError.value_or("") << r.err;
    EXPECT_EQ(r.out, "zsh");
}

} // namespace
