// The Quenlo token: the variable wins, else the keyring item; the old clear-text file is moved
// into the keyring and deleted; without a token no request is made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "app/exchange/QuenloToken.h"
#include "core/quenlo/QuenloConfiguration.h"
#include "platform/keychain/Keychain.h"
#include "tests/app/exchange/ExchangeTestSupport.h"

namespace tarnwick::testing {
namespace {

// The keyring item, removed before and after each test.
class TokenItem {
public:
    TokenItem() { clear(); }
    ~TokenItem() { clear(); }
    void clear() { platform::Keychain::shared().remove({kQuenloTokenService, std::string(kQuenloTokenAccount)}); }
    std::optional<std::string> stored() const
    {
        platform::GenericPasswordItem item;
        if (platform::Keychain::shared().copyMatching({kQuenloTokenService, std::string(kQuenloTokenAccount)}, &item)
            != platform::errSecSuccess)
            return std::nullopt;
        return item.data;
    }
    void store(const std::string& token) { platform::Keychain::shared().add({kQuenloTokenService, kQuenloTokenAccount, token}); }
};

// Files under `folder` whose bytes contain `needle`.
std::vector<std::string> filesHolding(const std::filesystem::path& folder, const std::string& needle)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file() && readFile(e.path()).find(needle) != std::string::npos)
            found.push_back(e.path().string());
    return found;
}

TEST(QuenloTokenTest, VariableWinsOverTheKeyring)
{
    MacWithStore mac;
    TokenItem item;
    ScopedEnv unset("TARNWICK_QUENLO_TOKEN", std::nullopt);
    EXPECT_EQ(quenloServiceToken(), std::nullopt);
    item.store("from-keyring");
    EXPECT_EQ(quenloServiceToken(), "from-keyring");
    ScopedEnv set("TARNWICK_QUENLO_TOKEN", " from-variable\n");
    EXPECT_EQ(quenloServiceToken(), "from-variable");
}

TEST(QuenloTokenTest, OldFileMovesIntoTheKeyringAndIsDeleted)
{
    MacWithStore mac;
    TokenItem item;
    ScopedEnv unset("TARNWICK_QUENLO_TOKEN", std::nullopt);
    const std::string token = "Zq3xk2Lr8T-legacy-token_9";
    writeFile(quenlo::tokenFile(), token + "\n");

    EXPECT_EQ(migrateLegacyQuenloToken(), QuenloTokenMigration::moved);
    EXPECT_FALSE(std::filesystem::exists(quenlo::tokenFile()));
    EXPECT_EQ(item.stored(), token);
    EXPECT_EQ(quenloServiceToken(), token);
    EXPECT_TRUE(filesHolding(mac.mac().home() / "Library", token).empty());
    EXPECT_EQ(migrateLegacyQuenloToken(), QuenloTokenMigration::nothingToMove);

    // A keyring that already holds a token keeps it; the older file still goes.
    writeFile(quenlo::tokenFile(), "older\n");
    EXPECT_EQ(migrateLegacyQuenloToken(), QuenloTokenMigration::moved);
    EXPECT_EQ(item.stored(), token);
    EXPECT_FALSE(std::filesystem::exists(quenlo::tokenFile()));

    writeFile(quenlo::tokenFile(), "  \n");
    EXPECT_EQ(migrateLegacyQuenloToken(), QuenloTokenMigration::emptyRemoved);
    EXPECT_FALSE(std::filesystem::exists(quenlo::tokenFile()));
}

// A keyring that refuses everything, as one without a Secret Service.
class NoKeyring final : public platform::Keychain {
public:
    platform::OSStatus copyMatching(const platform::GenericPasswordQuery&, platform::GenericPasswordItem*) override
    {
        return platform::errSecNotAvailable;
    }
    platform::OSStatus update(const platform::GenericPasswordQuery&, const platform::GenericPasswordChanges&) override
    {
        return platform::errSecNotAvailable;
    }
    platform::OSStatus add(const platform::GenericPasswordItem&) override { return platform::errSecNotAvailable; }
    platform::OSStatus remove(const platform::GenericPasswordQuery&) override { return platform::errSecNotAvailable; }
};

TEST(QuenloTokenTest, FileStaysWhenTheKeyringCannotTakeIt)
{
    MacWithStore mac;
    NoKeyring none;
    writeFile(quenlo::tokenFile(), "kept\n");
    EXPECT_EQ(migrateLegacyQuenloToken(none), QuenloTokenMigration::keptFile);
    EXPECT_EQ(readFile(quenlo::tokenFile()), "kept\n");
}

// Whatever else another program left at the old file's name holds no token: it is kept as it is,
// never waited on (the application looks at start), read without end or removed; the token
// the service is asked with does not come from it either.
TEST(QuenloTokenTest, WhatIsNoFileIsNoTokenAndStays)
{
    MacWithStore mac;
    NoKeyring none;
    ScopedEnv unset("TARNWICK_QUENLO_TOKEN", std::nullopt);
    const auto file = quenlo::tokenFile();
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder", [&] { std::filesystem::create_directory(file); }},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
    };
    for (const auto& [name, plant] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::create_directories(file.parent_path());
        plant();
        const auto type = std::filesystem::symlink_status(file).type();
        auto migrating = std::async(std::launch::async, [&] {
            return std::pair(migrateLegacyQuenloToken(none), quenlo::serviceToken());
        });
        if (migrating.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // frees a read held by the FIFO
            FAIL() << "waited on the file";
        }
        const auto [migration, token] = migrating.get();
        EXPECT_EQ(migration, QuenloTokenMigration::keptFile);
        EXPECT_EQ(token, std::nullopt);
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), type) << "left where it was";
        std::filesystem::remove_all(file);
    }
}

} // namespace
} // namespace tarnwick::testing
