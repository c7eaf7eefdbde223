#include "tests/app/spacers/SpacerTestSupport.h"

#include "platform/paths/Paths.h"
#include "tests/support/TempDir.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tarnwick::testing {

namespace fs = std::filesystem;

namespace {

// Fonts need a QGuiApplication; the offscreen platform needs no display.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Qt allows one application object per process, so one that is already there is kept.
        if (QCoreApplication::instance())
            return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt keeps referring to argc and argv after the constructor returns, so they must outlive
        // SetUp.
        static int argc = 1;
        static char name[] = "tw_tests_app_spacers";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }

private:
    QGuiApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

QImage solidImage(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeScript(const fs::path& file, const std::string& body)
{
    writeFile(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec);
}

void installStandInCompiler(const fs::path& systemRoot)
{
    const fs::path compiler = systemRoot / "usr/bin/clang++";
    fs::create_directories(compiler.parent_path());
    // Called as: clang++ -x c++ -o OUTPUT - (the source on standard input).
    writeScript(compiler, "out=\n"
                          "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && { out=$2; shift; }; shift; done\n"
                          "cat >/dev/null\n"
                          "[ -n \"$out\" ] && cp /bin/true \"$out\"\n");
}

std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder sets ec in the constructor, so the loop ends before its first name and
    // nothing is thrown.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void setSystemVersion(const std::string& productVersion)
{
    writeFile(platform::paths::systemPath("/System/Library/CoreServices/SystemVersion.plist"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>ProductVersion</key>\n\t<string>" + productVersion + "</string>\n</dict>\n</plist>\n");
}

} // namespace tarnwick::testing
