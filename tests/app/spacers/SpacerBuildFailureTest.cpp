// Builds that fail: the compiler or iconutil failing, missing or hanging, and a read-only
// spacer folder. Whatever fails, nothing is left but the bundles that were there before.
#include "app/spacers/CustomSpaceService.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspaceicon/WorkspaceIcon.h"
#include "tests/app/spacers/SpacerTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <mutex>

namespace tarnwick::spacers {
namespace {

namespace fs = std::filesystem;
using platform::Url;
using testing::fileBytes;
using testing::folderEntries;
using testing::solidImage;

// The trailing space belongs to the text: the compiler's output is appended straight after it, and
// with no output the description ends in that space.
const std::string kCompileFailure =
    "Failed to compile stub executable. Make sure Xcode Command Line Tools are installed. ";

// Gone, or a zombie waiting for a parent that no longer cares.
bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or brackets, so the search
    // is for the last one. In "1234 (sh) Z 1" it is at index 8 and the state letter at index 10.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Member order matters here: each initialiser uses what is declared above it, and the console sink
// comes last because its lambda writes to the mutex and the lines.
class SpacerBuildFailureTest : public ::testing::Test {
protected:
    testing::EmulatedMac mac{{.startDock = false}};
    // The comma expression runs the installation during member initialisation, once `mac` has a
    // system root to install into; the value itself is just true.
    bool standInCompiler = (testing::installStandInCompiler(mac.systemRoot()), true);
    std::mutex linesMutex;
    std::vector<std::string> lines;
    // Setting a sink hands back the one it replaces, which is kept for the destructor. The lambda
    // copies each line, as a string_view need not outlive the call.
    platform::ConsoleSink previous = platform::setConsoleSink([this](platform::ConsoleStream, std::string_view line) {
        std::lock_guard lock(linesMutex);
        lines.emplace_back(line);
    });

    // The old sink goes back before any member is destroyed, so no late line can reach a dead
    // mutex or vector through the captured `this`.
    ~SpacerBuildFailureTest() override { platform::setConsoleSink(previous); }

    fs::path folder() const { return platform::paths::customSpacesDir(); }
    // The leading slash is dropped because joining a path with an absolute one discards the left
    // side, which would name the host's own /usr/bin/clang++.
    fs::path systemProgram(const std::string& macPath) const { return mac.systemRoot() / macPath.substr(1); }

    Expected<Url, CustomSpaceError> createWork(const CustomSpaceService& service)
    {
        const QImage icon = solidImage(32, 32, Qt::red);
        CustomSpaceMetadata m;
        m.iconMode = CustomSpaceIconMode::upload;
        return service.createCustomSpace("Work", icon, m, icon);
    }

    // Everything in the spacer folder and the work folders in the private temporary folder.
    std::vector<std::string> leftovers() const
    {
        // Names in the temporary folder count only when they parse as a UUID; anything else there
        // is ignored. The "temp/" prefix shows in a failure message which of the two places was
        // left untidy.
        std::vector<std::string> left = folderEntries(folder());
        for (const auto& name : folderEntries(platform::paths::privateTempDir()))
            if (platform::Uuid::parse(name))
                left.push_back("temp/" + name);
        return left;
    }
};

TEST_F(SpacerBuildFailureTest, CompilerFailuresGiveTheirOutputAndLeaveNothing)
{
    CustomSpaceService service;
    // The script drains its standard input before failing, so the side that feeds it the source
    // does not meet a closed pipe first.
    testing::writeScript(systemProgram("/usr/bin/clang++"), "cat >/dev/null\necho 'clang: error: no input' >&2\nexit 1\n");
    auto failed = createWork(service);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), kCompileFailure + "clang: error: no input\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // A compiler that cannot be started: the text with nothing after its trailing space.
    testing::writeFile(systemProgram("/usr/bin/clang++"), "not a program");
    // With read permission alone there is no execute bit left, so starting the file fails even for
    // root.
    fs::permissions(systemProgram("/usr/bin/clang++"), fs::perms::owner_read);
    failed = createWork(service);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), kCompileFailure);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // Locked only after the last service call: the sink takes the same mutex, so a line logged on
    // this thread while it is held would deadlock.
    std::lock_guard lock(linesMutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("CustomSpaceService: Error launching shell command: /usr/bin/clang++ -x c++ -o "))
        << lines.back();
}

TEST_F(SpacerBuildFailureTest, AHangingCompilerIsEndedAtItsLimit)
{
    const fs::path pids = mac.dir() / "compiler.pids";
    // The shell records its own process id, then that of a background sleep, and waits for it. Two
    // ids let the test see that the child is ended as well as the shell.
    testing::writeScript(systemProgram("/usr/bin/clang++"),
                         "echo $$ >'" + pids.string() + "'\nsleep 60 &\necho $! >>'" + pids.string() + "'\nwait\n");
    // The limit must pass after the stand-in has started its child, or there is nothing to see
    // ended; a machine too loaded to start a shell within it gets a longer one.
    pid_t shell = 0, sleeper = 0;
    for (int limitMs : {1000, 4000, 16000, 64000}) {
        // Removed before each attempt so that ids from an earlier round cannot be taken for this
        // one's.
        fs::remove(pids);
        CustomSpaceService service({.commandTimeLimit = std::chrono::milliseconds(limitMs)});
        auto failed = createWork(service);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().description(), kCompileFailure);
        std::ifstream in(pids);
        // Reading from a file that could not be opened leaves the variables as they were, so they
        // are zeroed to mean "not started".
        shell = sleeper = 0;
        in >> shell >> sleeper;
        if (sleeper > 0)
            break;
    }
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    // Killed at the limit; a loaded machine may take a moment to deliver it.
    auto goneSoon = [](pid_t pid) {
        // At most 200 waits of 50 ms, about ten seconds, and a last look decides the result.
        for (int i = 0; i < 200 && !processGone(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return processGone(pid);
    };
    EXPECT_TRUE(goneSoon(shell));
    EXPECT_TRUE(goneSoon(sleeper));
    // If the expectation above failed, the sleep is ended here rather than left running after the
    // test.
    if (!processGone(sleeper))
        ::kill(sleeper, SIGKILL);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    std::lock_guard lock(linesMutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("CustomSpaceService: Shell command timed out: /usr/bin/clang++ -x c++ -o "))
        << lines.back();
    // The final "-" makes the compiler read its source from standard input; the output file before
    // it is named "stub".
    EXPECT_TRUE(lines.back().ends_with("/stub -")) << lines.back();
}

TEST_F(SpacerBuildFailureTest, IconutilFailureGivesItsOutputAndKeepsTheOldBundle)
{
    CustomSpaceService service;
    auto work = createWork(service);
    ASSERT_TRUE(work) << work.error().description();
    // Read while the bundle is known to be good, as the reference for the comparison after the
    // failed update.
    const std::string oldIcon = fileBytes(folder() / "Work.app/Contents/Resources/AppIcon.icns");

    // The message goes to standard output and repeats the first two arguments, so the expected
    // text below also pins how iconutil is called: "--convert icns". Its last newline is echo's.
    testing::writeScript(systemProgram("/usr/bin/iconutil"), "echo \"$1 $2: Invalid Iconset.\"\nexit 1\n");
    const QImage blue = solidImage(16, 16, Qt::blue);
    auto failed = service.updateCustomSpace(*work, "Work", blue, std::nullopt, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "Failed to generate app icon: iconutil failed: --convert icns: Invalid Iconset.\n");
    EXPECT_EQ(fileBytes(folder() / "Work.app/Contents/Resources/AppIcon.icns"), oldIcon);

    // The same failure while creating: there is no earlier bundle to keep, so no "Other.app" may
    // appear beside Work.app.
    failed = service.createCustomSpace("Other", blue, std::nullopt, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"Work.app"});
}

TEST_F(SpacerBuildFailureTest, AReadOnlySpacerFolderFailsWithTheFileErrorAndChangesNothing)
{
    CustomSpaceService service;
    auto work = createWork(service);
    ASSERT_TRUE(work) << work.error().description();
    const std::string oldIcon = fileBytes(folder() / "Work.app/Contents/Resources/AppIcon.icns");

    // The probe runs in a mount namespace of its own, where the spacer folder is read-only.
    platform::ProcessRequest request;
    request.program = "unshare";
    // The folder is bind-mounted on itself so that it alone can be remounted read-only, which
    // stops root too, and private propagation keeps this from the host's mounts. After the script,
    // "sh" is $0, the folder $1, the probe $2 and the bundle's URL $3. `exec` makes the probe's
    // exit status the one seen here.
    request.args = {"--mount", "--propagation", "private", "sh", "-c",
                    "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" \"$1\" || exit 77\n"
                    "exec \"$2\" update \"$3\" Work 1428dc",
                    "sh", folder().string(), (testing::buildDir() / TARNWICK_SPACER_PROBE).string(), work->string()};
    request.timeLimit = std::chrono::milliseconds(60000);
    auto result = platform::ProcessRunner().run(request);
    // Status 77 is the script's own mark for a mount that failed, and a message naming unshare
    // means that the namespace was refused. Both skip the test, since the probe never ran.
    if (!result.started() || result.exitStatus == 77 || result.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "no private mount namespace here: " << result.err;
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("Read-only file system"), std::string::npos) << result.out;
    EXPECT_EQ(fileBytes(folder() / "Work.app/Contents/Resources/AppIcon.icns"), oldIcon);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"Work.app"});
}

TEST_F(SpacerBuildFailureTest, AFullDiskFailsWithTheFileErrorAndChangesNothing)
{
    CustomSpaceService service;
    auto work = createWork(service);
    ASSERT_TRUE(work) << work.error().description();
    // The copy lies outside the spacer folder because the tmpfs mounted there hides the real
    // contents; it both fills the tmpfs and serves as the reference for the icon.
    const fs::path copy = mac.dir() / "spacers-copy";
    fs::create_directories(copy);
    fs::copy(folder(), copy, fs::copy_options::recursive);

    // In a mount namespace of its own, the spacer folder is a file system with room for what it
    // holds and four kilobytes more; the probe rebuilds Work there, then the folder is listed
    // and the old icon compared.
    platform::ProcessRequest request;
    request.program = "unshare";
    // The tmpfs starts roomy for the copy, then shrinks to the used kilobytes plus 4: with 120 in
    // use it becomes 124k. The probe is not run with `exec`, since the shell must go on to report
    // its status, the listing and the comparison.
    request.args = {"--mount", "--propagation", "private", "sh", "-c",
                    "mount -t tmpfs -o size=16m tmpfs \"$1\" && cp -a \"$2/.\" \"$1/\" || exit 77\n"
                    "used=$(df --output=used -k \"$1\" | tail -n 1)\n"
                    "mount -o remount,size=$((used + 4))k \"$1\" || exit 77\n"
                    "\"$3\" update \"$4\" Work 1428dc\n"
                    "echo \"status $?\"\n"
                    "ls -A \"$1\"\n"
                    "cmp -s \"$1/Work.app/Contents/Resources/AppIcon.icns\" \"$2/Work.app/Contents/Resources/AppIcon.icns\" "
                    "&& echo same-icon\n",
                    "sh", folder().string(), copy.string(), (testing::buildDir() / TARNWICK_SPACER_PROBE).string(), work->string()};
    request.timeLimit = std::chrono::milliseconds(60000);
    auto result = platform::ProcessRunner().run(request);
    if (!result.started() || result.exitStatus == 77 || result.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "no private mount namespace here: " << result.err;
    EXPECT_NE(result.out.find("No space left on device"), std::string::npos) << result.out << result.err;
    // The three lines must follow each other directly, so any extra entry in the folder breaks the
    // match, even a hidden one, which `ls -A` lists too.
    EXPECT_NE(result.out.find("status 1\nWork.app\nsame-icon\n"), std::string::npos) << result.out << result.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{"Work.app"});
}

} // namespace
} // namespace tarnwick::spacers
