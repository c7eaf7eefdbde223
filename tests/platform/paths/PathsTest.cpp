#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"

namespace paths = tarnwick::platform::paths;
namespace fs = std::filesystem;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;
using tarnwick::testing::writeFile;

namespace {

mode_t modeOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

void makeExecutable(const fs::path& p, const std::string& text = "#!/bin/sh\nexit 0\n")
{
    writeFile(p, text);
    ::chmod(p.c_str(), 0755);
}

TEST(Paths, LocationsFollowHome)
{
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path().string());
    const fs::path h = home.path();
    const std::pair<fs::path, fs::path> cases[] = {
        {paths::home(), h},
        {paths::preferencesDir(), h / "Library/Preferences"},
        {paths::preferencesFile("com.apple.dock"), h / "Library/Preferences/com.apple.dock.plist"},
        {paths::applicationSupportDir(), h / "Library/Application Support/Tarnwick"},
        {paths::storeFile(), h / "Library/Application Support/Tarnwick/Tarnwick.sqlite"},
        {paths::themesDir(), h / "Library/Application Support/Tarnwick/Themes"},
        {paths::customSpacesDir(), h / "Library/Application Support/Tarnwick/CustomSpaces"},
        {paths::logsDir(), h / "Library/Logs/Tarnwick"},
        {paths::appGroupContainer(), h / "Library/Group Containers/group.com.ovrin.zarnholt"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);

    // A change of HOME is seen at once.
    TempDir other;
    ScopedEnv otherEnv("HOME", other.path().string());
    EXPECT_EQ(paths::storeFile(), other.path() / "Library/Application Support/Tarnwick/Tarnwick.sqlite");
}

TEST(Paths, AppGroupContainerIsPrivate)
{
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path().string());
    fs::path container = paths::appGroupContainer();
    ASSERT_TRUE(fs::is_directory(container));
    EXPECT_EQ(modeOf(container), 0700u);

    // One left open by an older run is tightened.
    ::chmod(container.c_str(), 0755);
    EXPECT_EQ(paths::appGroupContainer(), container);
    EXPECT_EQ(modeOf(container), 0700u);
}

TEST(Paths, SystemPathsLieUnderTheRoot)
{
    {
        ScopedEnv rootEnv("TARNWICK_ROOT", std::nullopt);
        EXPECT_EQ(paths::systemRoot(), "/");
        EXPECT_EQ(paths::systemPath("/Applications"), "/Applications");
    }
    TempDir root;
    ScopedEnv rootEnv("TARNWICK_ROOT", root.path().string());
    EXPECT_EQ(paths::systemRoot(), root.path());
    EXPECT_EQ(paths::systemPath("/Applications"), root.path() / "Applications");
    EXPECT_EQ(paths::systemPath("/System/Applications/Utilities"), root.path() / "System/Applications/Utilities");
    EXPECT_EQ(paths::systemPath("/opt/homebrew/bin"), root.path() / "opt/homebrew/bin");
}

TEST(Paths, SystemProgramsResolveRootThenStandInThenPath)
{
    TempDir t;
    fs::path root = t / "root", libexec = t / "libexec", bin = t / "bin";
    makeExecutable(root / "usr/bin/defaults");
    makeExecutable(libexec / "defaults");
    makeExecutable(libexec / "PlistBuddy");
    makeExecutable(bin / "PlistBuddy");
    makeExecutable(bin / "iconutil");
    writeFile(libexec / "xattr", "not executable");
    ScopedEnv rootEnv("TARNWICK_ROOT", root.string());
    ScopedEnv libexecEnv("TARNWICK_LIBEXEC", libexec.string());
    ScopedEnv pathEnv("PATH", bin.string());

    const std::pair<const char*, fs::path> cases[] = {
        {"/usr/bin/defaults", root / "usr/bin/defaults"},
        {"/usr/libexec/PlistBuddy", libexec / "PlistBuddy"},
        {"/usr/bin/iconutil", bin / "iconutil"},
        // Nothing anywhere: the root path, so running it reports the missing program.
        {"/usr/bin/open", root / "usr/bin/open"},
        // A stand-in that cannot run is passed over.
        {"/usr/bin/xattr", root / "usr/bin/xattr"},
    };
    for (const auto& [macPath, expected] : cases) {
        SCOPED_TRACE(macPath);
        EXPECT_EQ(paths::systemProgram(macPath), expected);
    }
}

TEST(Paths, PrivateTempDirUsesRuntimeDirWhenSafe)
{
    TempDir runtime;
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
    fs::path dir = paths::privateTempDir();
    EXPECT_EQ(dir, runtime / "tarnwick");
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(paths::privateTempDir(), dir);
}

// The unsafe shapes a folder of ours can be found in; a test makes one at `target`.
struct UnsafeFolder {
    const char* name;
    void (*prepare)(const fs::path& target, const fs::path& scratch);
    bool needsRoot;
};
const UnsafeFolder kUnsafeFolders[] = {
    {"open to others", [](const fs::path& t, const fs::path&) {
         fs::create_directory(t);
         ::chmod(t.c_str(), 0777);
     }, false},
    {"group readable", [](const fs::path& t, const fs::path&) {
         fs::create_directory(t);
         ::chmod(t.c_str(), 0750);
     }, false},
    {"link to a private folder", [](const fs::path& t, const fs::path& scratch) {
         fs::create_directory(scratch / "elsewhere");
         ::chmod((scratch / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(scratch / "elsewhere", t);
     }, false},
    {"a file", [](const fs::path& t, const fs::path&) { writeFile(t, ""); }, false},
    {"owned by someone else", [](const fs::path& t, const fs::path&) {
         fs::create_directory(t);
         ::chmod(t.c_str(), 0700);
         ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0);
     }, true},
};

// A folder that privateTempDir refused: another one, private and ours, and the refused one is
// left as it was.
void expectRefused(const fs::path& target, const struct stat& before)
{
    fs::path dir = paths::privateTempDir();
    EXPECT_NE(dir, target);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir)));
    EXPECT_EQ(modeOf(dir), 0700u);
    struct stat owner {};
    ::stat(dir.c_str(), &owner);
    EXPECT_EQ(owner.st_uid, ::geteuid());
    EXPECT_EQ(modeOf(target), before.st_mode & 07777);
}

TEST(Paths, PrivateTempDirRefusesUnsafeFolders)
{
    for (const auto& c : kUnsafeFolders) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        TempDir runtime, scratch, tmp;
        fs::path target = runtime / "tarnwick";
        c.prepare(target, scratch.path());
        ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
        ScopedEnv tmpEnv("TMPDIR", tmp.path().string());
        struct stat before {};
        ::lstat(target.c_str(), &before);
        expectRefused(target, before);
    }
}

// Without a runtime folder every process of the user meets in one folder, so a second start
// finds the first one's socket.
TEST(Paths, WithoutARuntimeFolderTheUserHasOnePrivateFolder)
{
    TempDir tmp;
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpEnv("TMPDIR", tmp.path().string());
    const fs::path expected = tmp / ("tarnwick-" + std::to_string(::geteuid()));
    fs::path dir = paths::privateTempDir();
    EXPECT_EQ(dir, expected);
    EXPECT_EQ(modeOf(dir), 0700u);
    // It is shared, so releasing leaves it.
    paths::releasePrivateTempDir();
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(paths::privateTempDir(), expected);

    // The same folder from another process.
    tarnwick::platform::ProcessRequest request;
    request.program = paths::currentExecutable().parent_path() / "tw_tests_platform_paths_probe";
    request.args = {"--temp"};
    auto probed = tarnwick::platform::ProcessRunner().run(request);
    ASSERT_TRUE(probed.succeeded()) << probed.err;
    EXPECT_EQ(probed.out, expected.string() + "\n");
}

TEST(Paths, AnUnsafePerUserFolderGivesAFolderOfThisProcessAlone)
{
    for (const auto& c : kUnsafeFolders) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        TempDir tmp, scratch;
        ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv tmpEnv("TMPDIR", tmp.path().string());
        const fs::path target = tmp / ("tarnwick-" + std::to_string(::geteuid()));
        c.prepare(target, scratch.path());
        struct stat before {};
        ::lstat(target.c_str(), &before);
        expectRefused(target, before);
        EXPECT_EQ(paths::privateTempDir(), paths::privateTempDir());
        paths::releasePrivateTempDir();
    }
}

// Runs the probe from `exe` with TARNWICK_BUNDLE as given and TARNWICK_LIBEXEC unset.
std::pair<std::string, std::string> probe(const fs::path& exe, const std::optional<std::string>& bundleEnv)
{
    fs::create_directories(exe.parent_path());
    fs::copy_file(paths::currentExecutable().parent_path() / "tw_tests_platform_paths_probe", exe,
                  fs::copy_options::overwrite_existing);
    tarnwick::platform::ProcessRequest request;
    request.program = exe;
    request.environment["TARNWICK_BUNDLE"] = bundleEnv;
    request.environment["TARNWICK_LIBEXEC"] = std::nullopt;
    auto r = tarnwick::platform::ProcessRunner().run(request);
    EXPECT_TRUE(r.succeeded()) << r.startError.value_or("") << r.err;
    auto newline = r.out.find('\n');
    return {r.out.substr(0, newline), r.out.substr(newline + 1, r.out.size() - newline - 2)};
}

TEST(Paths, MainBundleComesFromTheExecutable)
{
    TempDir t;
    fs::path root = fs::canonical(t.path());
    struct Case {
        fs::path exe;
        std::optional<std::string> bundleEnv;
        fs::path bundle;
        fs::path libexec;
    };
    const Case cases[] = {
        // Inside a bundle the executable decides, even when the variable names another.
        {root / "Tarnwick.app/Contents/MacOS/Tarnwick", std::nullopt, root / "Tarnwick.app", root / "libexec"},
        {root / "Other.app/Contents/MacOS/Other", (root / "Tarnwick.app").string(), root / "Other.app", root / "libexec"},
        // Outside one the variable names the bundle.
        {root / "bin/tool", (root / "Build/Tarnwick.app").string(), root / "Build/Tarnwick.app", root / "Build/libexec"},
        // Neither: the executable's folder, as for a bare program; a stand-in finds its siblings.
        {root / "libexec/defaults", std::nullopt, root / "libexec", root / "libexec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe.string());
        auto [bundle, libexec] = probe(c.exe, c.bundleEnv);
        EXPECT_EQ(bundle, c.bundle.string());
        EXPECT_EQ(libexec, c.libexec.string());
    }
}

TEST(Paths, LibexecFromEnvironment)
{
    ScopedEnv libexecEnv("TARNWICK_LIBEXEC", "/opt/tarnwick/libexec");
    EXPECT_EQ(paths::libexecDir(), "/opt/tarnwick/libexec");
}

} // namespace
