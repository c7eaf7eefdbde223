// The request ids a server remembers per connection: a repeat among the newest is refused, and
// the oldest are forgotten so the window never grows.
#include <gtest/gtest.h>

#include <vector>

#include "wyrlo/transport/RequestIDWindow.h"

namespace tarnwick::wyrlo {
namespace {

using platform::Uuid;

TEST(RequestIDWindow, RefusesARepeatAmongTheNewestAndForgetsTheOldest)
{
    std::vector<Uuid> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(Uuid::generate());
    const auto &a = ids[0], &b = ids[1], &c = ids[2], &d = ids[3];
    RequestIDWindow window(3);
    const struct {
        const Uuid* id;
        bool accepted;
        const char* why;
    } steps[] = {
        {&a, true, "new"},
        {&b, true, "new"},
        {&a, false, "a repeat"},
        {&c, true, "new, the window is full"},
        {&d, true, "new: a is forgotten"},
        {&b, false, "still among the newest three"},
        {&a, true, "forgotten, so new again"},
        {&d, false, "among the newest"},
        {&ids[4], true, "new"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        EXPECT_EQ(window.insert(*step.id), step.accepted);
        EXPECT_LE(window.size(), 3u);
    }
}

} // namespace
} // namespace tarnwick::wyrlo
