#include "platform/foundation/Uuid.h"
#include "platform/notify/UserInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

using tarnwick::platform::UserInfo;
using tarnwick::platform::Uuid;

namespace {

TEST(UserInfo, ValuesAreReadBackInOneTypePerKindWhateverTypeTheyWerePostedIn)
{
    const std::string owned = "owned";
    const std::string_view view = "view";
    const unsigned short small = 7;
    const UserInfo info{
        {"literal", "Work"},
        {"string", owned},
        {"view", view},
        {"bool", true},
        {"int", 42},
        {"unsigned short", small},
        {"int64", std::int64_t{-5}},
        {"float", 1.5f},
        {"double", 2.25},
        {"strings", std::vector<std::string>{"a", "b"}},
    };

    EXPECT_EQ(info.string("literal"), "Work");
    EXPECT_EQ(info.string("string"), "owned");
    EXPECT_EQ(info.string("view"), "view");
    EXPECT_EQ(info.boolean("bool"), true);
    EXPECT_EQ(info.integer("bool"), std::nullopt); // a flag is not a number
    EXPECT_EQ(info.integer("int"), 42);
    EXPECT_EQ(info.integer("unsigned short"), 7);
    EXPECT_EQ(info.integer("int64"), -5);
    EXPECT_EQ(info.number("float"), 1.5);
    EXPECT_EQ(info.number("double"), 2.25);
    EXPECT_EQ(info.number("int"), 42.0); // integers read as numbers too
    EXPECT_EQ(info.strings("strings"), (std::vector<std::string>{"a", "b"}));
}

TEST(UserInfo, WrongKindOrMissingKeyGivesNothing)
{
    const UserInfo info{{"name", "Work"}, {"count", 3}};
    EXPECT_EQ(info.integer("name"), std::nullopt);
    EXPECT_EQ(info.string("count"), std::nullopt);
    EXPECT_EQ(info.boolean("missing"), std::nullopt);
    EXPECT_EQ(info.get<Uuid>("name"), nullptr);
}

TEST(UserInfo, CarriesOtherTypesAsTheyAre)
{
    const auto id = Uuid::generate();
    UserInfo info;
    info.set("presetID", id);
    info.set("inScope", false);
    info.set("inScope", true); // replaces
    ASSERT_NE(info.get<Uuid>("presetID"), nullptr);
    EXPECT_EQ(*info.get<Uuid>("presetID"), id);
    EXPECT_EQ(info.boolean("inScope"), true);
    EXPECT_EQ(info.size(), 2u);
    info.remove("presetID");
    EXPECT_FALSE(info.contains("presetID"));
}

} // namespace
