#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

// What another user (or a mistake) can leave where a private folder of ours belongs; a test
// makes one at `target`. None of them is ever used or changed.
struct ForeignShape {
    const char* name;
    void (*prepare)(const fs::path& target, const fs::path& scratch);
    bool needsRoot;
};
const ForeignShape kForeignShapes[] = {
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
    {"owned by someone else, open to all", [](const fs::path& t, const fs::path&) {
         fs::create_directory(t);
         ::chmod(t.c_str(), 0777);
         ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0);
     }, true},
};

struct Planted {
    fs::path target;
    struct stat before {};
};
Planted plant(const ForeignShape& shape, const fs::path& target, const fs::path& scratch)
{
    shape.prepare(target, scratch);
    Planted planted{target, {}};
    ::lstat(target.c_str(), &planted.before);
    return planted;
}

// The folder privateTempDir gave is private and ours, and what was planted is as it was.
void expectPrivateAndPlantedUntouched(const fs::path& dir, const Planted& planted)
{
    EXPECT_NE(dir, planted.target);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir))) << dir;
    EXPECT_EQ(modeOf(dir), 0700u);
    struct stat owner {};
    ::lstat(dir.c_str(), &owner);
    EXPECT_EQ(owner.st_uid, ::geteuid());
    struct stat now {};
    ASSERT_EQ(::lstat(planted.target.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, planted.before.st_mode);
    EXPECT_EQ(now.st_uid, planted.before.st_uid);
}

std::vector<fs::path> entriesOf(const fs::path& folder)
{
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// privateTempDir() of a process of its own (the probe), in this environment.
std::string probedTempDir()
{
    tarnwick::platform::ProcessRequest request;
    request.program = paths::currentExecutable().parent_path() / "tw_tests_platform_paths_probe";
    request.args = {"--temp"};
    auto probed = tarnwick::platform::ProcessRunner().run(request);
    EXPECT_TRUE(probed.succeeded()) << probed.err;
    return probed.out.empty() ? std::string() : probed.out.substr(0, probed.out.size() - 1);
}

TEST(Paths, PrivateTempDirRefusesForeignRuntimeFolders)
{
    for (const auto& shape : kForeignShapes) {
        SCOPED_TRACE(shape.name);
        if (shape.needsRoot && ::geteuid() != 0)
            continue;
        TempDir runtime, scratch, home, tmp;
        ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
        ScopedEnv tmpEnv("TMPDIR", tmp.path().string());
        ScopedEnv homeEnv("HOME", home.path().string());
        ScopedEnv cacheEnv("XDG_CACHE_HOME", std::nullopt);
        auto planted = plant(shape, runtime / "tarnwick", scratch.path());
        fs::path dir = paths::privateTempDir();
        expectPrivateAndPlantedUntouched(dir, planted);
        EXPECT_EQ(dir, home / ".cache/tarnwick-runtime");
    }
}

// A folder of ours left open (an older version, a umask, a hand's chmod) is closed again and
// used; what other users put into it meanwhile is removed, our own files stay.
TEST(Paths, AFolderOfOursWithOtherModesIsRepaired)
{
    TempDir runtime, home, scratch, tmp;
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv cacheEnv("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv tmpEnv("TMPDIR", tmp.path().string());
    writeFile(scratch / "kept", "");
    struct Place {
        const char* name;
        bool runtimeFolder;
        fs::path folder;
    };
    const Place places[] = {
        {"runtime folder", true, runtime / "tarnwick"},
        {"cache folder", false, home / ".cache/tarnwick-runtime"},
    };
    for (const auto& place : places) {
        for (mode_t mode : {0777u, 0750u, 0500u, 01700u}) {
            SCOPED_TRACE(std::string(place.name) + " at " + std::to_string(mode));
            ScopedEnv runtimeEnv("XDG_RUNTIME_DIR",
                                 place.runtimeFolder ? std::optional(runtime.path().string()) : std::nullopt);
            const fs::path& folder = place.folder;
            fs::create_directories(folder);
            writeFile(folder / "ours.sock", "");
            if (::geteuid() == 0) {
                writeFile(folder / "theirs/app.sock", "");
                ASSERT_EQ(::chown((folder / "theirs").c_str(), 65534, 65534), 0);
                fs::create_directory_symlink(scratch.path(), folder / "their-link");
                ASSERT_EQ(::lchown((folder / "their-link").c_str(), 65534, 65534), 0);
            }
            ::chmod(folder.c_str(), mode);
            EXPECT_EQ(paths::privateTempDir(), folder);
            EXPECT_EQ(modeOf(folder), 0700u);
            EXPECT_EQ(entriesOf(folder), std::vector<fs::path>{folder / "ours.sock"});
            EXPECT_TRUE(fs::exists(scratch / "kept")) << "a link is removed, not followed";
            fs::remove_all(folder);
        }
    }
}

// Without a runtime folder every process of the user meets in one folder in the user's cache
// folder, so a second start finds the first one's socket, whatever another user planted in the
// shared temporary folder.
TEST(Paths, WithoutARuntimeFolderTheUserHasOnePrivateFolder)
{
    TempDir tmp, home, scratch;
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpEnv("TMPDIR", tmp.path().string());
    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv cacheEnv("XDG_CACHE_HOME", std::nullopt);
    const fs::path expected = home / ".cache/tarnwick-runtime";
    fs::path dir = paths::privateTempDir();
    EXPECT_EQ(dir, expected);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(home / ".cache"), 0700u) << "made as the standard asks";
    // It is shared, so releasing leaves it.
    paths::releasePrivateTempDir();
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(paths::privateTempDir(), expected);
    // The same folder from another process, and nothing left in the temporary folder.
    EXPECT_EQ(probedTempDir(), expected.string());
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // What another user plants where the per-user folder used to be changes nothing.
    const fs::path inTmp = tmp / ("tarnwick-" + std::to_string(::geteuid()));
    for (const auto& shape : kForeignShapes) {
        SCOPED_TRACE(shape.name);
        if (shape.needsRoot && ::geteuid() != 0)
            continue;
        auto planted = plant(shape, inTmp, scratch.path());
        EXPECT_EQ(paths::privateTempDir(), expected);
        EXPECT_EQ(probedTempDir(), expected.string());
        expectPrivateAndPlantedUntouched(expected, planted);
        EXPECT_EQ(entriesOf(tmp.path()), std::vector<fs::path>{inTmp});
        fs::remove_all(inTmp);
        fs::remove_all(scratch / "elsewhere");
    }

    // XDG_CACHE_HOME moves it.
    ScopedEnv movedCache("XDG_CACHE_HOME", (home / "cache").string());
    EXPECT_EQ(paths::privateTempDir(), home / "cache/tarnwick-runtime");
}

// When the cache folder cannot be used the one in the temporary folder is, and when neither can
// the process makes one of its own, which is gone when it ends.
TEST(Paths, WithoutASafeSharedFolderTheProcessUsesOneOfItsOwnAndRemovesIt)
{
    for (const auto& shape : kForeignShapes) {
        SCOPED_TRACE(shape.name);
        if (shape.needsRoot && ::geteuid() != 0)
            continue;
        TempDir tmp, home, scratch, otherScratch;
        ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv tmpEnv("TMPDIR", tmp.path().string());
        ScopedEnv homeEnv("HOME", home.path().string());
        ScopedEnv cacheEnv("XDG_CACHE_HOME", std::nullopt);
        fs::create_directories(home / ".cache");
        auto inCache = plant(shape, home / ".cache/tarnwick-runtime", scratch.path());
        const fs::path inTmp = tmp / ("tarnwick-" + std::to_string(::geteuid()));
        EXPECT_EQ(paths::privateTempDir(), inTmp);
        expectPrivateAndPlantedUntouched(inTmp, inCache);
        fs::remove_all(inTmp);

        auto planted = plant(shape, inTmp, otherScratch.path());
        const fs::path own = paths::privateTempDir();
        expectPrivateAndPlantedUntouched(own, planted);
        EXPECT_EQ(own.parent_path(), tmp.path());
        EXPECT_EQ(paths::privateTempDir(), own) << "one per process";
        paths::releasePrivateTempDir();
        EXPECT_FALSE(fs::exists(own));

        // Another process's is removed when it ends: only what was planted is left.
        const std::string probed = probedTempDir();
        EXPECT_TRUE(probed.starts_with(tmp.path().string() + "/tarnwick-")) << probed;
        EXPECT_EQ(entriesOf(tmp.path()), std::vector<fs::path>{inTmp});
    }
}

// A home so deep that a socket's address in its cache folder would not fit: the folder in the
// temporary folder serves.
TEST(Paths, ACacheFolderTooDeepForSocketsIsPassedOver)
{
    TempDir tmp, home;
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpEnv("TMPDIR", tmp.path().string());
    ScopedEnv homeEnv("HOME", (home / std::string(80, 'h')).string());
    ScopedEnv cacheEnv("XDG_CACHE_HOME", std::nullopt);
    EXPECT_EQ(paths::privateTempDir(), tmp / ("tarnwick-" + std::to_string(::geteuid())));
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
