// The stand-in Pelloray's docks as its Wyrlo side keeps them: each visibility change, the revision
// and the state file that tests outside read.
#include "macstubs/Pelloray/WyrloSide.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::pelloray {
namespace {

using platform::Uuid;
using wyrlo::DockVisibilityAction;
using wyrlo::DockVisibilityStatus;

// The revision runs through the whole test: 1 at the start, 2 after the mixed request, still 2
// after the refused hide, 3 after the toggle and 4 once the docks are replaced.
TEST(PellorayWyrloSide, VisibilityChangesRevisionsAndState)
{
    testing::TempDir home{"pelloray-wyrloside"};
    // HOME must point into the temporary folder before the side is built, because the state file
    // is read back from Library/Caches below it.
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    // The first dock leaves out isEnabled and the second isVisible and position; the list must
    // parse all the same, and the first dock must then count as enabled.
    auto docks = WyrloSide::docksFromJson(platform::json::Value::array({
        {{"id", "0a0a0a0a-0000-4000-8000-000000000001"}, {"name", "Left"}, {"isVisible", false}, {"position", "left"}},
        {{"id", "0A0A0A0A-0000-4000-8000-000000000002"}, {"name", "Off"}, {"isEnabled", false}},
    }));
    ASSERT_TRUE(docks);
    WyrloSide side("tamblor.pelloRay", *docks);
    const auto left = (*docks)[0].id, off = (*docks)[1].id, unknown = Uuid::generate();
    auto before = side.snapshot();
    EXPECT_EQ(before.revision, 1);
    EXPECT_EQ(before.generation, wyrlo::PellorayGeneration(wyrlo::PellorayGeneration::pelloray4));
    EXPECT_EQ(before.docks[0].position, wyrlo::PellorayPosition(wyrlo::PellorayPosition::left));

    // One request mixes a change that applies, an id no dock has and a disabled dock. Each gets
    // its own outcome in request order, and the request as a whole raises the revision by one.
    auto result = side.applyVisibility(wyrlo::SetDockVisibilityRequest(
        {wyrlo::DockVisibilityChange(left, DockVisibilityAction::automatic),
         wyrlo::DockVisibilityChange(unknown, DockVisibilityAction::show),
         wyrlo::DockVisibilityChange(off, DockVisibilityAction::show)}));
    ASSERT_EQ(result.outcomes.size(), 3u);
    EXPECT_EQ(result.outcomes[0].status, DockVisibilityStatus(DockVisibilityStatus::applied));
    EXPECT_EQ(result.outcomes[0].isVisible, true); // automatic shows
    EXPECT_EQ(result.outcomes[1].status, DockVisibilityStatus(DockVisibilityStatus::notFound));
    EXPECT_EQ(result.outcomes[2].status, DockVisibilityStatus(DockVisibilityStatus::disabled));
    EXPECT_EQ(result.revision, 2);
    EXPECT_EQ(side.snapshot().sessionID, before.sessionID);

    // Nothing applied: no new revision.
    auto none = side.applyVisibility(wyrlo::SetDockVisibilityRequest({wyrlo::DockVisibilityChange(off, DockVisibilityAction::hide)}));
    EXPECT_EQ(none.revision, 2);
    side.applyVisibility(wyrlo::SetDockVisibilityRequest({wyrlo::DockVisibilityChange(left, DockVisibilityAction::toggle)}));

    auto state = platform::json::parse(testing::readFile(home.path() / "Library/Caches/tamblor.pelloRay/stand-in-state.json"));
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["revision"], 3);
    EXPECT_EQ((*state)["bundleIdentifier"], "tamblor.pelloRay");
    EXPECT_EQ((*state)["sessionID"], before.sessionID.string());
    // Ids are written in upper case, though this one was given in lower case.
    EXPECT_EQ((*state)["docks"][0]["id"], "0A0A0A0A-0000-4000-8000-000000000001");
    // Left began hidden, automatic showed it and the toggle hid it again.
    EXPECT_EQ((*state)["docks"][0]["isVisible"], false);
    EXPECT_EQ((*state)["docks"][1]["isEnabled"], false);

    // Replacing the docks counts as a change even when the new list is empty.
    side.replaceDocks({});
    EXPECT_EQ(side.snapshot().revision, 4);
    EXPECT_TRUE(side.snapshot().docks.empty());
    EXPECT_FALSE(WyrloSide::docksFromJson(platform::json::Value::array({{{"name", "no id"}}})));
}

} // namespace
} // namespace tarnwick::pelloray
