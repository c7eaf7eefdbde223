// Token stores against the Secret Service of the test session (scripts/with-services runs an
// unlocked gnome-keyring on a private bus).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <unistd.h>

#include "platform/process/ProcessRunner.h"
#include "services/http/InMemoryTokenStore.h"
#include "services/http/KeychainTokenStore.h"
#include "services/http/OvrinError.h"
#include "tests/services/support/Await.h"

using namespace tarnwick::services;
using tarnwick::platform::ProcessRequest;
using tarnwick::platform::ProcessRunner;
using tarnwick::testing::await;

namespace {

// Works on the keyring from outside the store under test, so the tests do not rely on the store to
// check itself. The input goes to standard input, which is where the tool reads the secret for
// "store". A failed run shows only in the result, so callers that depend on it must check.
tarnwick::platform::ProcessResult secretTool(std::vector<std::string> args, std::optional<std::string> input = {})
{
    ProcessRequest request;
    request.program = "secret-tool";
    request.args = std::move(args);
    request.stdinText = std::move(input);
    request.timeLimit = std::chrono::seconds(30);
    return ProcessRunner().run(request);
}

// Moves on by one character after a match, so overlapping matches would count too.
std::size_t count(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Clears the items of its service before and after each test. Both steps read the service member
// when they run, so a test that changes it also changes what is cleaned up at the end.
class KeychainTokenStoreTest : public ::testing::Test {
protected:
    void SetUp() override { secretTool({"clear", "service", service}); }
    void TearDown() override { secretTool({"clear", "service", service}); }

    // Joins the standard output of one run with the error output of a second, so a line is found
    // on whichever stream the tool prints it and is not counted twice. Call it only when no store
    // operation is still running, or the two halves may describe different states.
    std::string search() { return secretTool({"search", "--all", "service", service}).out + secretTool({"search", "--all", "service", service}).err; }

    // A name of this test and process, so tests never share an item.
    std::string service = "com.ovrin.services.test." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
                          + "." + std::to_string(getpid());
};

} // namespace

TEST_F(KeychainTokenStoreTest, SavingAnotherUserReplacesTheOneItem)
{
    service = "com.ovrin.services.sdk";
    // The first SetUp cleared the generated name, so it is run again for the name just set;
    // otherwise an item left from before would break the empty load below.
    SetUp();
    KeychainTokenStore store(service);
    EXPECT_EQ(await(store.loadToken()), std::nullopt);
    await(store.saveToken({"user-a", "token-a"}));
    // The account is an attribute of the item, so a save keyed on service and account together
    // would leave user-a's item beside the new one.
    await(store.saveToken({"user-b", "token-b"}));
    std::string found = search();
    EXPECT_EQ(count(found, "attribute.service = com.ovrin.services.sdk"), 1u) << found;
    EXPECT_THAT(found, ::testing::HasSubstr("attribute.account = user-b"));
    EXPECT_THAT(found, ::testing::HasSubstr(R"(secret = {"userID":"user-b","plainTextToken":"token-b"})"));
    EXPECT_EQ(await(store.loadToken()), (StoredToken{"user-b", "token-b"}));

    // The same token again: still one item, same contents; another store object sees it too.
    await(store.saveToken({"user-b", "token-b"}));
    EXPECT_EQ(count(search(), "attribute.service"), 1u);
    // A fresh object finds the token, so it lives in the Secret Service and not in the store
    // object.
    EXPECT_EQ(await(KeychainTokenStore(service).loadToken()), (StoredToken{"user-b", "token-b"}));
}

TEST_F(KeychainTokenStoreTest, ClearingWithAndWithoutAnItem)
{
    KeychainTokenStore store(service);
    // Clearing when nothing is stored must succeed quietly, both before the first save and after
    // an earlier clear.
    await(store.clearToken());
    await(store.saveToken({"u", "t"}));
    await(store.clearToken());
    await(store.clearToken());
    EXPECT_EQ(await(store.loadToken()), std::nullopt);
    EXPECT_EQ(count(search(), "attribute.service"), 0u);
}

TEST_F(KeychainTokenStoreTest, ItemsMadeBySecretToolAreReadBack)
{
    // Key order, spacing and an extra key differ from what the store writes, so reading must parse
    // the JSON rather than compare text.
    ASSERT_TRUE(secretTool({"store", "--label=made by hand", "service", service, "account", "u9"},
                           R"({ "plainTextToken" : "t9", "userID" : "u9", "more": [1] })")
                    .succeeded());
    EXPECT_EQ(await(KeychainTokenStore(service).loadToken()), (StoredToken{"u9", "t9"}));
}

TEST_F(KeychainTokenStoreTest, AnItemThatIsNoTokenFailsWithTheDecodersErrorAndStays)
{
    // The second column is only the start of the expected message. In the last row the names are
    // in snake_case, which does not match here: the stored form uses userID and plainTextToken as
    // they stand.
    const std::pair<const char*, const char*> table[] = {
        {"not json", "Corrupt data at <root>: "},
        {R"({"userID":"u"})", "Missing key 'plainTextToken' at <root>: "},
        {R"({"userID":"u","plainTextToken":7})", "Type mismatch for String at plainTextToken: "},
        {R"({"user_id":"u","plain_text_token":"t"})", "Missing key 'userID' at <root>: "},
    };
    KeychainTokenStore store(service);
    for (auto [data, text] : table) {
        ASSERT_TRUE(secretTool({"store", "--label=x", "service", service, "account", "u"}, data).succeeded());
        try {
            await(store.loadToken());
            // Reached only if the load returns, since a throw skips it.
            ADD_FAILURE() << data;
        } catch (const DecodingFailure& failure) {
            EXPECT_EQ(failure.error().text().rfind(text, 0), 0u) << failure.error().text();
        }
        // A load that fails to decode must leave the item in place. It is then removed by hand so
        // the next row starts empty.
        EXPECT_EQ(count(search(), "attribute.service"), 1u);
        secretTool({"clear", "service", service});
    }
}

TEST_F(KeychainTokenStoreTest, ConcurrentOperationsNeverSeeHalfASave)
{
    // Shared ownership lets each task hold its own reference to the store.
    auto store = std::make_shared<KeychainTokenStore>(service);
    // Ordered by user alone, so a lookup finds the saved entry for that user whatever token came
    // with it. A mix such as user-3 with token-5 is then caught by the token comparison below.
    std::set<StoredToken, decltype([](const StoredToken& a, const StoredToken& b) { return a.userID < b.userID; })> saved;
    std::vector<std::future<std::optional<StoredToken>>> loads;
    std::vector<std::future<void>> saves;
    for (int i = 0; i < 8; ++i) {
        StoredToken token{"user-" + std::to_string(i), "token-" + std::to_string(i)};
        saved.insert(token);
        saves.push_back(std::async(std::launch::async, [store, token] { await(store->saveToken(token)); }));
        loads.push_back(std::async(std::launch::async, [store] { return await(store->loadToken()); }));
    }
    // Waits for the saves and rethrows anything that one of them threw.
    for (auto& s : saves)
        s.get();
    for (auto& l : loads) {
        auto token = l.get();
        // A load may run before the first save has finished, so finding nothing is a valid
        // outcome.
        if (token) {
            auto it = saved.find(*token);
            ASSERT_NE(it, saved.end());
            EXPECT_EQ(it->plainTextToken, token->plainTextToken);
        }
    }
    // Which user remains depends on timing, but the saves must have replaced each other down to
    // one item.
    EXPECT_EQ(count(search(), "attribute.service"), 1u);
}

TEST(KeychainTokenStoreNoBus, FailsWithTheReadText)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, so it inherits no threads or open bus connection from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The environment is changed in the child only, so other tests keep their bus. DISPLAY is
    // removed because D-Bus can use it to find or start another session bus. The child prints one
    // line per operation, and the pattern wants the three failures in order and next to each
    // other.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-test-bus", 1);
            unsetenv("DISPLAY");
            KeychainTokenStore store("com.ovrin.services.sdk");
            auto say = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
            try {
                await(store.loadToken());
                say("loaded");
            } catch (const OvrinError& e) {
                say(e.errorDescription());
            }
            try {
                // A failed save is reported as an update, so its text differs from those of the
                // read and the delete.
                await(store.saveToken({"u", "t"}));
                say("saved");
            } catch (const OvrinError& e) {
                say(e.errorDescription());
            }
            try {
                await(store.clearToken());
                say("cleared");
            } catch (const OvrinError& e) {
                say(e.errorDescription());
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Keychain read failed with status -25291\\.\nKeychain update failed with status -25291\\.\n"
        "Keychain delete failed with status -25291\\.");
}

TEST(InMemoryTokenStore, HoldsWhatItWasGiven)
{
    InMemoryTokenStore given(StoredToken{"u", "t"});
    EXPECT_EQ(await(given.loadToken()), (StoredToken{"u", "t"}));
    await(given.clearToken());
    EXPECT_EQ(await(given.loadToken()), std::nullopt);

    InMemoryTokenStore empty;
    EXPECT_EQ(await(empty.loadToken()), std::nullopt);
    await(empty.saveToken({"a", "1"}));
    // There is one slot, so a second user replaces the first, as in the keychain store.
    await(empty.saveToken({"b", "2"}));
    EXPECT_EQ(await(empty.loadToken()), (StoredToken{"b", "2"}));
    await(empty.clearToken());
    await(empty.clearToken());
    EXPECT_EQ(await(empty.loadToken()), std::nullopt);
}

TEST(StoredToken, PlainJSONForm)
{
    // The false turns key conversion off; with it, userID would be written as user_id and stored
    // items would no longer match. The quote inside the user name must come out escaped.
    EXPECT_EQ(encodeJSON(StoredToken{"u\"1", "t"}, false), R"({"userID":"u\"1","plainTextToken":"t"})");
    EXPECT_EQ(decodeJSON<StoredToken>(R"({"plainTextToken":"t","userID":"u","x":null})", false).value(),
              (StoredToken{"u", "t"}));
}
