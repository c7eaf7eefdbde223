#pragma once
// What the preset-switch tests share: the application started in the background of an emulated
// Mac and asked to switch over its instance socket, and the preset the running Dock shows.
#include "platform/appinstance/AppInstance.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The application with its console lines appended to `log`, once it answers on its socket.
inline std::unique_ptr<Background> startAppInBackground(const std::filesystem::path& log,
                                                        std::map<std::string, std::string> env = {})
{
    env["QT_QPA_PLATFORM"] = "offscreen";
    auto app = std::make_unique<Background>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --background-launch >>\"$1\" 2>&1",
                                 (buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string(), log.string()},
        env);
    platform::InstanceRequest menu;
    menu.action = platform::InstanceRequest::Action::dockMenu;
    EXPECT_TRUE(waitUntil(
        [&] { return platform::queryRunningInstance(platform::appInstanceSocketPath(), menu, 3s).has_value(); }, 60s))
        << "the application did not start";
    return app;
}

// The running application asked to switch to `preset` by its link.
inline bool requestSwitch(const std::string& preset)
{
    platform::InstanceRequest open;
    open.action = platform::InstanceRequest::Action::open;
    open.urls = {"tarnwick://switch?name=" + preset};
    return platform::sendToRunningInstance(platform::appInstanceSocketPath(), open, 10s);
}

// The preset of `presets` (name: application labels) whose applications the running Dock shows,
// "?" for anything else.
inline std::string presetOnDock(const EmulatedMac& mac, const std::map<std::string, std::vector<std::string>>& presets)
{
    auto state = mac.dockState();
    if (!state)
        return "?";
    std::vector<std::string> labels;
    for (const auto& tile : state->section("apps"))
        labels.push_back(tile.label.value_or(tile.kind));
    for (const auto& [name, apps] : presets)
        if (labels == apps)
            return name;
    return "?";
}

} // namespace tarnwick::testing
