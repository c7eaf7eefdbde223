// Monitors of flags-changed events: a monitor hears events while its handle lives, and a
// backend listens only while some monitor is in place.
#include "platform/hotkeys/FlagsChangedSource.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::platform {
namespace {

class CountingSource final : public FlagsChangedSource {
public:
    void send(const FlagsChangedEvent& event) { deliver(event); }
    int starts = 0, stops = 0;

protected:
    void monitoringStarted() override { ++starts; }
    void monitoringStopped() override { ++stops; }
};

TEST(FlagsChangedSource, MonitorsLiveAsLongAsTheirHandles)
{
    auto source = std::make_shared<CountingSource>();
    std::vector<int> heard;
    auto first = source->addMonitor([&](const FlagsChangedEvent& e) { heard.push_back(1 * 100 + int(e.keyCode)); });
    std::unique_ptr<FlagsChangedSource::Monitor> second;
    second = source->addMonitor([&](const FlagsChangedEvent& e) {
        heard.push_back(2 * 100 + int(e.keyCode));
        first.reset(); // a handler may remove a monitor
    });
    EXPECT_EQ(source->starts, 1);
    source->send({56, 0});
    source->send({60, 0});
    EXPECT_EQ(heard, (std::vector<int>{156, 256, 260}));
    EXPECT_EQ(source->stops, 0);
    second.reset();
    EXPECT_EQ(source->stops, 1);
    EXPECT_EQ(source->monitorCount(), 0u);

    // A handle that outlives its source removes nothing.
    auto orphan = source->addMonitor([](const FlagsChangedEvent&) {});
    source.reset();
    orphan.reset();
}

} // namespace
} // namespace tarnwick::platform
