#include "tests/cli/support/CliFixtures.h"

#include "platform/plist/Plist.h"
#include "tests/support/TempDir.h"

#include <sstream>
#include <stdexcept>

namespace tarnwick::testing {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

fs::path makeAppBundle(const fs::path& folder, const std::string& name, const std::string& bundleIdentifier,
                       bool uiElement)
{
    const fs::path bundle = folder / (name + ".app");
    fs::create_directories(bundle / "Contents" / "MacOS");
    platform::PlistDictionary info{{"CFBundleIdentifier", bundleIdentifier},
                                   {"CFBundleName", name},
                                   {"CFBundleExecutable", "app"},
                                   {"CFBundlePackageType", "APPL"}};
    if (uiElement)
        info.emplace("LSUIElement", true);
    if (!platform::Plist::writeFile(bundle / "Contents" / "Info.plist", platform::PlistValue(info),
                                    platform::PlistFormat::XML))
        throw std::runtime_error("cannot write the Info.plist of " + name);
    fs::copy_file(libexecDir() / "fakeapp", bundle / "Contents" / "MacOS" / "app", fs::copy_options::overwrite_existing);
    return bundle;
}

} // namespace tarnwick::testing
