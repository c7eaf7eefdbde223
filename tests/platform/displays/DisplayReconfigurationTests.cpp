#include "platform/displays/DisplayReconfiguration.h"

#include <gtest/gtest.h>

using namespace tarnwick::platform;
namespace dc = tarnwick::platform::displaychange;

namespace {

const DisplayLayoutEntry kLeft{1, {0, 0, 1920, 1080}, true};
const DisplayLayoutEntry kRight{2, {1920, 0, 1920, 1080}, false};

TEST(DisplayReconfiguration, DerivesTheChangeFlagsFromTwoLayouts)
{
    struct Case {
        const char* what;
        std::vector<DisplayLayoutEntry> before, after;
        std::vector<DisplayReconfigurationCall> expected;
    };
    const auto shape = dc::desktopShapeChanged;
    const Case cases[] = {
        {"nothing changed", {kLeft, kRight}, {kLeft, kRight}, {}},
        {"display added", {kLeft}, {kLeft, kRight},
         {{2, dc::beginConfiguration}, {2, dc::add | shape}}},
        {"display removed", {kLeft, kRight}, {kLeft},
         {{2, dc::beginConfiguration}, {2, dc::remove | shape}}},
        {"both moved, same desktop shape",
         {kLeft, kRight},
         {{1, {1920, 0, 1920, 1080}, true}, {2, {0, 0, 1920, 1080}, false}},
         {{1, dc::beginConfiguration}, {2, dc::beginConfiguration}, {1, dc::moved}, {2, dc::moved}}},
        {"mode changed", {kLeft, kRight}, {kLeft, {2, {1920, 0, 1280, 1024}, false}},
         {{2, dc::beginConfiguration}, {2, dc::setMode | shape}}},
        {"main display changed", {kLeft, kRight}, {{1, kLeft.bounds, false}, {2, kRight.bounds, true}},
         {{2, dc::beginConfiguration}, {2, dc::setMain}}},
        {"main display removed, the other becomes main", {kLeft, kRight}, {{2, kRight.bounds, true}},
         {{1, dc::beginConfiguration}, {2, dc::beginConfiguration}, {1, dc::remove | shape},
          {2, dc::setMain | shape}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reconfigurationCalls(c.before, c.after), c.expected) << c.what;
}

} // namespace
