// The Keychain stand-in against the test session's gnome-keyring.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/keychain/Keychain.h"
#include "platform/process/ProcessRunner.h"

using namespace tarnwick::platform;

namespace {

ProcessResult secretTool(std::vector<std::string> args, std::optional<std::string> input = {})
{
    ProcessRequest request;
    request.program = "secret-tool";
    request.args = std::move(args);
    request.stdinText = std::move(input);
    request.timeLimit = std::chrono::seconds(30);
    return ProcessRunner().run(request);
}

class KeychainTest : public ::testing::Test {
protected:
    void TearDown() override { secretTool({"clear", "service", service}); }
    std::string service = "com.ovrin.keychain.test." + std::to_string(getpid());
    Keychain& keychain = Keychain::shared();
};

} // namespace

TEST_F(KeychainTest, StatusCodesOfTheFourCalls)
{
    GenericPasswordItem item;
    EXPECT_EQ(keychain.copyMatching({service, std::nullopt}, &item), errSecItemNotFound);
    EXPECT_EQ(keychain.update({service, std::nullopt}, {"a", "x"}), errSecItemNotFound);
    EXPECT_EQ(keychain.remove({service, std::nullopt}), errSecItemNotFound);

    EXPECT_EQ(keychain.add({service, "alice", "secret-1"}), errSecSuccess);
    EXPECT_EQ(keychain.add({service, "alice", "secret-2"}), errSecDuplicateItem);
    EXPECT_EQ(keychain.add({service, "bob", "secret-3"}), errSecSuccess);

    ASSERT_EQ(keychain.copyMatching({service, "bob"}, &item), errSecSuccess);
    EXPECT_EQ(item.data, "secret-3");
    EXPECT_EQ(item.account, "bob");

    // An update without an account changes every item of the service.
    EXPECT_EQ(keychain.update({service, std::nullopt}, {std::nullopt, std::string("new\0data", 8)}), errSecSuccess);
    ASSERT_EQ(keychain.copyMatching({service, "alice"}, &item), errSecSuccess);
    EXPECT_EQ(item.data, std::string("new\0data", 8));

    EXPECT_EQ(keychain.update({service, "alice"}, {"carol", std::nullopt}), errSecSuccess);
    EXPECT_EQ(keychain.copyMatching({service, "alice"}, &item), errSecItemNotFound);
    EXPECT_EQ(keychain.copyMatching({service, "carol"}, &item), errSecSuccess);

    EXPECT_EQ(keychain.remove({service, std::nullopt}), errSecSuccess);
    EXPECT_EQ(keychain.copyMatching({service, std::nullopt}, &item), errSecItemNotFound);
}

TEST_F(KeychainTest, SharesItemsWithSecretTool)
{
    ASSERT_TRUE(secretTool({"store", "--label=L", "service", service, "account", "A"}, "from the tool").succeeded());
    GenericPasswordItem item;
    ASSERT_EQ(keychain.copyMatching({service, std::nullopt}, &item), errSecSuccess);
    EXPECT_EQ(item.data, "from the tool");
    EXPECT_EQ(item.account, "A");
    EXPECT_EQ(keychain.add({service, "A", "again"}), errSecDuplicateItem);

    ASSERT_EQ(keychain.add({service, "B", "from the stand-in"}), errSecSuccess);
    auto lookup = secretTool({"lookup", "service", service, "account", "B"});
    EXPECT_EQ(lookup.out, "from the stand-in");
}

TEST(KeychainNoBus, NotAvailable)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-test-bus", 1);
            unsetenv("DISPLAY");
            GenericPasswordItem item;
            auto& k = Keychain::shared();
            std::fprintf(stderr, "%d %d %d %d\n", k.copyMatching({"s", std::nullopt}, &item), k.add({"s", "a", "d"}),
                         k.update({"s", std::nullopt}, {"a", "d"}), k.remove({"s", std::nullopt}));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "-25291 -25291 -25291 -25291");
}
