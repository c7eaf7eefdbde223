#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/foundation/Uuid.h"

using tarnwick::platform::Uuid;

namespace {

TEST(Uuid, ReadsAnyCaseAndWritesUpperCase)
{
    const char* forms[] = {
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
        "E621e1f8-C36c-495A-93fC-0c247A3E6e5F",
    };
    for (const char* text : forms) {
        SCOPED_TRACE(text);
        auto uuid = Uuid::parse(text);
        ASSERT_TRUE(uuid);
        EXPECT_EQ(uuid->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        EXPECT_EQ(uuid->lowercaseString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
        Uuid::Bytes expected = {0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A,
                                0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F};
        EXPECT_EQ(uuid->bytes(), expected);
        EXPECT_EQ(Uuid::fromBytes(expected), *uuid);
    }
}

TEST(Uuid, RefusesEverythingElse)
{
    const char* bad[] = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F",
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        " E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F ",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Uuid::parse(text));
    }
}

TEST(Uuid, GeneratesDistinctVersion4Uuids)
{
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        Uuid u = Uuid::generate();
        EXPECT_EQ(u.bytes()[6] >> 4, 4);
        EXPECT_EQ(u.bytes()[8] >> 6, 2);
        EXPECT_EQ(Uuid::parse(u.string()), u);
        EXPECT_TRUE(seen.insert(u).second);
    }
    EXPECT_TRUE(Uuid().isNil());
    EXPECT_EQ(Uuid().string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, OrdersByBytes)
{
    auto a = *Uuid::parse("00000000-0000-0000-0000-0000000000FF");
    auto b = *Uuid::parse("00000000-0000-0000-0000-000000000100");
    EXPECT_LT(a, b);
    EXPECT_NE(a, b);
}

} // namespace
