// The login item and the URL schemes as desktop entries in a private XDG home: what GIO and the
// session read, every other line of mimeapps.list kept, and the failures of unwritable folders.
#include "platform/loginitem/DesktopEntry.h"
#include "platform/loginitem/LoginItemService.h"
#include "platform/loginitem/UrlSchemes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DesktopFilesTest : public ::testing::Test {
protected:
    TempDir dir{"tarnwick-loginitem"};
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    fs::path executable = dir.path() / "My Apps/Tar\"nwick 100%.app/Contents/MacOS/Tarnwick";
};

TEST(DesktopEntryTest, ExecArgumentsReadBackAsWritten)
{
    for (std::string path : {"/Applications/Tarnwick.app/Contents/MacOS/Tarnwick", "/tmp/a b/$HOME/`x`/\\y/\"q\"/50%"}) {
        const std::string exec = desktopentry::quotedExecArgument(path) + " %u";
        EXPECT_EQ(desktopentry::execProgram(exec), path) << exec;
    }
    EXPECT_EQ(desktopentry::quotedExecArgument("/a b/c%"), "\"/a b/c%%\"");
    EXPECT_EQ(desktopentry::value("[Other]\nExec=x\n[Desktop Entry]\nHidden = true\n", "Hidden"), "true");
    EXPECT_EQ(desktopentry::value("[Other]\nExec=x\n", "Exec"), std::nullopt);
}

TEST_F(DesktopFilesTest, LoginItemRegistersAndUnregisters)
{
    AutostartLoginItem item(executable);
    EXPECT_EQ(AutostartLoginItem::entryFile(), dir.path() / "config/autostart/com.ovrin.Tarnwick.desktop");
    EXPECT_EQ(item.status(), LoginItemService::Status::notRegistered);
    EXPECT_FALSE(item.unregisterService()) << "nothing to unregister";

    ASSERT_TRUE(item.registerService());
    fs::create_directories(executable.parent_path());
    std::ofstream(executable) << "";
    EXPECT_EQ(item.status(), LoginItemService::Status::enabled);
    const std::string text = read(AutostartLoginItem::entryFile());
    EXPECT_EQ(desktopentry::execProgram(*desktopentry::value(text, "Exec")), executable.string());
    EXPECT_NE(text.find(" --background-launch\n"), std::string::npos);

    // Another program's entry under our name is not ours.
    AutostartLoginItem other(dir.path() / "Other.app/Contents/MacOS/Other");
    EXPECT_EQ(other.status(), LoginItemService::Status::notRegistered);

    std::ofstream(AutostartLoginItem::entryFile(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(item.status(), LoginItemService::Status::requiresApproval);
    ASSERT_TRUE(item.registerService()) << "registering again replaces a hidden entry";
    EXPECT_EQ(item.status(), LoginItemService::Status::enabled);

    ASSERT_TRUE(item.unregisterService());
    EXPECT_FALSE(fs::exists(AutostartLoginItem::entryFile()));
}

TEST_F(DesktopFilesTest, LoginItemInAReadOnlyFolderFails)
{
    // Root writes into read-only folders; a file where the folder should be stops it too.
    const fs::path folder = AutostartLoginItem::entryFile().parent_path();
    const bool root = ::geteuid() == 0;
    if (root) {
        fs::create_directories(folder.parent_path());
        std::ofstream(folder) << "";
    } else {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto result = AutostartLoginItem(executable).registerService();
    if (!root)
        fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, "SMAppServiceErrorDomain");
    EXPECT_NE(result.error().code, 0);
    if (!root)
        EXPECT_EQ(result.error().code, EACCES);
    EXPECT_TRUE(result.error().localizedDescription.starts_with("The operation couldn't be completed. ("));
    EXPECT_NE(result.error().userInfo.find("NSFilePath"), std::string::npos);
}

TEST(MimeAppsTest, DefaultsAreSetAndEveryOtherLineKept)
{
    const std::vector<std::string> schemes{"tarnwick", "wyrlo-spike-provider"};
    struct Case {
        std::string name, before, after;
    };
    const Case cases[] = {
        {"empty", "", "[Default Applications]\nx-scheme-handler/tarnwick=t.desktop\nx-scheme-handler/wyrlo-spike-provider=t.desktop\n"},
        {"other groups and defaults kept, ours replaced",
         "# mine\n[Added Associations]\nx-scheme-handler/tarnwick=old.desktop;\n\n[Default Applications]\n"
         "text/html=firefox.desktop\nx-scheme-handler/tarnwick=old.desktop\n\n[Removed Associations]\nimage/png=a.desktop\n",
         "# mine\n[Added Associations]\nx-scheme-handler/tarnwick=old.desktop;\n\n[Default Applications]\n"
         "text/html=firefox.desktop\n\nx-scheme-handler/tarnwick=t.desktop\nx-scheme-handler/wyrlo-spike-provider=t.desktop\n"
         "[Removed Associations]\nimage/png=a.desktop\n"},
        {"no defaults group yet", "[Added Associations]\ntext/plain=gedit.desktop;\n",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
         "x-scheme-handler/tarnwick=t.desktop\nx-scheme-handler/wyrlo-spike-provider=t.desktop\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mimeAppsWithDefaults(c.before, schemes, "t.desktop"), c.after) << c.name;
        // A second registration changes nothing.
        EXPECT_EQ(mimeAppsWithDefaults(c.after, schemes, "t.desktop"), c.after) << c.name;
    }
}

TEST_F(DesktopFilesTest, UrlSchemesAreRegisteredForTheDesktop)
{
    fs::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config/mimeapps.list") << "[Default Applications]\ntext/html=firefox.desktop\n";
    UrlSchemeRegistration registration;
    registration.executable = executable;
    registration.schemes = {"tarnwick", "wyrlo-spike-provider", "wyrlo-spike-consumer"};
    ASSERT_TRUE(registerUrlSchemes(registration));

    const std::string entry = read(dir.path() / "data/applications/com.ovrin.Tarnwick.desktop");
    EXPECT_EQ(desktopentry::value(entry, "MimeType"),
              "x-scheme-handler/tarnwick;x-scheme-handler/wyrlo-spike-provider;x-scheme-handler/wyrlo-spike-consumer;");
    auto exec = desktopentry::value(entry, "Exec");
    ASSERT_TRUE(exec);
    EXPECT_TRUE(exec->ends_with(" %u"));
    EXPECT_EQ(desktopentry::execProgram(*exec), executable.string());
    const std::string mime = read(dir.path() / "config/mimeapps.list");
    EXPECT_NE(mime.find("text/html=firefox.desktop\n"), std::string::npos);
    EXPECT_NE(mime.find("x-scheme-handler/wyrlo-spike-consumer=com.ovrin.Tarnwick.desktop\n"), std::string::npos);
}

TEST_F(DesktopFilesTest, UnwritableMimeAppsLosesNothing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    fs::create_directories(dir.path() / "config");
    const std::string before = "[Default Applications]\ntext/html=firefox.desktop\n";
    std::ofstream(dir.path() / "config/mimeapps.list") << before;
    fs::permissions(dir.path() / "config", fs::perms::owner_read | fs::perms::owner_exec);
    UrlSchemeRegistration registration;
    registration.executable = executable;
    registration.schemes = {"tarnwick"};
    auto result = registerUrlSchemes(registration);
    fs::permissions(dir.path() / "config", fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("mimeapps.list"), std::string::npos) << result.error();
    EXPECT_EQ(read(dir.path() / "config/mimeapps.list"), before);
    EXPECT_EQ(fs::directory_iterator(dir.path() / "config") == fs::directory_iterator(), false);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "config"), fs::directory_iterator()), 1)
        << "no temporary file left behind";
}

} // namespace
