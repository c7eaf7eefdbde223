#pragma once
// The older Pelloray bridge as the Integrations page's tests hold it: a TarnwickIntegration of its
// own on a test's main queue, with its own notification centres and no Pelloray running, whose
// connection state a test sets.
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/NotificationCenter.h"

#include <memory>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

class NoPelloray final : public PellorayApplications {
public:
    std::vector<RunningPelloray> running(std::string_view) const override { return {}; }
    bool isInstalled(std::string_view) const override { return false; }
};

struct PrivateBridge {
    explicit PrivateBridge(platform::MainQueue& queue)
    {
        TarnwickIntegration::Environment ie;
        ie.standardDefaults = platform::UserDefaults("com.ovrin.Tarnwick");
        ie.distributed = std::make_shared<platform::LocalDistributedNotificationCenter>(&queue);
        ie.workspaceCenter = &workspaceCenter;
        ie.localCenter = &localCenter;
        ie.mainQueue = &queue;
        ie.applications = std::make_shared<NoPelloray>();
        integration = TarnwickIntegration::create(std::move(ie));
    }

    platform::NotificationCenter workspaceCenter;
    platform::NotificationCenter localCenter;
    std::shared_ptr<TarnwickIntegration> integration;
};

} // namespace tarnwick::testing
