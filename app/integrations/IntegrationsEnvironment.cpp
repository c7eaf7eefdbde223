/*
 * Fills the gaps in an environment with the process's shared services, member by member, so that
 * code using the result can call them without checking each one.
 */
#include "app/integrations/IntegrationsEnvironment.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/workspace/Workspace.h"

namespace tarnwick::integrations {

// Works on a copy, so the original keeps its absent members. Members that are set are left alone,
// which makes resolving a second time harmless.
IntegrationsEnvironment IntegrationsEnvironment::resolved() const
{
    IntegrationsEnvironment env = *this;
    if (!env.queue)
        env.queue = &platform::MainQueue::shared();
    if (!env.pasteboard)
        env.pasteboard = Pasteboard::general();
    if (!env.integration)
        env.integration = TarnwickIntegration::shared();
    if (!env.isPellorayInstalled)
        env.isPellorayInstalled = [] { return TarnwickIntegration::isPellorayInstalled(); };
    if (!env.applicationURL)
        env.applicationURL = [](const std::string& id) { return platform::Workspace::shared().urlForApplication(id); };
    // The result of opening is dropped, here and for openURL, so callers do not learn whether it
    // worked.
    if (!env.openApplication)
        env.openApplication = [](const platform::Url& url) { (void)platform::Workspace::shared().openApplication(url); };
    if (!env.openURL)
        env.openURL = [](const platform::Url& url) { (void)platform::Workspace::shared().openURL(url); };
    if (!env.installer)
        env.installer = &CLIInstaller::shared();
    if (!env.background)
        env.background = [](std::function<void()> work) { platform::ThreadPool::shared().post(std::move(work)); };
    return env;
}

} // namespace tarnwick::integrations
