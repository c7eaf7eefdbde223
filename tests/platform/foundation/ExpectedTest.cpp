#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/foundation/Expected.h"

using tarnwick::BadExpectedAccess;
using tarnwick::Expected;
using tarnwick::makeUnexpected;

namespace {

enum class Failure { missing, refused };

Expected<std::unique_ptr<int>, Failure> make(bool ok)
{
    if (!ok)
        return makeUnexpected(Failure::refused);
    return std::make_unique<int>(7);
}

TEST(Expected, HoldsValueOrError)
{
    auto good = make(true);
    ASSERT_TRUE(good);
    EXPECT_EQ(**good, 7);
    std::unique_ptr<int> taken = std::move(good).value();
    EXPECT_EQ(*taken, 7);

    auto bad = make(false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Failure::refused);
    EXPECT_THROW(bad.value(), BadExpectedAccess);

    Expected<std::string, std::string> text = std::string("a");
    EXPECT_EQ(text->size(), 1u);
    Expected<std::string, std::string> failed = makeUnexpected(std::string("why"));
    EXPECT_EQ(failed.value_or("fallback"), "fallback");
    EXPECT_EQ(failed.error(), "why");
}

TEST(Expected, VoidCarriesOnlyTheError)
{
    Expected<void, Failure> ok;
    EXPECT_TRUE(ok);
    EXPECT_NO_THROW(ok.value());
    Expected<void, Failure> failed = makeUnexpected(Failure::missing);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), Failure::missing);
    EXPECT_THROW(failed.value(), BadExpectedAccess);
}

} // namespace
