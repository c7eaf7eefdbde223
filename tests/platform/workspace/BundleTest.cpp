// Bundles read from their Info.plist.
#include "platform/plist/Plist.h"
#include "platform/workspace/Bundle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

fs::path makeBundle(const fs::path& at, const PlistDictionary& info)
{
    fs::create_directories(at / "Contents/MacOS");
    testing::writeFile(at / "Contents/Info.plist", Plist::toXML(info));
    return at;
}

TEST(Bundle, ReadsItsInfoDictionary)
{
    TempDir dir;
    auto path = makeBundle(dir / "Google Chrome.app",
                           {{"CFBundleIdentifier", "com.google.Chrome"},
                            {"CFBundleName", "Chrome"},
                            {"CFBundleDisplayName", "Google Chrome"},
                            {"CFBundleExecutable", "Google Chrome"},
                            {"CFBundleShortVersionString", "120.0"},
                            {"CFBundleVersion", "120.0.6099.71"},
                            {"CFBundleIconFile", "app"},
                            {"CFBundleURLTypes",
                             PlistArray{PlistDictionary{{"CFBundleURLName", "Web site URL"},
                                                        {"CFBundleURLSchemes", PlistArray{"http", "https"}}},
                                        "not a dictionary",
                                        PlistDictionary{{"CFBundleURLSchemes", PlistArray{"googlechrome", 3}}}}}});
    auto bundle = Bundle::atPath(path);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "com.google.Chrome");
    EXPECT_EQ(bundle->name(), "Chrome");
    EXPECT_EQ(bundle->localizedName(), "Google Chrome");
    EXPECT_EQ(bundle->shortVersion(), "120.0");
    EXPECT_EQ(bundle->version(), "120.0.6099.71");
    EXPECT_EQ(bundle->executablePath(), path / "Contents/MacOS/Google Chrome");
    EXPECT_EQ(bundle->bundleURL().string(), "file://" + dir.path().string() + "/Google%20Chrome.app/");
    EXPECT_EQ(bundle->urlTypes(), (std::vector<BundleURLType>{{"Web site URL", {"http", "https"}}, {"", {"googlechrome"}}}));

    // The icon: the named file, trying .icns before .png.
    EXPECT_EQ(bundle->iconPath(), std::nullopt);
    testing::writeFile(path / "Contents/Resources/app.png", "png");
    EXPECT_EQ(bundle->iconPath(), path / "Contents/Resources/app.png");
    testing::writeFile(path / "Contents/Resources/app.icns", "icns");
    EXPECT_EQ(bundle->iconPath(), path / "Contents/Resources/app.icns");
    EXPECT_EQ(bundle->pathForResource("app", "png"), path / "Contents/Resources/app.png");
    EXPECT_EQ(bundle->pathForResource("dockutil"), std::nullopt);
}

TEST(Bundle, FlagsAndNamesFollowFoundation)
{
    struct Case {
        PlistDictionary info;
        bool uiElement;
        bool backgroundOnly;
        std::string localizedName;
    };
    const Case cases[] = {
        {{}, false, false, "Some App"},
        {{{"CFBundleName", "Named"}, {"LSUIElement", true}}, true, false, "Named"},
        {{{"CFBundleDisplayName", ""}, {"CFBundleName", "Named"}, {"LSUIElement", "YES"}}, true, false, "Named"},
        {{{"LSUIElement", "1"}, {"LSBackgroundOnly", 1}}, true, true, "Some App"},
        {{{"LSUIElement", "NO"}, {"LSBackgroundOnly", "true"}}, false, true, "Some App"},
        {{{"LSUIElement", 0}, {"LSBackgroundOnly", false}}, false, false, "Some App"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto bundle = Bundle::atPath(makeBundle(dir / "Some App.app", c.info));
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->isUIElement(), c.uiElement);
        EXPECT_EQ(bundle->isBackgroundOnly(), c.backgroundOnly);
        EXPECT_EQ(bundle->localizedName(), c.localizedName);
        EXPECT_EQ(bundle->executablePath(), std::nullopt);
    }
}

TEST(Bundle, NoInfoDictionaryNoBundle)
{
    TempDir dir;
    fs::create_directories(dir / "Empty.app/Contents");
    EXPECT_FALSE(Bundle::atPath(dir / "Empty.app"));
    testing::writeFile(dir / "Array.app/Contents/Info.plist", Plist::toXML(PlistArray{}));
    EXPECT_FALSE(Bundle::atPath(dir / "Array.app"));
    testing::writeFile(dir / "Broken.app/Contents/Info.plist", "<plist><dict><key>");
    EXPECT_FALSE(Bundle::atPath(dir / "Broken.app"));
}

TEST(Bundle, MainBundleIsTheOneNamedForThisProcess)
{
    TempDir dir;
    auto path = makeBundle(dir / "Tarnwick.app", {{"CFBundleIdentifier", "com.ovrin.Tarnwick"}});
    testing::ScopedEnv bundleEnv("TARNWICK_BUNDLE", path.string());
    EXPECT_EQ(Bundle::main().bundlePath(), path);
    EXPECT_EQ(Bundle::main().bundleIdentifier(), "com.ovrin.Tarnwick");
}

} // namespace
} // namespace tarnwick::platform
