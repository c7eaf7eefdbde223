// The framework's layers as built: each shared library records only layers below it, and the
// command-line tool loads no desktop, network or user-interface library.
#include "platform/process/ProcessRunner.h"
#include "tests/bundle/ElfNeeded.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

fs::path bundle() { return buildDir() / "Tarnwick.app" / "Contents"; }

// Layers, lowest first, with the layers each may link.
const std::map<std::string, std::set<std::string>> kLayersBelow = {
    {"Base", {}},
    {"Store", {"Base"}},
    {"Desktop", {"Base"}},
    {"Network", {"Base"}},
    {"Application", {"Base", "Store", "Desktop", "Network", "Update"}},
    // The software-update framework: a library of its own that links no layer.
    {"Update", {}},
    // The application's start, loaded by the launcher only when it is the first instance.
    {"AppMain", {"Base", "Store", "Desktop", "Network", "Update", "Application"}},
};

std::string layerName(const std::string& library)
{
    // libTarnwickStore.so -> Store
    const std::string prefix = "libTarnwick", suffix = ".so";
    if (!library.starts_with(prefix) || !library.ends_with(suffix))
        return {};
    return library.substr(prefix.size(), library.size() - prefix.size() - suffix.size());
}

bool mentions(const std::vector<std::string>& libraries, const std::string& part)
{
    for (const auto& l : libraries)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(FrameworkLayers, EachLayerRecordsOnlyTheLayersBelowIt)
{
    std::set<std::string> seen;
    for (const auto& entry : fs::directory_iterator(bundle() / "Frameworks")) {
        const std::string layer = layerName(entry.path().filename().string());
        if (layer.empty())
            continue;
        ASSERT_TRUE(kLayersBelow.contains(layer)) << "a framework library of no known layer: " << entry.path();
        seen.insert(layer);
        for (const auto& needed : neededLibraries(entry.path())) {
            const std::string other = layerName(needed);
            if (!other.empty())
                EXPECT_TRUE(kLayersBelow.at(layer).contains(other)) << layer << " links " << other;
        }
    }
    EXPECT_EQ(seen.size(), kLayersBelow.size()) << "every layer is built into the bundle";

    // Outside libraries belong to their layer: nothing below the desktop maps X11, nothing below
    // the network libcurl, nothing but the application Qt.
    const struct {
        std::string layer;
        std::vector<std::string> never;
    } outside[] = {
        {"Base", {"libX", "libcurl", "libsdbus", "libQt", "libsqlite3", "libcrypto", "libicui18n"}},
        {"Store", {"libX", "libcurl", "libsdbus", "libQt"}},
        {"Desktop", {"libcurl", "libQt", "libsqlite3"}},
        {"Network", {"libX", "libsdbus", "libQt", "libsqlite3"}},
        {"Update", {"libX", "libsdbus", "libQt", "libsqlite3"}},
    };
    for (const auto& c : outside) {
        const auto needed = neededLibraries(bundle() / "Frameworks" / ("libTarnwick" + c.layer + ".so"));
        for (const auto& library : c.never)
            EXPECT_FALSE(mentions(needed, library)) << c.layer << " links " << library;
    }
}

TEST(FrameworkLayers, TheCommandLineToolLoadsNoDesktopNetworkOrInterfaceLibrary)
{
    const fs::path cli = bundle() / "MacOS" / "TarnwickCLI";
    // The tool holds its own copy of the few modules it uses: no layer to map and relocate.
    const auto direct = neededLibraries(cli);
    EXPECT_FALSE(mentions(direct, "libTarnwick")) << "TarnwickCLI links a framework layer";

    // What the loader maps in the end.
    platform::ProcessRequest ldd;
    ldd.program = "ldd";
    ldd.args = {cli.string()};
    auto result = platform::ProcessRunner().run(ldd);
    ASSERT_TRUE(result.succeeded()) << result.err;
    // Crypto and ICU cost thousands of relocations at each start, and the shared C++ runtime
    // more; the tool carries the little of ICU and the runtime it uses. The property-list
    // library is loaded by the first command that reads or writes a property list.
    for (const char* library : {"libX11", "libcurl", "libsdbus", "libQt", "libcrypto", "libicu", "libstdc++",
                                "libplist", "libTarnwick", "not found"})
        EXPECT_EQ(result.out.find(library), std::string::npos) << "TarnwickCLI maps " << library << ":\n" << result.out;
}

} // namespace
} // namespace tarnwick::testing
