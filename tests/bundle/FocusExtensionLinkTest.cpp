// The Focus extension is run by the Focus system at any time, with no display: it must load
// neither Qt nor X11, directly or through a framework layer.
#include "platform/process/ProcessRunner.h"
#include "tests/bundle/ElfNeeded.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

TEST(FocusExtensionBundle, LoadsNoQtOrX11)
{
    const auto appex = buildDir() / "Tarnwick.app/Contents/PlugIns/TarnwickFocusExtension.appex";
    const auto program = appex / "Contents/MacOS/TarnwickFocusExtension";
    ASSERT_TRUE(std::filesystem::exists(appex / "Contents/Info.plist"));
    for (const auto& library : neededLibraries(program)) {
        EXPECT_EQ(library.find("libQt"), std::string::npos) << library;
        EXPECT_EQ(library.find("libX"), std::string::npos) << library;
        EXPECT_EQ(library.find("libxcb"), std::string::npos) << library;
        EXPECT_NE(library, "libTarnwickApplication.so");
    }

    platform::ProcessRequest ldd;
    ldd.program = "ldd";
    ldd.args = {program.string()};
    auto result = platform::ProcessRunner().run(ldd);
    ASSERT_TRUE(result.succeeded()) << result.err;
    for (const char* library : {"libQt", "libX11", "libxcb", "libTarnwickApplication", "not found"})
        EXPECT_EQ(result.out.find(library), std::string::npos) << "the extension maps " << library << ":\n" << result.out;
}

} // namespace
} // namespace tarnwick::testing
