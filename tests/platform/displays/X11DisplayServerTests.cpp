#include "platform/displays/X11DisplayServer.h"

#include "tests/platform/displays/xorg/XorgServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tarnwick::platform;
using tarnwick::testing::XorgServer;
namespace dc = tarnwick::platform::displaychange;

namespace {

class X11DisplayServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xorg.showOutput(1, "1920x1080", 1920, 0));
        ASSERT_TRUE(xorg.setEdid(0, XorgServer::makeEdid(0x10AC, 0xA0C4, 42, "DELL U2720Q")));
        ASSERT_TRUE(xorg.setEdid(1, XorgServer::makeEdid(0x10AC, 0xA0C4, 43, "DELL U2720Q")));
    }

    // The ids of the displays in list order, with their bounds.
    std::vector<std::pair<DisplayID, DisplayRect>> layout(X11DisplayServer& server)
    {
        std::vector<std::pair<DisplayID, DisplayRect>> result;
        for (DisplayID id : server.activeDisplayList(16).value_or(std::vector<DisplayID>{}))
            result.emplace_back(id, server.bounds(id));
        return result;
    }

    XorgServer xorg;
};

TEST_F(X11DisplayServerTest, ListsMonitorsWithBoundsMainDisplayAndEdidIdentity)
{
    X11DisplayServer server(xorg.display());
    ASSERT_TRUE(server.isConnected());
    auto displays = layout(server);
    ASSERT_EQ(displays.size(), 2u);
    auto [left, leftBounds] = displays[0];
    auto [right, rightBounds] = displays[1];
    EXPECT_EQ(leftBounds, (DisplayRect{0, 0, 1920, 1080}));
    EXPECT_EQ(rightBounds, (DisplayRect{1920, 0, 1920, 1080}));
    EXPECT_EQ(server.mainDisplayID(), left);

    EXPECT_EQ(server.vendorNumber(right), 0x10ACu);
    EXPECT_EQ(server.modelNumber(right), 0xA0C4u);
    EXPECT_EQ(server.serialNumber(left), 42u);
    EXPECT_EQ(server.serialNumber(right), 43u);
    EXPECT_FALSE(server.isBuiltin(left)); // DUMMY outputs are external connectors

    // Same model on two connectors: two identifiers, each the same on every ask.
    auto leftUuid = server.uuidString(left);
    ASSERT_TRUE(leftUuid);
    EXPECT_EQ(leftUuid->size(), 36u);
    EXPECT_EQ(server.uuidString(left), leftUuid);
    EXPECT_NE(server.uuidString(right), leftUuid);

    // A second server on the same X server gives the same ids and identifiers.
    X11DisplayServer again(xorg.display());
    EXPECT_EQ(again.activeDisplayList(16), server.activeDisplayList(16));
    EXPECT_EQ(again.uuidString(left), leftUuid);

    auto connections = server.displayConnections();
    ASSERT_TRUE(connections);
    ASSERT_EQ(connections->size(), 2u);
    ASSERT_TRUE((*connections)[1]);
    const auto& info = *(*connections)[1];
    EXPECT_EQ(std::get<std::int64_t>(info.at(displayinfokey::vendorID)), 0x10AC);
    EXPECT_EQ(std::get<std::int64_t>(info.at(displayinfokey::serialNumber)), 43);
    EXPECT_EQ(std::get<LocalizedNames>(info.at(displayinfokey::productName)),
              (LocalizedNames{{"en_US", "DELL U2720Q"}}));

    EXPECT_EQ(server.activeDisplayList(1)->size(), 1u);
}

TEST_F(X11DisplayServerTest, PrimaryOutputIsTheMainDisplayAndMonitorsWithoutOutputsHaveNoUuid)
{
    ASSERT_TRUE(xorg.setPrimary(1));
    ASSERT_TRUE(xorg.showOutput(2, "1280x1024", 3840, 0));
    ASSERT_TRUE(xorg.hideOutput(2));
    // A monitor defined by geometry alone, as `xrandr --setmonitor` makes it.
    ASSERT_TRUE(xorg.xrandr({"--setmonitor", "Side", "1280/338x1024/270+3840+0", "none"}));
    X11DisplayServer server(xorg.display());
    auto displays = layout(server);
    ASSERT_EQ(displays.size(), 3u);
    EXPECT_EQ(server.bounds(server.mainDisplayID()), (DisplayRect{1920, 0, 1920, 1080}));
    auto side = std::find_if(displays.begin(), displays.end(),
                             [](const auto& d) { return d.second.x == 3840; });
    ASSERT_NE(side, displays.end());
    EXPECT_EQ(server.uuidString(side->first), std::nullopt);
    EXPECT_EQ(server.vendorNumber(side->first), 0u);
    EXPECT_EQ(server.bounds(0xFFFFFFu), DisplayRect{});
}

TEST_F(X11DisplayServerTest, ReconfigurationCallbacksCarryTheFlagsOfWhatChanged)
{
    X11DisplayServer server(xorg.display());
    auto displays = layout(server);
    ASSERT_EQ(displays.size(), 2u);
    DisplayID right = displays[1].first;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<DisplayID, DisplayChangeFlags>> calls;
    auto registration = server.registerReconfigurationCallback([&](DisplayID id, DisplayChangeFlags flags) {
        std::lock_guard guard(lock);
        calls.emplace_back(id, flags);
        changed.notify_all();
    });
    auto waitFor = [&](DisplayChangeFlags wanted) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] {
            return std::any_of(calls.begin(), calls.end(),
                               [&](const auto& c) { return c.first == right && (c.second & wanted); });
        });
    };
    ASSERT_TRUE(xorg.hideOutput(1));
    ASSERT_TRUE(waitFor(dc::remove));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(calls.front(), std::make_pair(right, dc::beginConfiguration));
        calls.clear();
    }
    ASSERT_TRUE(xorg.showOutput(1, "1920x1080", 1920, 0));
    ASSERT_TRUE(waitFor(dc::add));
    // The display keeps its id across the disconnection.
    EXPECT_EQ(layout(server)[1].first, right);
    {
        std::lock_guard guard(lock);
        calls.clear();
    }
    ASSERT_TRUE(xorg.setPrimary(1));
    ASSERT_TRUE(waitFor(dc::setMain));

    // A callback registered later hears of the next change; callbacks are called in the order
    // they were registered, so by then the one whose registration went would have heard of it.
    std::vector<DisplayChangeFlags> heard;
    auto witness = server.registerReconfigurationCallback([&](DisplayID id, DisplayChangeFlags flags) {
        std::lock_guard guard(lock);
        if (id == right)
            heard.push_back(flags);
        changed.notify_all();
    });
    registration.reset();
    {
        std::lock_guard guard(lock);
        calls.clear();
    }
    ASSERT_TRUE(xorg.hideOutput(1));
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] {
        return std::any_of(heard.begin(), heard.end(), [](DisplayChangeFlags f) { return (f & dc::remove) != 0; });
    })) << "the change never came";
    EXPECT_TRUE(calls.empty());
}

} // namespace
