#pragma once
// What Mivorel's card and the list of applications with access reach outside themselves. An
// absent member means the process's own (the shared service, the workspace's notification centre,
// the default browser, the shared queue); tests hand in their own.
#include "platform/foundation/Url.h"

#include <functional>
#include <memory>

namespace tarnwick {
class WyrloIntegrationService;
namespace platform {
class MainQueue;
class NotificationCenter;
} // namespace platform
} // namespace tarnwick

namespace tarnwick::provider {

struct ProviderViewsEnvironment {
    std::shared_ptr<WyrloIntegrationService> service;
    // Where application launches and terminations are announced.
    platform::NotificationCenter* workspaceCenter = nullptr;
    std::function<void(const platform::Url&)> openURL;
    platform::MainQueue* queue = nullptr;

    ProviderViewsEnvironment resolved() const;
};

// The bundle identifier under which the Wyrlo service knows a Pelloray copy: the settings page
// names the version-4 copy in the legacy bridge's spelling, the service by the contract's.
std::string pellorayProviderBundleID(const std::string& bundleID);

} // namespace tarnwick::provider
