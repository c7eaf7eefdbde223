#pragma once
// What the Integrations page and the command-line tool section reach outside themselves. An
// absent member means the process's own (shared queue, clipboard, integration, installer,
// workspace); tests hand in their own.
#include "app/integrations/Pasteboard.h"
#include "core/cliinstall/CLIInstaller.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/foundation/Url.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::platform {
class MainQueue;
}

namespace tarnwick::integrations {

inline constexpr const char* kPellorayWebsite = "https://ovrin.com/pelloray";
inline constexpr const char* kIntegrationGuide = "https://ovrin.com/tarnwick/pelloray-guide";

struct IntegrationsEnvironment {
    platform::MainQueue* queue = nullptr;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<TarnwickIntegration> integration;
    std::function<bool()> isPellorayInstalled;
    std::function<std::optional<platform::Url>(const std::string& bundleIdentifier)> applicationURL;
    std::function<void(const platform::Url&)> openApplication;
    std::function<void(const platform::Url&)> openURL;
    const CLIInstaller* installer = nullptr;
    // Runs installer work off the main thread (the shared pool).
    std::function<void(std::function<void()>)> background;

    // This environment with every absent member filled in with the process's own.
    IntegrationsEnvironment resolved() const;
};

} // namespace tarnwick::integrations
