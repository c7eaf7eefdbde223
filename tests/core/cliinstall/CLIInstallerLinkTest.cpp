// The command link: status, install without rights and removal, in a temporary HOME and system
// root, each case described as text and compared as a whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/cliinstall/CLIInstaller.h"
#include "tests/core/cliinstall/EmulatedHome.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

std::string describe(const InstallationStatus& s)
{
    switch (s.kind) {
    case InstallationStatus::Kind::installed: return "installed " + s.path;
    case InstallationStatus::Kind::installedButBroken: return "broken " + s.path + " (" + s.reason + ")";
    case InstallationStatus::Kind::notInstalled: return "not installed";
    }
    return {};
}

std::string describe(const InstallationResult& r)
{
    switch (r.kind) {
    case InstallationResult::Kind::success: return "success " + r.path;
    case InstallationResult::Kind::requiresAdmin: return "requiresAdmin " + r.path;
    case InstallationResult::Kind::failed: return "failed: " + r.error;
    case InstallationResult::Kind::cancelled: return "cancelled";
    }
    return {};
}

// What stands at a link's place.
std::string describeItem(const fs::path& path)
{
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st))
        return "none";
    if (fs::is_symlink(st))
        return "-> " + fs::read_symlink(path).string();
    return fs::is_regular_file(st) ? "file" : "other";
}

enum class Act { status, installSystemFirst, installUserFirst, uninstall };

struct LinkCase {
    const char* name;
    std::function<void(EmulatedHome&)> arrange;
    Act act;
    std::string expected;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

void linkTo(const fs::path& link, const fs::path& target)
{
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

class CLIInstallerLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CLIInstallerLinkTest, OutcomeAndFilesMatch)
{
    const LinkCase& c = GetParam();
    EmulatedHome env;
    c.arrange(env);

    auto outcome = runAsOrdinaryUser([&] {
        auto runner = std::make_shared<FakePrivilegedRunner>(
            [](const fs::path&, const std::vector<std::string>&) { return exited(126, "Request dismissed\n"); });
        CLIInstaller installer({env.bundle(), runner, nullptr});
        std::string text;
        switch (c.act) {
        case Act::status: text = describe(installer.checkInstallationStatus()); break;
        case Act::installSystemFirst: text = describe(installer.install(false)); break;
        case Act::installUserFirst: text = describe(installer.install(true)); break;
        case Act::uninstall: text = installer.uninstall() ? "uninstall true" : "uninstall false"; break;
        }
        text += " | root " + describeItem(env.rootBin() / "tarnwick");
        text += " | local " + describeItem(env.localBin() / "tarnwick");
        if (!runner->calls().empty())
            text += " | admin " + runner->calls();
        return env.placeholders(text);
    });
    if (!outcome)
        GTEST_SKIP() << "cannot drop root's rights over files here";
    EXPECT_EQ(*outcome, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CLIInstallerLinkTest,
    ::testing::Values(
        // Status.
        LinkCase{"NothingAnywhere", [](EmulatedHome&) {}, Act::status, "not installed | root none | local none"},
        LinkCase{"RegularFile",
                 [](EmulatedHome& e) { writeFile(e.rootBin() / "tarnwick", "#!/bin/sh\n"); },
                 Act::status, "broken ROOT/usr/local/bin/tarnwick (Invalid symlink) | root file | local none"},
        LinkCase{"DanglingLinkIsBroken",
                 [](EmulatedHome& e) { linkTo(e.rootBin() / "tarnwick", e.dir() / "gone/TarnwickCLI"); },
                 Act::status,
                 "broken ROOT/usr/local/bin/tarnwick (Target file not found or not executable) | root -> "
                 "TMP/gone/TarnwickCLI | local none"},
        LinkCase{"RelativeLinkResolvedAgainstFolder",
                 [](EmulatedHome& e) { linkTo(e.rootBin() / "tarnwick", "../../../../Apps/Tarnwick.app/Contents/MacOS/TarnwickCLI"); },
                 Act::status,
                 "installed ROOT/usr/local/bin/tarnwick | root -> ../../../../Apps/Tarnwick.app/Contents/MacOS/"
                 "TarnwickCLI | local none"},
        LinkCase{"LinkToAnotherProgram",
                 [](EmulatedHome& e) {
                     writeScript(e.dir() / "other/dockctl", "exit 0\n");
                     linkTo(e.rootBin() / "tarnwick", e.dir() / "other/dockctl");
                 },
                 Act::status,
                 "broken ROOT/usr/local/bin/tarnwick (Points to different application) | root -> TMP/other/dockctl | "
                 "local none"},
        LinkCase{"LinkToFolder",
                 [](EmulatedHome& e) {
                     fs::create_directories(e.dir() / "TarnwickCLI");
                     linkTo(e.localBin() / "tarnwick", e.dir() / "TarnwickCLI");
                 },
                 Act::status,
                 "broken HOME/.local/bin/tarnwick (Target file not found or not executable) | root none | local -> "
                 "TMP/TarnwickCLI"},
        LinkCase{"LinkToFileWithoutExecutePermission",
                 [](EmulatedHome& e) {
                     writeFile(e.dir() / "copy/TarnwickCLI", "data");
                     linkTo(e.localBin() / "tarnwick", e.dir() / "copy/TarnwickCLI");
                 },
                 Act::status,
                 "broken HOME/.local/bin/tarnwick (Target file not found or not executable) | root none | local -> "
                 "TMP/copy/TarnwickCLI"},
        LinkCase{"SystemFolderWinsOverUserFolder",
                 [](EmulatedHome& e) {
                     writeScript(e.dir() / "other/dockctl", "exit 0\n");
                     linkTo(e.rootBin() / "tarnwick", e.dir() / "other/dockctl");
                     linkTo(e.localBin() / "tarnwick", e.tool());
                 },
                 Act::status,
                 "broken ROOT/usr/local/bin/tarnwick (Points to different application) | root -> TMP/other/dockctl | "
                 "local -> APP/Contents/MacOS/TarnwickCLI"},
        LinkCase{"UserFolderLink",
                 [](EmulatedHome& e) { linkTo(e.localBin() / "tarnwick", e.tool()); },
                 Act::status,
                 "installed HOME/.local/bin/tarnwick | root none | local -> APP/Contents/MacOS/TarnwickCLI"},
        LinkCase{"FoundByLoginShell",
                 [](EmulatedHome& e) {
                     writeScript(e.dir() / "elsewhere/tarnwick", "exit 0\n");
                     writeFile(e.home() / ".zprofile", "export PATH=\"$PATH:" + (e.dir() / "elsewhere").string() + "\"\n");
                 },
                 Act::status, "installed TMP/elsewhere/tarnwick | root none | local none"},
        LinkCase{"LoginShellErrorsAreNotAPath",
                 [](EmulatedHome& e) { writeFile(e.home() / ".zprofile", "echo 'zprofile: no such file' >&2\n"); },
                 Act::status, "not installed | root none | local none"},

        // Installing without rights.
        LinkCase{"WritableSystemFolder", [](EmulatedHome&) {}, Act::installSystemFirst,
                 "success ROOT/usr/local/bin/tarnwick | root -> APP/Contents/MacOS/TarnwickCLI | local none"},
        LinkCase{"UserFolderCreatedWhenPreferred", [](EmulatedHome&) {}, Act::installUserFirst,
                 "success HOME/.local/bin/tarnwick | root none | local -> APP/Contents/MacOS/TarnwickCLI"},
        LinkCase{"UnwritableSystemFolderFallsBackToUserFolder",
                 [](EmulatedHome& e) { makeReadOnly(e.rootBin()); }, Act::installSystemFirst,
                 "success HOME/.local/bin/tarnwick | root none | local -> APP/Contents/MacOS/TarnwickCLI"},
        LinkCase{"SystemFolderCannotBeCreated",
                 [](EmulatedHome& e) { makeReadOnly(e.root() / "usr/local"); }, Act::installSystemFirst,
                 "success HOME/.local/bin/tarnwick | root none | local -> APP/Contents/MacOS/TarnwickCLI"},
        LinkCase{"NeitherFolderWorks",
                 [](EmulatedHome& e) {
                     makeReadOnly(e.rootBin());
                     makeReadOnly(e.home() / ".local");
                 },
                 Act::installUserFirst, "requiresAdmin ROOT/usr/local/bin/tarnwick | root none | local none"},
        LinkCase{"DanglingLinkReplaced",
                 [](EmulatedHome& e) { linkTo(e.rootBin() / "tarnwick", e.dir() / "gone/TarnwickCLI"); },
                 Act::installSystemFirst,
                 "success ROOT/usr/local/bin/tarnwick | root -> APP/Contents/MacOS/TarnwickCLI | local none"},
        LinkCase{"RegularFileReplaced",
                 [](EmulatedHome& e) { writeFile(e.rootBin() / "tarnwick", "old"); }, Act::installSystemFirst,
                 "success ROOT/usr/local/bin/tarnwick | root -> APP/Contents/MacOS/TarnwickCLI | local none"},
        LinkCase{"ToolMissing",
                 [](EmulatedHome& e) { fs::remove(e.tool()); }, Act::installSystemFirst,
                 "failed: TarnwickCLI not found at: APP/Contents/MacOS/TarnwickCLI | root none | local none"},

        // Removing.
        LinkCase{"UninstallNothing", [](EmulatedHome&) {}, Act::uninstall, "uninstall true | root none | local none"},
        LinkCase{"UninstallRegularFile",
                 [](EmulatedHome& e) { writeFile(e.rootBin() / "tarnwick", "old"); }, Act::uninstall,
                 "uninstall true | root none | local none"},
        LinkCase{"UninstallDanglingLink",
                 [](EmulatedHome& e) { linkTo(e.localBin() / "tarnwick", e.dir() / "gone/TarnwickCLI"); },
                 Act::uninstall, "uninstall true | root none | local none"},
        LinkCase{"UninstallFromUnwritableFolderAsksForRights",
                 [](EmulatedHome& e) {
                     linkTo(e.rootBin() / "tarnwick", e.tool());
                     makeReadOnly(e.rootBin());
                 },
                 Act::uninstall,
                 "uninstall false | root -> APP/Contents/MacOS/TarnwickCLI | local none | admin "
                 "APP/Contents/MacOS/TarnwickLinkHelper remove ROOT/usr/local/bin/tarnwick\n"},
        LinkCase{"UninstallFoundByLoginShellNeverUsesRights",
                 [](EmulatedHome& e) {
                     writeScript(e.dir() / "elsewhere/tarnwick", "exit 0\n");
                     makeReadOnly(e.dir() / "elsewhere");
                     writeFile(e.home() / ".zprofile", "export PATH=\"$PATH:" + (e.dir() / "elsewhere").string() + "\"\n");
                 },
                 Act::uninstall, "uninstall false | root none | local none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CLIInstallerToolPathTest, ToolOfTheBundleThisProcessBelongsTo)
{
    EmulatedHome env;
    auto toolFor = [](const fs::path& bundle) { return CLIInstaller({bundle, nullptr, nullptr}).cliBinaryPath(); };

    EXPECT_EQ(toolFor("/Users/ana/Apps/Tarnwick.app"), "/Users/ana/Apps/Tarnwick.app/Contents/MacOS/TarnwickCLI");
    // The tool's own bundle path lies inside the application's.
    EXPECT_EQ(toolFor("/Users/ana/Apps/Tarnwick.app/Contents/MacOS"),
              "/Users/ana/Apps/Tarnwick.app/Contents/MacOS/TarnwickCLI");
    EXPECT_EQ(env.placeholders(toolFor("/opt/Dock Presets.app")), "ROOT/Applications/Tarnwick.app/Contents/MacOS/TarnwickCLI");
}

TEST(CLIInstallerPathTest, InstructionsAndCheckForTheUserFolder)
{
    EmulatedHome env;
    CLIInstaller installer({env.bundle(), nullptr, nullptr});

    EXPECT_EQ(env.placeholders(installer.getPathInstructions("ZSH")),
              "Add this line to your ~/.zshrc file:\nexport PATH=\"$PATH:HOME/.local/bin\"\n\n"
              "Then restart your terminal or run:\nsource ~/.zshrc");
    EXPECT_EQ(env.placeholders(installer.getPathInstructions("bash")),
              "Add this line to your ~/.bashrc or ~/.bash_profile:\nexport PATH=\"$PATH:HOME/.local/bin\"\n\n"
              "Then restart your terminal or run:\nsource ~/.bashrc");
    EXPECT_EQ(env.placeholders(installer.getPathInstructions("Fish")), "Run this command:\nfish_add_path HOME/.local/bin");
    EXPECT_EQ(env.placeholders(installer.getPathInstructions("tcsh")),
              "Add HOME/.local/bin to your PATH environment variable.");

    EXPECT_FALSE(installer.isLocalBinInPath());
    ScopedEnv path("PATH", "/usr/bin:" + env.localBin().string() + ":/bin");
    EXPECT_TRUE(installer.isLocalBinInPath());
}

// A login profile that never finishes must not hold the status check for ever.
TEST(CLIInstallerLoginShellTest, LookupHasATimeLimitAndATimedOutShellFindsNothing)
{
    EmulatedHome env;
    class HangingShell final : public platform::ProcessRunner {
    public:
        mutable std::optional<std::chrono::milliseconds> limit;
        platform::ProcessResult run(const platform::ProcessRequest& request) const override
        {
            limit = request.timeLimit;
            platform::ProcessResult r;
            r.exitStatus = 15;
            r.terminationSignal = 15;
            r.timedOut = true;
            r.out = "/usr/local/bin/tarn";
            return r;
        }
    };
    auto shell = std::make_shared<HangingShell>();
    CLIInstaller installer({env.bundle(), nullptr, shell});
    EXPECT_EQ(installer.checkInstallationStatus(), InstallationStatus::notInstalled());
    EXPECT_EQ(shell->limit, std::chrono::milliseconds(3000));
}

} // namespace
} // namespace tarnwick::testing
