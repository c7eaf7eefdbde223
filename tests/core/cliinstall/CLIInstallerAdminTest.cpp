// Installing and removing with administrator rights: only our fixed helper runs privileged, with
// the tool path as one plain argument, and the helper itself touches nothing but our own link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/cliinstall/CLIInstaller.h"
#include "core/cliinstall/LinkHelper.h"
#include "platform/process/ProcessRunner.h"
#include "tests/core/cliinstall/EmulatedHome.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The bundle made by the build, holding the real helper and tool. EmulatedHome's env.bundle() is a
// different one, and the tests below rely on that difference.
fs::path builtBundle() { return buildDir() / TARNWICK_BUILT_BUNDLE; }
fs::path builtHelper() { return builtBundle() / "Contents/MacOS/TarnwickLinkHelper"; }
fs::path builtTool() { return builtBundle() / "Contents/MacOS/TarnwickCLI"; }

// Runs the helper directly, as the administrator's side would after authentication.
class DirectRunner : public PrivilegedRunner {
public:
    // Hands over the program and its argument list unchanged and without an authentication step,
    // so the installer can be tested together with the real helper.
    platform::ProcessResult run(const fs::path& program, const std::vector<std::string>& args) const override
    {
        return platform::ProcessRunner().run({.program = program, .args = args});
    }
};

TEST(CLIInstallerAdminTest, HelperGetsTheToolPathAsOnePlainArgument)
{
    // Quotes, a command substitution and spaces in the bundle's location reach the helper as
    // they are: no shell stands between the installer and the helper.
    EmulatedHome env("it's \"odd\" $(touch pwned) `touch pwned`");
    // Plays the helper's part: args holds the verb and then the tool path, so args.at(1) is the
    // link's target. The link has to be made here, because the installer reports a failure when
    // the runner exits with 0 but no link exists.
    auto runner = std::make_shared<FakePrivilegedRunner>([&](const fs::path&, const std::vector<std::string>& args) {
        fs::create_directories(env.rootBin());
        fs::create_symlink(args.at(1), env.rootBin() / "tarnwick");
        return exited(0);
    });
    CLIInstaller installer({env.bundle(), runner, nullptr});

    auto result = installer.installWithAdmin();

    EXPECT_EQ(result, InstallationResult::success((env.rootBin() / "tarnwick").string()));
    // The whole record is compared, one line per call, so a second privileged call would fail the
    // test too.
    EXPECT_EQ(runner->calls(),
              (env.bundle() / "Contents/MacOS/TarnwickLinkHelper").string() + " install " + env.tool().string() + "\n");
    EXPECT_EQ(fs::read_symlink(env.rootBin() / "tarnwick"), env.tool());
}

// One answer from the privileged runner and the result the installer must make of it.
struct AdminOutcomeCase {
    const char* name;
    platform::ProcessResult answer;
    InstallationResult expected;
};

// GoogleTest calls this when it describes a parameter, which gives the case's name instead of a
// dump of bytes.
void PrintTo(const AdminOutcomeCase& c, std::ostream* os) { *os << c.name; }

class CLIInstallerAdminOutcomeTest : public ::testing::TestWithParam<AdminOutcomeCase> {};

TEST_P(CLIInstallerAdminOutcomeTest, MapsTheRunnersAnswer)
{
    EmulatedHome env;
    // This runner only answers and never makes a link, so even the case with exit status 0 ends
    // without one.
    auto runner = std::make_shared<FakePrivilegedRunner>(
        [&](const fs::path&, const std::vector<std::string>&) { return GetParam().answer; });
    CLIInstaller installer({env.bundle(), runner, nullptr});

    EXPECT_EQ(installer.installWithAdmin(), GetParam().expected);
    // symlink_status doesn't follow links, so a dangling link left behind would be noticed as
    // well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(env.rootBin() / "tarnwick")));
}

// The answer for a runner that could not be started at all: it has a start error and no exit
// status is set here.
platform::ProcessResult notStarted()
{
    platform::ProcessResult r;
    r.startError = "No such file or directory: /usr/bin/pkexec";
    return r;
}

// Only the dismissed dialog counts as a cancel; every other answer is a failure. The runner's text
// becomes the message with its line end trimmed, so "Not authorized\n" gives "Not authorized", and
// an empty text gives "Unknown error". A start error isn't passed on: that case gets the same
// general message as a missing link.
INSTANTIATE_TEST_SUITE_P(
    Table, CLIInstallerAdminOutcomeTest,
    ::testing::Values(
        AdminOutcomeCase{"AuthenticationDismissed",
                         exited(PrivilegedRunner::kAuthenticationDismissed,
                                "Error executing command as another user: Request dismissed\n"),
                         InstallationResult::cancelled()},
        AdminOutcomeCase{"AuthorisationRefused", exited(127, "Not authorized\n"),
                         InstallationResult::failed("Not authorized")},
        AdminOutcomeCase{"HelperRefusedSilently", exited(1), InstallationResult::failed("Unknown error")},
        AdminOutcomeCase{"SucceededButNoLink", exited(0),
                         InstallationResult::failed("Failed to execute installation script")},
        AdminOutcomeCase{"RunnerMissing", notStarted(),
                         InstallationResult::failed("Failed to execute installation script")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CLIInstallerAdminTest, PkexecRunsTheHelperAndADismissedDialogIsACancel)
{
    EmulatedHome env;
    // The system's pkexec stand-in: records its arguments and answers as a dismissed dialog.
    writeScript(env.root() / "usr/bin/pkexec",
                "printf '%s\\n' \"$@\" > \"" + (env.dir() / "pkexec-args").string()
                    + "\"\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n");
    // With no runner given, the installer uses its own way through pkexec, which here finds the
    // script under the emulated root.
    CLIInstaller installer({env.bundle(), nullptr, nullptr});

    EXPECT_EQ(installer.installWithAdmin(), InstallationResult::cancelled());
    // The script writes one argument per line, so a path split in two would show up as an extra
    // line.
    EXPECT_EQ(env.placeholders(readFile(env.dir() / "pkexec-args")),
              "APP/Contents/MacOS/TarnwickLinkHelper\ninstall\nAPP/Contents/MacOS/TarnwickCLI\n");

    // Removal falls back to the helper only when the plain removal fails; a dismissed dialog is false.
    fs::create_directories(env.rootBin());
    fs::create_symlink(env.tool(), env.rootBin() / "tarnwick");
    // Root may write to a directory whatever its permission bits say, so the plain removal would
    // succeed and the helper would never be asked. The step therefore runs as an ordinary user,
    // and an empty outcome means that this wasn't possible.
    auto outcome = runAsOrdinaryUser([&] {
        // Must come after the link is made and before uninstall: removing a link needs write
        // access to its directory, not to the link.
        makeReadOnly(env.rootBin());
        return CLIInstaller({env.bundle(), nullptr, nullptr}).uninstall() ? std::string("true") : std::string("false");
    });
    if (!outcome)
        GTEST_SKIP() << "cannot drop root's rights over files here";
    EXPECT_EQ(*outcome, "false");
    // The script overwrites its record on each run, so the install call from above is gone and
    // only the removal is left.
    EXPECT_EQ(env.placeholders(readFile(env.dir() / "pkexec-args")),
              "APP/Contents/MacOS/TarnwickLinkHelper\nremove\nROOT/usr/local/bin/tarnwick\n");
}

TEST(CLIInstallerAdminTest, InstallsThroughTheRealHelper)
{
    EmulatedHome env;
    // Uses the built bundle because the helper accepts only the tool of its own bundle; it would
    // refuse the one from env.bundle().
    CLIInstaller installer({builtBundle(), std::make_shared<DirectRunner>(), nullptr});

    auto result = installer.installWithAdmin();

    const fs::path link = env.rootBin() / "tarnwick";
    ASSERT_EQ(result, InstallationResult::success(link.string()));
    // The link holds the tool's resolved path, so the expected path has to be made canonical too.
    EXPECT_EQ(fs::read_symlink(link), fs::canonical(builtTool()));
    EXPECT_EQ(installer.checkInstallationStatus(), InstallationStatus::installed(link.string()));
}

// The helper on its own: what it accepts and what it refuses, whatever its caller asks.
struct HelperCase {
    const char* name;
    // Functions rather than ready values, because the paths depend on the EmulatedHome that exists
    // only once the test runs. arrange is called before args, with the same home.
    std::function<void(EmulatedHome&)> arrange;
    std::function<std::vector<std::string>(EmulatedHome&)> args;
    // In the table, 0 means done or nothing to do, 1 means refused, and 2 means the verb is
    // unknown.
    int exitStatus;
    // What stands at ROOT/usr/local/bin/tarnwick afterwards: "none", "file", or "-> target".
    std::string linkAfter;
};

void PrintTo(const HelperCase& c, std::ostream* os) { *os << c.name; }

class LinkHelperTest : public ::testing::TestWithParam<HelperCase> {};

TEST_P(LinkHelperTest, TouchesOnlyOurLink)
{
    const HelperCase& c = GetParam();
    EmulatedHome env;
    c.arrange(env);

    platform::ProcessRequest request{.program = builtHelper(), .args = c.args(env)};
    // Moves the helper's fixed link location under the emulated root, so the test doesn't touch
    // the machine's own /usr/local/bin.
    request.environment["TARNWICK_ROOT"] = env.root().string();
    auto result = platform::ProcessRunner().run(request);

    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
    const fs::path link = env.rootBin() / "tarnwick";
    std::string after = "none";
    // The link test must come first. exists follows links, so a link to a present file would pass
    // for "file" and a dangling one for "none".
    if (fs::is_symlink(fs::symlink_status(link)))
        after = "-> " + fs::read_symlink(link).string();
    else if (fs::exists(link))
        after = "file";
    // The build directory is known only at run time, so the table writes "-> TOOL" and the real
    // path is filled in here.
    std::string expected = c.linkAfter;
    if (expected == "-> TOOL")
        expected = "-> " + fs::canonical(builtTool()).string();
    EXPECT_EQ(env.placeholders(after), expected);
    EXPECT_TRUE(fs::exists(env.dir() / "keep")) << "a file outside the link was touched";
}

// Creates the file whose survival every case checks at the end, so each arrange step has to call
// this.
void keepFile(EmulatedHome& e) { writeFile(e.dir() / "keep", "x"); }
std::string adminLink(EmulatedHome& e) { return (e.rootBin() / "tarnwick").string(); }

// Install cases must end with a link to the helper's own tool or leave nothing behind. Remove
// cases may clear only a link to that tool, and anything else standing at the path stays as it
// was.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkHelperTest,
    ::testing::Values(
        HelperCase{"InstallsOwnTool", keepFile,
                   [](EmulatedHome&) { return std::vector<std::string>{"install", builtTool().string()}; }, 0,
                   "-> TOOL"},
        HelperCase{"ReplacesDanglingLink",
                   [](EmulatedHome& e) {
                       keepFile(e);
                       fs::create_directories(e.rootBin());
                       // The target is never created, so the old link dangles and a plain exists
                       // check would miss it.
                       fs::create_symlink(e.dir() / "gone", e.rootBin() / "tarnwick");
                   },
                   [](EmulatedHome&) { return std::vector<std::string>{"install", builtTool().string()}; }, 0,
                   "-> TOOL"},
        HelperCase{"ReplacesLinkWithoutFollowingIt",
                   [](EmulatedHome& e) {
                       keepFile(e);
                       fs::create_directories(e.rootBin());
                       // The old link points at the kept file. Replacing must act on the link
                       // itself, since working through it would hit that file instead.
                       fs::create_symlink(e.dir() / "keep", e.rootBin() / "tarnwick");
                   },
                   [](EmulatedHome&) { return std::vector<std::string>{"install", builtTool().string()}; }, 0,
                   "-> TOOL"},
        HelperCase{"RefusesAnotherProgram", keepFile,
                   [](EmulatedHome&) { return std::vector<std::string>{"install", "/bin/sh"}; }, 1, "none"},
        HelperCase{"RefusesAnotherTarnwickCLI", keepFile,
                   [](EmulatedHome& e) { return std::vector<std::string>{"install", e.tool().string()}; }, 1, "none"},
        HelperCase{"RefusesShellText", keepFile,
                   [](EmulatedHome& e) {
                       // The quote and the rm command are part of one argument. The helper must
                       // take it all as a path that isn't its tool: status 1, no link, and the
                       // kept file still there.
                       return std::vector<std::string>{"install",
                                                       builtTool().string() + "'; rm -f '" + (e.dir() / "keep").string()};
                   },
                   1, "none"},
        HelperCase{"RemovesOwnLink",
                   [](EmulatedHome& e) {
                       keepFile(e);
                       fs::create_directories(e.rootBin());
                       // Points at the built tool, which is what makes this link the helper's own
                       // and lets it be removed.
                       fs::create_symlink(builtTool(), e.rootBin() / "tarnwick");
                   },
                   [](EmulatedHome& e) { return std::vector<std::string>{"remove", adminLink(e)}; }, 0, "none"},
        HelperCase{"KeepsLinkToAnotherProgram",
                   [](EmulatedHome& e) {
                       keepFile(e);
                       fs::create_directories(e.rootBin());
                       // Same place and name as our link but another target, so removal is refused
                       // and the link must still read "-> TMP/keep".
                       fs::create_symlink(e.dir() / "keep", e.rootBin() / "tarnwick");
                   },
                   [](EmulatedHome& e) { return std::vector<std::string>{"remove", adminLink(e)}; }, 1,
                   "-> TMP/keep"},
        HelperCase{"KeepsRegularFile",
                   [](EmulatedHome& e) {
                       keepFile(e);
                       // A regular file can't be our link, whatever its name, so it has to survive
                       // with status 1.
                       writeFile(e.rootBin() / "tarnwick", "mine");
                   },
                   [](EmulatedHome& e) { return std::vector<std::string>{"remove", adminLink(e)}; }, 1, "file"},
        HelperCase{"RefusesOtherPaths", keepFile,
                   [](EmulatedHome& e) { return std::vector<std::string>{"remove", (e.dir() / "keep").string()}; }, 1,
                   "none"},
        HelperCase{"NothingToRemove", keepFile,
                   [](EmulatedHome& e) { return std::vector<std::string>{"remove", adminLink(e)}; }, 0, "none"},
        HelperCase{"UnknownVerb", keepFile,
                   [](EmulatedHome& e) { return std::vector<std::string>{"link", builtTool().string()}; }, 2, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnwick::testing
