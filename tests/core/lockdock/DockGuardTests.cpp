/*
 * Checks the rules that decide which display holds the Dock and where the pointer is kept from the
 * others, as plain functions on values, with no display server involved. An identifier is reduced
 * to its base and matched against a list of displays to find the locked one. The remaining
 * displays get strips along their Dock edge, and a pointer walk is worked out from a display's
 * frame. Coordinates grow to the right and downwards, so a bottom edge has the larger y.
 */
#include "core/lockdock/DockGuard.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using platform::DisplayPoint;
using platform::DisplayRect;
using tarnwick::lockdock::DockPosition;

namespace {

const std::string kUuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TEST(DockGuard, IdentifierBaseDropsTheSerialOrModelSuffix)
{
    // Only a serial or model suffix may go. Cutting at the last hyphen would not do: it would take
    // the final group off a bare UUID and turn "DisplayID-5" into "DisplayID".
    const std::pair<std::string, std::string> cases[] = {
        {kUuid + "-SN42", kUuid},
        {kUuid + "-V16M7", kUuid},
        {"DisplayID-2-V16M7", "DisplayID-2"},
        {"DisplayID-2-SN9", "DisplayID-2"},
        {kUuid, kUuid},
        {"DisplayID-5", "DisplayID-5"},
    };
    for (const auto& [identifier, base] : cases)
        EXPECT_EQ(identifierBase(identifier), base) << identifier;
}

TEST(DockGuard, TheLockedDisplayIsMatchedExactlyThenByBaseElseItIsTheMainDisplay)
{
    const std::vector<LockDockDisplayInfo> displays{
        {1, "MAIN-SN1", 1u, {0, 0, 1920, 1080}, "Main", true},
        {2, kUuid + "-SN42", 42u, {1920, 0, 1920, 1080}, "Right", false},
        {3, kUuid + "-SN43", 43u, {3840, 0, 1920, 1080}, "Far Right", false},
    };
    // "-SN43" must give display 3 although display 2 comes earlier and shares its base, so the
    // whole list has to be searched for an exact match before bases are compared.
    const std::pair<std::string, platform::DisplayID> cases[] = {
        {kUuid + "-SN43", 3},
        {kUuid + "-SN99", 2}, // the serial changed: the first display of that base
        {kUuid + "-V16M7", 2},
        {"UNKNOWN-SN1", 1},
        {"", 1},
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ(lockedDisplayID(displays, identifier, 1), expected) << identifier;
    // Matching alone reports a miss as null; the fallback to the main display belongs to
    // lockedDisplayID. That fallback returns the given id as it is, even when the list is empty.
    EXPECT_EQ(matchDisplay(displays, "UNKNOWN"), nullptr);
    EXPECT_EQ(lockedDisplayID({}, kUuid, 77), 77u);
}

TEST(DockGuard, StripsLieAlongTheDockEdge)
{
    const DisplayRect frame{1920, 0, 2560, 1440};
    // The strip is 10 points deep and lies inside the frame: 0 + 1440 - 10 = 1430 for the bottom,
    // and 1920 + 2560 - 10 = 4470 for the right.
    EXPECT_EQ(guardStrip(frame, DockPosition::bottom), (DisplayRect{1920, 1430, 2560, 10}));
    EXPECT_EQ(guardStrip(frame, DockPosition::left), (DisplayRect{1920, 0, 10, 1440}));
    EXPECT_EQ(guardStrip(frame, DockPosition::right), (DisplayRect{4470, 0, 10, 1440}));

    // The minimum edges belong to the strip, the maximum edges do not.
    const DisplayRect left{0, 0, 1920, 1080};
    // A point at x = 1920 already belongs to a neighbour that starts there, so leaving out the
    // maximum edges keeps adjoining displays from both claiming it.
    const std::tuple<DockPosition, DisplayPoint, bool> cases[] = {
        {DockPosition::bottom, {500, 1075}, true},
        {DockPosition::bottom, {500, 1070}, true},   // exactly 10 points above the edge
        {DockPosition::bottom, {500, 1069.5}, false}, // 10.5 points above
        {DockPosition::bottom, {500, 1080}, false},
        {DockPosition::bottom, {1920, 1075}, false},
        {DockPosition::left, {0, 10}, true},
        {DockPosition::left, {9.9, 1079}, true},
        {DockPosition::left, {10, 500}, false},
        {DockPosition::right, {1910, 500}, true},
        {DockPosition::right, {1909, 500}, false},
    };
    for (const auto& [position, point, inside] : cases)
        EXPECT_EQ(guardStrip(left, position).contains(point), inside) << point.x << "," << point.y;

    // The locked display gets no strip of its own, so with 2 locked only display 1 is covered, and
    // a lone locked display leaves nothing to guard.
    const std::vector<LockDockDisplayInfo> displays{{1, "A", {}, left, "Left", true},
                                                    {2, "B", {}, {1920, 0, 1920, 1080}, "Right", false}};
    EXPECT_EQ(guardedStrips(displays, 2, DockPosition::bottom), (std::vector<DisplayRect>{{0, 1070, 1920, 10}}));
    EXPECT_TRUE(guardedStrips({displays[0]}, 1, DockPosition::bottom).empty());
}

TEST(DockGuard, WalkStartsInsideTheEdgeAndPushesToItInSevenEqualSteps)
{
    auto right = pointerWalk({1920, 0, 2560, 1440}, DockPosition::right);
    // The walk starts 50 points inside the edge, 4480 - 50 = 4430, and stops 1 point short of it
    // at 4479, halfway along the side. The 49 points between make seven steps of 7, hence eight
    // positions with both ends counted.
    EXPECT_EQ(right.start, (DisplayPoint{4430, 720}));
    EXPECT_EQ(right.target, (DisplayPoint{4479, 720}));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(right.pushes[i], (DisplayPoint{4430.0 + 7 * i, 720})) << i;

    auto bottom = pointerWalk({0, 0, 1440, 900}, DockPosition::bottom);
    EXPECT_EQ(bottom.start, (DisplayPoint{720, 850}));
    EXPECT_EQ(bottom.target, (DisplayPoint{720, 899}));
    EXPECT_EQ(bottom.pushes.front(), bottom.start);
    EXPECT_EQ(bottom.pushes.back(), bottom.target);

    // A frame with a negative origin shows that the distances are taken from the frame's own edge:
    // -1280 + 50 = -1230 and -1280 + 1 = -1279.
    auto left = pointerWalk({-1280, 0, 1280, 1024}, DockPosition::left);
    EXPECT_EQ(left.start, (DisplayPoint{-1230, 512}));
    EXPECT_EQ(left.target, (DisplayPoint{-1279, 512}));
}

TEST(DockGuard, OrientationNamesTheDockEdge)
{
    // Surrounding blanks and case are ignored. Anything other than left or right, including "top",
    // empty text and no value, counts as bottom.
    const std::pair<std::optional<std::string>, DockPosition> cases[] = {
        {" Right\n", DockPosition::right}, {"LEFT", DockPosition::left},  {"left", DockPosition::left},
        {"bottom", DockPosition::bottom},  {"top", DockPosition::bottom}, {"", DockPosition::bottom},
        {std::nullopt, DockPosition::bottom},
    };
    for (const auto& [orientation, expected] : cases)
        EXPECT_EQ(lockdock::dockPositionFromOrientation(orientation), expected) << orientation.value_or("<none>");
}

} // namespace
