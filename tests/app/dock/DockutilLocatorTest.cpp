// Finding dockutil: the two fixed folders under the system root, then the user's login shell.
#include "app/dock/DockManager.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

class DockutilLocatorTest : public ::testing::Test {
protected:
    EmulatedMac mac{EmulatedMac::Options{.startDock = false}};
    ConsoleCapture console;

    fs::path install(const std::string& macPath, bool executable = true)
    {
        auto file = mac.systemRoot() / macPath.substr(1);
        writeFile(file, "#!/bin/sh\n");
        fs::permissions(file, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return file;
    }
    void loginProfile(const std::string& text) { writeFile(mac.home() / ".zprofile", text + "\n"); }
};

constexpr const char* kViaPathCheck = "dockutil not found in common paths, checking PATH using 'command -v'...";

TEST_F(DockutilLocatorTest, FixedFoldersComeFirst)
{
    auto homebrew = install("/opt/homebrew/bin/dockutil");
    auto local = install("/usr/local/bin/dockutil");
    EXPECT_EQ(DockManager::locateDockutil(), homebrew.string());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"dockutil found via direct path: " + homebrew.string()});

    // A file that cannot be run does not count.
    fs::permissions(homebrew, fs::perms::owner_read);
    console.clear();
    EXPECT_EQ(DockManager::locateDockutil(), local.string());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"dockutil found via direct path: " + local.string()});
}

TEST_F(DockutilLocatorTest, LoginShellLookup)
{
    // The emulated Mac puts its stand-in programs, dockutil among them, first on PATH.
    const std::string standIn = (libexecDir() / "dockutil").string();
    EXPECT_EQ(DockManager::locateDockutil(), standIn);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{kViaPathCheck, "dockutil found via PATH ('command -v'): " + standIn}));

    struct Case {
        const char* what;
        std::string profile;
        std::string found;
    };
    auto notExecutable = install("/Users/Shared/dockutil", false);
    const Case cases[] = {
        {"nothing on PATH", "path=(/usr/bin /bin)", ""},
        {"a path that is not executable", "hash dockutil='" + notExecutable.string() + "'", notExecutable.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        loginProfile(c.profile);
        console.clear();
        EXPECT_EQ(DockManager::locateDockutil(), std::nullopt);
        EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                       kViaPathCheck,
                                       "dockutil check via PATH failed or path not executable: '" + c.found + "'"}));
    }
}

TEST_F(DockutilLocatorTest, HungLoginProfileIsCutShort)
{
    loginProfile("echo /usr/bin/true; exec sleep 60");
    EXPECT_EQ(DockManager::locateDockutil(), std::nullopt);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   kViaPathCheck, "dockutil check via PATH failed or path not executable: '/usr/bin/true'"}));
}

} // namespace
