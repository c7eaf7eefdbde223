// The alias block in the shells' configuration files, compared byte for byte, and the alias
// line as the shells themselves read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "core/cliinstall/CLIInstaller.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/core/cliinstall/EmulatedHome.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>; // path under HOME -> content

const std::string kZshBlock = "# Tarnwick CLI alias\nalias tarnwick=\"TOOL\"\n";
const std::string kFishBlock = "# Tarnwick CLI alias\nalias tarnwick \"TOOL\"\n";

struct AliasCase {
    const char* name;
    ShellType shell;
    Files before;
    std::string steps; // "install", "remove", separated by spaces
    Files after;       // every file under HOME afterwards
};

void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.name; }

std::string replaceTool(std::string text, const std::string& tool)
{
    for (auto at = text.find("TOOL"); at != std::string::npos; at = text.find("TOOL", at + tool.size()))
        text.replace(at, 4, tool);
    return text;
}

Files filesUnder(const fs::path& home)
{
    Files files;
    for (auto& entry : fs::recursive_directory_iterator(home)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), home).string()] = readFile(entry.path());
    }
    return files;
}

class CLIInstallerAliasTest : public ::testing::TestWithParam<AliasCase> {};

TEST_P(CLIInstallerAliasTest, FilesMatchByteForByte)
{
    const AliasCase& c = GetParam();
    EmulatedHome env;
    for (const auto& [path, content] : c.before)
        writeFile(env.home() / path, content);
    CLIInstaller installer({env.bundle(), nullptr, nullptr});

    std::istringstream steps(c.steps);
    for (std::string step; steps >> step;) {
        auto result = step == "install" ? installer.installAlias(c.shell) : installer.removeAlias(c.shell);
        ASSERT_TRUE(result) << step << ": " << result.error();
    }

    Files expected;
    for (const auto& [path, content] : c.after)
        expected[path] = replaceTool(content, env.tool().string());
    EXPECT_EQ(filesUnder(env.home()), expected);
}

const std::string kUserLines = "export EDITOR=vim\n\n\n\nalias tarnwick2='/opt/t2'\n# alias tarnwick=\"/old\"\n"
                               "# Tarnwick CLI alias\n\nalias ll='ls -l'\n\n";

INSTANTIATE_TEST_SUITE_P(
    Table, CLIInstallerAliasTest,
    ::testing::Values(
        AliasCase{"MissingFile", ShellType::zsh, {}, "install", {{".zshrc", kZshBlock}}},
        AliasCase{"EmptyFile", ShellType::zsh, {{".zshrc", ""}}, "install", {{".zshrc", kZshBlock}}},
        AliasCase{"NoFinalNewline", ShellType::zsh, {{".zshrc", "export A=1"}}, "install",
                  {{".zshrc", "export A=1\n\n" + kZshBlock.substr(0, kZshBlock.size() - 1)}}},
        AliasCase{"NoFinalNewlineRemovedByteForByte", ShellType::zsh, {{".zshrc", "export A=1"}},
                  "install install remove", {{".zshrc", "export A=1"}}},
        AliasCase{"EmptyFileRemovedByteForByte", ShellType::zsh, {{".zshrc", ""}}, "install remove", {{".zshrc", ""}}},
        AliasCase{"InstallingTwiceKeepsOneBlock", ShellType::zsh, {{".zshrc", "export A=1\n"}}, "install install",
                  {{".zshrc", "export A=1\n\n" + kZshBlock}}},
        AliasCase{"OlderBlockMovesToTheEnd", ShellType::zsh,
                  {{".zshrc", "a\n\n# Tarnwick CLI alias\nalias tarnwick=\"/Old/Tarnwick.app/Contents/MacOS/TarnwickCLI\"\nb\n"}},
                  "install", {{".zshrc", "a\nb\n\n" + kZshBlock}}},
        AliasCase{"UsersOwnLinesKept", ShellType::zsh, {{".zshrc", kUserLines}}, "install",
                  {{".zshrc", kUserLines + "\n" + kZshBlock}}},
        AliasCase{"RemovingRestoresEveryOtherByte", ShellType::zsh, {{".zshrc", kUserLines}}, "install remove",
                  {{".zshrc", kUserLines}}},
        AliasCase{"RemovingKeepsTextAroundTheBlock", ShellType::zsh,
                  {{".zshrc", "a\n\n# Tarnwick CLI alias\nalias tarnwick=\"/x/TarnwickCLI\"\n\n\nb"}}, "remove",
                  {{".zshrc", "a\n\n\nb"}}},
        AliasCase{"RemovingEveryBlock", ShellType::zsh,
                  {{".zshrc", "# Tarnwick CLI alias\nalias tarnwick=\"/a\"\nx\n\n# Tarnwick CLI alias\nalias tarnwick=\"/b\"\n"}},
                  "remove", {{".zshrc", "x\n"}}},
        AliasCase{"RemovingFromMissingFileWritesNothing", ShellType::zsh, {}, "remove", {}},
        AliasCase{"BashProfileWhenItExists", ShellType::bash, {{".bash_profile", "PS1='$ '\n"}, {".bashrc", "x\n"}},
                  "install", {{".bash_profile", "PS1='$ '\n\n" + kZshBlock}, {".bashrc", "x\n"}}},
        AliasCase{"BashrcOtherwise", ShellType::bash, {}, "install", {{".bashrc", kZshBlock}}},
        AliasCase{"FishFolderCreated", ShellType::fish, {}, "install", {{".config/fish/config.fish", kFishBlock}}},
        AliasCase{"FishRemove", ShellType::fish, {{".config/fish/config.fish", "set -x A 1\n"}}, "install remove",
                  {{".config/fish/config.fish", "set -x A 1\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CLIInstallerAliasChecksTest, StatusFollowsOurBlockOnly)
{
    EmulatedHome env;
    CLIInstaller installer({env.bundle(), nullptr, nullptr});

    EXPECT_EQ(installer.checkAliasStatus(ShellType::zsh), AliasStatus::configFileNotFound);
    writeFile(env.home() / ".zshrc", "alias tarnwick2='/opt/t2'\n");
    EXPECT_EQ(installer.checkAliasStatus(ShellType::zsh), AliasStatus::notInstalled);
    EXPECT_FALSE(installer.isCommandAvailable());

    ASSERT_TRUE(installer.installAlias(ShellType::bash));
    EXPECT_EQ(installer.checkAliasStatus(ShellType::bash), AliasStatus::installed);
    EXPECT_EQ(installer.getShellsWithAlias(), std::vector<ShellType>{ShellType::bash});
    EXPECT_TRUE(installer.isCommandAvailable());
    EXPECT_EQ(installer.getReloadCommand(ShellType::bash), "source ~/.bashrc");

    ASSERT_TRUE(installer.removeAlias(ShellType::bash));
    EXPECT_EQ(installer.checkAliasStatus(ShellType::bash), AliasStatus::notInstalled);
    EXPECT_FALSE(installer.isCommandAvailable());
}

// A line break in the bundle's path would split the alias line, and removal would leave half
// of it behind: such a path is refused and nothing is written.
TEST(CLIInstallerAliasChecksTest, BundlePathWithALineBreakIsRefused)
{
    EmulatedHome env;
    writeFile(env.home() / ".zshrc", "export A=1\n");
    for (const char* folder : {"My\nApps", "My\rApps"}) {
        CLIInstaller installer({env.home() / folder / "Tarnwick.app", nullptr, nullptr});
        auto result = installer.installAlias(ShellType::zsh);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("cannot be written into an alias"), std::string::npos);
        EXPECT_EQ(readFile(env.home() / ".zshrc"), "export A=1\n");
    }
}

TEST(CLIInstallerAliasChecksTest, FileThatIsNotUtf8IsLeftAlone)
{
    EmulatedHome env;
    CLIInstaller installer({env.bundle(), nullptr, nullptr});
    const std::string latin1 = "# caf\xe9\n";
    writeFile(env.home() / ".zshrc", latin1);

    EXPECT_EQ(installer.checkAliasStatus(ShellType::zsh), AliasStatus::configFileNotFound);
    EXPECT_FALSE(installer.installAlias(ShellType::zsh));
    EXPECT_FALSE(installer.removeAlias(ShellType::zsh));
    EXPECT_EQ(readFile(env.home() / ".zshrc"), latin1);
}

TEST(CLIInstallerAliasChecksTest, LinkedConfigurationFileStaysALink)
{
    EmulatedHome env;
    CLIInstaller installer({env.bundle(), nullptr, nullptr});
    writeFile(env.dir() / "dotfiles/zshrc", "export A=1\n");
    fs::permissions(env.dir() / "dotfiles/zshrc", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(env.dir() / "dotfiles/zshrc", env.home() / ".zshrc");

    ASSERT_TRUE(installer.installAlias(ShellType::zsh));

    EXPECT_TRUE(fs::is_symlink(env.home() / ".zshrc"));
    EXPECT_EQ(readFile(env.dir() / "dotfiles/zshrc"), replaceTool("export A=1\n\n" + kZshBlock, env.tool().string()));
    EXPECT_EQ(fs::status(env.dir() / "dotfiles/zshrc").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The shells read the alias line back: a tool path with every character that means something to
// them still runs the tool, and nothing in the path runs as a command.
struct ShellRun {
    ShellType shell;
    const char* program;
    std::string script;
};

void PrintTo(const ShellRun& c, std::ostream* os) { *os << c.program; }

class CLIInstallerAliasShellTest : public ::testing::TestWithParam<ShellRun> {};

TEST_P(CLIInstallerAliasShellTest, AliasRunsTheTool)
{
    const ShellRun& run = GetParam();
    const fs::path shell = platform::paths::findInPath(run.program);
    if (shell.empty())
        GTEST_SKIP() << run.program << " is not installed";
    EmulatedHome env("it's \"odd\" $(touch pwned) `touch pwned` \\n !x & ; #");
    CLIInstaller installer({env.bundle(), nullptr, nullptr});
    ASSERT_TRUE(installer.installAlias(run.shell));

    platform::ProcessRequest request{.program = shell, .args = {"-c", run.script}};
    request.environment["HOME"] = env.home().string();
    request.workingDirectory = env.dir();
    auto result = platform::ProcessRunner().run(request);

    EXPECT_EQ(result.out, "ran:hello\n") << result.err;
    EXPECT_FALSE(fs::exists(env.dir() / "pwned"));
}

INSTANTIATE_TEST_SUITE_P(
    Shells, CLIInstallerAliasShellTest,
    ::testing::Values(ShellRun{ShellType::zsh, "zsh", "source ~/.zshrc; eval 'tarnwick hello'"},
                      ShellRun{ShellType::bash, "bash", "shopt -s expand_aliases; source ~/.bashrc; eval 'tarnwick hello'"},
                      ShellRun{ShellType::fish, "fish", "source ~/.config/fish/config.fish; tarnwick hello"}),
    [](const auto& info) { return std::string(info.param.program); });

} // namespace
} // namespace tarnwick::testing
