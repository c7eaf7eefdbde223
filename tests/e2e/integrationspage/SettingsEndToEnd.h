#pragma once
// The settings window of the real application in an emulated Mac with its own Xvfb, driven through
// the accessibility tree by the settings driver (TARNWICK_SETTINGS_DRIVER, defined by each test
// program): what such a test needs of the machine, starting Tarnwick, the driver and the screen.
#include "platform/workspace/RunningApplication.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

inline std::vector<std::string> readLines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// `from` again at `to`: folders made, files hard-linked, links copied; no signature taken along.
inline void linkTree(const std::filesystem::path& from, const std::filesystem::path& to)
{
    namespace fs = std::filesystem;
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const auto target = to / fs::relative(it->path(), from);
        if (it->path().filename() == "_CodeSignature") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            fs::copy_symlink(it->path(), target);
        else if (it->is_directory())
            fs::create_directories(target);
        else
            fs::create_hard_link(it->path(), target);
    }
}

class SettingsEndToEnd : public ::testing::Test {
protected:
    // Why this machine cannot run the test: no Xvfb, no session bus (when `sessionBus`), no
    // pyatspi for the driver. Empty when it can.
    std::string missingServices(bool sessionBus)
    {
        if (display.name().empty())
            return "Xvfb is not available";
        if (sessionBus && !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            return "no session bus (run through scripts/with-services)";
        if (!std::filesystem::exists("/usr/bin/python3") ||
            !mac.run("/usr/bin/python3", {"-c", "import pyatspi"}).succeeded())
            return "python3-pyatspi is not installed";
        return {};
    }

    // The whole screen into build/<folder>/<name>.png.
    std::filesystem::path capture(const std::string& folder, const std::string& name)
    {
        auto file = buildDir() / folder / (name + ".png");
        std::filesystem::create_directories(file.parent_path());
        mac.run("env", {"DISPLAY=" + display.name(), (libexecDir() / "screencapture").string(), file.string()});
        return file;
    }

    // After a failure, the screen into build/test-screenshots/<test>.png; whether it was kept.
    // The crash reports the application left are kept beside it, as <test>-<report>.json.
    bool keepScreenAtFailure()
    {
        if (!HasFailure() || display.name().empty())
            return false;
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        auto file = capture("test-screenshots", test);
        std::cerr << "Screen at failure: " << file.string() << "\n";
        mac.keepCrashReports(test);
        return true;
    }

    void startTarnwick(const std::filesystem::path& executable)
    {
        app = std::make_unique<Background>(std::vector<std::string>{executable.string()},
                                           std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                                                              {"QT_QPA_PLATFORM", "xcb"},
                                                                              {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                                                              {"QT_ACCESSIBILITY", "1"}});
    }

    // Runs the settings driver's steps against the application this test started.
    platform::ProcessResult drive(std::vector<std::string> steps)
    {
        std::vector<std::string> args{"DISPLAY=" + display.name(), "TARNWICK_PID=" + std::to_string(app->pid()),
                                      "/usr/bin/python3", (sourceDir() / TARNWICK_SETTINGS_DRIVER).string()};
        args.insert(args.end(), steps.begin(), steps.end());
        return mac.run("env", args, std::nullopt, EmulatedMac::kDriverTimeLimit);
    }

    // Ends an application the test launched: asked first, forced after five seconds.
    static void endApplication(std::optional<platform::RunningApplication>& launched)
    {
        using namespace std::chrono_literals;
        if (!launched)
            return;
        launched->terminate();
        if (!launched->waitUntilTerminated(5s))
            launched->forceTerminate();
        launched->waitUntilTerminated(5s);
    }

    // The session keyring's grant archive of `service`; empty without the item.
    std::string keyringItem(const std::string& service)
    {
        return mac.run("secret-tool", {"lookup", "service", service, "account", "paired-integration"}).out;
    }
    static void clearKeyringItems(std::initializer_list<std::string> services)
    {
        for (const auto& service : services)
            (void)std::system(
                ("secret-tool clear service '" + service + "' account paired-integration >/dev/null 2>&1").c_str());
    }

    EmulatedMac mac;
    PrivateDisplay display;
    // A session bus, keyring and accessibility bus of this test's own: the driver sees only this
    // test's application, and tests run side by side.
    PrivateDesktopSession session{display.name()};
    std::unique_ptr<Background> app;
};

} // namespace tarnwick::testing
