// The project rule on a temporary tree: which items count as projects (the extension test
// ignores case; plain folders count; packages, other files and missing items do not), the
// package list, and what the project field shows.
#include "app/actions/views/ProjectPath.h"
#include "platform/workspace/FilePackage.h"
#include "tests/app/actions/views/SheetTestSupport.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The URL form and the path form of the rule run over the same table, so the two cannot drift
// apart unnoticed.
TEST(ProjectPath, IsValidProjectURLOnATree)
{
    TempDir dir("tarnwick-projects");
    const fs::path root = dir.path();
    makeFolder(root / "site");
    makeFolder(root / "Proj.XCODEPROJ");
    makeFolder(root / "Work.xcworkspace");
    makeFile(root / "team.code-workspace");
    // Where the file system ignores case, this is the same file as the line before; both names
    // then still resolve to it and both cases hold.
    makeFile(root / "TEAM.Code-Workspace");
    makeFolder(root / "App.app/Contents");
    makeFolder(root / "Kit.framework");
    makeFile(root / "notes.txt");
    // The last extension decides: this name contains xcodeproj but ends in txt, so it is expected
    // to be refused.
    makeFile(root / "Proj.xcodeproj.txt");
    // A link to a folder counts as the folder it leads to, so the rule has to follow links.
    fs::create_directory_symlink(root / "site", root / "link-to-site");
    const std::vector<std::pair<std::string, bool>> cases{
        {"site", true},
        {"Proj.XCODEPROJ", true},
        {"Work.xcworkspace", true},
        {"team.code-workspace", true},
        {"TEAM.Code-Workspace", true},
        {"link-to-site", true},
        {"App.app", false},
        {"Kit.framework", false},
        {"notes.txt", false},
        {"Proj.xcodeproj.txt", false},
        {"gone", false},
        {"gone.code-workspace", false},
    };
    // The two missing names show that the item must exist: gone.code-workspace has a supported
    // extension and is refused all the same.
    for (const auto& [name, valid] : cases) {
        const fs::path path = root / name;
        EXPECT_EQ(isValidProjectURL(projectFileURL(path.string()), supportedProjectExtensions()), valid) << name;
        EXPECT_EQ(isValidProjectPath(path, supportedProjectExtensions()), valid) << name;
    }
    // The scheme matters, not just the last component: site is a valid folder in the tree, but an
    // https URL of that name is no project.
    EXPECT_FALSE(isValidProjectURL(*platform::Url::parse("https://example.com/site"), supportedProjectExtensions()));
    EXPECT_TRUE(isValidProjectURL(projectFileURL((root / "site").string()), {}))
        << "a plain folder needs no extension";
    EXPECT_FALSE(isValidProjectURL(projectFileURL((root / "team.code-workspace").string()), {}))
        << "without the extension a workspace file is just a file";
}

// isPackage needs a folder on disk and a bundle extension together, while isPackageExtension
// judges the extension text alone.
TEST(ProjectPath, PackagesAreFoldersWithABundleExtension)
{
    TempDir dir("tarnwick-packages");
    makeFolder(dir.path() / "App.app");
    makeFolder(dir.path() / "Notes.RTFD");
    makeFolder(dir.path() / "plain");
    makeFile(dir.path() / "file.app");
    EXPECT_TRUE(platform::isPackage(dir.path() / "App.app"));
    // With a trailing slash std::filesystem sees an empty file name and hence no extension, so the
    // slash must be dropped before the extension is read.
    EXPECT_TRUE(platform::isPackage((dir.path() / "App.app").string() + "/"));
    EXPECT_TRUE(platform::isPackage(dir.path() / "Notes.RTFD"));
    EXPECT_FALSE(platform::isPackage(dir.path() / "plain"));
    EXPECT_FALSE(platform::isPackage(dir.path() / "file.app")) << "a file is never a package";
    EXPECT_FALSE(platform::isPackage(dir.path() / "missing.app"));
    // The list includes xcodeproj and xcworkspace, which are valid projects in the test above, so
    // the project rule has to accept them although they are packages.
    for (const char* extension : {"app", "appex", "bundle", "framework", "plugin", "xcodeproj", "xcworkspace",
                                  "playground", "rtfd"})
        EXPECT_TRUE(platform::isPackageExtension(extension)) << extension;
    EXPECT_FALSE(platform::isPackageExtension("code-workspace"));
    // The empty extension is what a plain folder has; accepting it would turn each such folder
    // into a package.
    EXPECT_FALSE(platform::isPackageExtension(""));
}

TEST(ProjectPath, TheFieldShowsTheLastComponent)
{
    EXPECT_EQ(projectDisplayName(""), "");
    EXPECT_EQ(projectDisplayName("/Users/me/Projects/site"), "site");
    EXPECT_EQ(projectDisplayName("/Users/me/Projects/My App.xcodeproj"), "My App.xcodeproj");
    // The root has no last component, so the path itself is shown instead of an empty field, which
    // stands for no project.
    EXPECT_EQ(projectDisplayName("/"), "/");
}

} // namespace
} // namespace tarnwick::testing
