// The engine's and the settings' view of the companion-dock integration reach one service.
#include "app/pelloray/PellorayServices.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/app/integrations/PrivateBridge.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Keeps refresh and apply calls as text for comparison. An apply is reduced to its source and the
// two list sizes, so two visible docks and one hidden one give "2/1". Single-dock calls leave no
// record.
class Bridge final : public PellorayWyrloBridging {
public:
    std::vector<std::string> calls;
    void refreshInventory() override { calls.push_back("refresh"); }
    void apply(const std::vector<std::string>& visible, const std::vector<std::string>& hidden,
               const std::string& source) override
    {
        calls.push_back("apply " + source + " " + std::to_string(visible.size()) + "/" + std::to_string(hidden.size()));
    }
    void showDock(const std::string&) override {}
    void hideDock(const std::string&) override {}
    void toggleDock(const std::string&) override {}
};

TEST(PellorayServices, EngineAndSettingsReachTheIntegration)
{
    testing::TempDir home{"pelloray-services"};
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    platform::MainQueue queue;
    testing::PrivateBridge privateBridge(queue);
    auto integration = privateBridge.integration;
    auto bridge = std::make_shared<Bridge>();
    integration->setWyrloBridge(bridge);

    PellorayServices services(integration);
    // The two references below are views of one object, so a transport chosen through the settings
    // must govern what the engine applies.
    PellorayTransportControl& settings = services;
    PellorayIntegration& engine = services;
    settings.setTransport(PellorayTransport::wyrlo);
    EXPECT_EQ(integration->transport(), PellorayTransport::wyrlo);
    engine.apply(PellorayConfiguration({"a", "b"}, {"c"}), "preset:Work");
    EXPECT_EQ(bridge->calls, std::vector<std::string>{"apply preset:Work 2/1"});

    // From another thread the call moves to the main thread.
    std::thread([&] { engine.apply(PellorayConfiguration({}, {"c"}), "preset:Other"); }).join();
    // join() shows that apply returned on the other thread, yet the bridge still has just the
    // first record: the second call waits in the queue until drain() runs it on this thread.
    EXPECT_EQ(bridge->calls.size(), 1u);
    queue.drain();
    EXPECT_EQ(bridge->calls.back(), "apply preset:Other 0/1");
}

} // namespace
} // namespace tarnwick
