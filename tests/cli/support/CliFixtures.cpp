#include "tests/cli/support/CliFixtures.h"

#include "platform/plist/Plist.h"
#include "tests/support/TempDir.h"

#include <sstream>
#include <stdexcept>
#include <thread>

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

std::optional<dockkit::DockState> waitForDock(const EmulatedMac& mac,
                                              const std::function<bool(const dockkit::DockState&)>& shows,
                                              std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto state = mac.dockState();
        if ((state && shows(*state)) || std::chrono::steady_clock::now() > deadline)
            return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace tarnwick::testing
