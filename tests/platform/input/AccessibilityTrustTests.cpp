#include "platform/input/AccessibilityTrust.h"

#include "platform/log/Console.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace tarnwick::platform;
using namespace tarnwick::testing;

namespace {

class AccessibilityTrustTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
};

TEST_F(AccessibilityTrustTest, TrustFollowsTheListThatTheUserEdits)
{
    AccessibilityTrust app("com.ovrin.Tarnwick");
    AccessibilityTrust other("com.example.Other");
    EXPECT_FALSE(app.isTrusted()); // no list yet

    ASSERT_TRUE(other.grant());
    ASSERT_TRUE(app.grant());
    ASSERT_TRUE(app.grant()); // granting twice lists it once
    EXPECT_TRUE(app.isTrusted());
    EXPECT_EQ(readFile(AccessibilityTrust::listFile()), "com.example.Other\ncom.ovrin.Tarnwick\n");

    ASSERT_TRUE(app.revoke());
    EXPECT_FALSE(app.isTrusted());
    EXPECT_TRUE(other.isTrusted());

    // A list edited by hand, with blank lines and a Windows line end, still counts.
    writeFile(AccessibilityTrust::listFile(), "\ncom.ovrin.Tarnwick\r\n");
    EXPECT_TRUE(app.isTrusted());
    EXPECT_FALSE(AccessibilityTrust("com.ovrin").isTrusted()); // whole identifiers only
}

TEST_F(AccessibilityTrustTest, PromptAsksOnlyWhenNotTrustedAndChangesNothing)
{
    std::mutex lock;
    std::vector<std::string> lines;
    auto previous = setConsoleSink([&](ConsoleStream, std::string_view line) {
        std::lock_guard guard(lock);
        lines.emplace_back(line);
    });
    AccessibilityTrust app("com.ovrin.Tarnwick");

    EXPECT_FALSE(app.promptIfNotTrusted());
    EXPECT_FALSE(app.isTrusted());
    ASSERT_EQ(lines.size(), 1u); // no notification service: the prompt is a console line
    EXPECT_NE(lines[0].find("“Tarnwick” would like to control this computer using accessibility features"),
              std::string::npos);

    ASSERT_TRUE(app.grant());
    EXPECT_TRUE(app.promptIfNotTrusted());
    EXPECT_EQ(lines.size(), 1u);
    setConsoleSink(previous);
}

} // namespace
