// Session state, the authentication and account managers and the facade, against a loopback
// HTTPS server. Route prefixes give one server several behaviours: /a succeeds, /b and /c refuse
// in different ways, /d runs the e-mail code flow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/VirtualClock.h"
#include "services/session/OvrinServices.h"
#include "tests/services/session/Fixtures.h"

using namespace tarnwick::services;
using namespace tarnwick::testing;
using tarnwick::platform::Url;
using Status = SessionState::AuthStatus;
using Property = SessionState::Property;

namespace {

const std::string kSuccess = R"({"user":{"id":"u1","email":"a@b.c","name":"Ann"},"token":{"type":"bearer","plain_text_token":"tok-1"}})";
// Only this answer has a team, so a test that finds team 7 knows the account came from `/me` and
// not from the sign-in response.
const std::string kProfile = R"({"data":{"id":"u1","email":"a@b.c","name":"Ann","current_team":{"id":7,"name":"T","slug":"t","is_personal":true}}})";

nlohmann::json routes()
{
    return {
        {"/a/api/v1/auth/login", answer(200, kSuccess)},
        {"/a/api/v1/auth/verify-email", answer(200, kSuccess)},
        {"/a/api/v1/auth/register", answer(201, R"({"user_id":"u1","requires_verification":false})")},
        {"/a/api/v1/auth/browser/start", answer(200, R"({"login_url":"https://login.test/x","flow_id":"flow-1","expires_at":"2100-01-01T00:00:00Z"})")},
        {"/a/api/v1/auth/browser/exchange", answer(200, kSuccess)},
        {"/a/api/v1/me", answer(200, kProfile)},
        {"/a/api/v1/auth/devices", answer(200, R"({"devices":[{"id":"d-current","current":true},{"id":"d-other","current":false}]})")},
        {"/a/api/v1/auth/devices/d-current", answer(204, "")},
        {"/a/api/v1/auth/devices/d-other", answer(204, "")},
        {"/a/api/v1/auth/logout", answer(204, "")},
        {"/a/api/v1/account", answer(202, R"({"data":{"id":"del-1","status":"scheduled","cancel_url":"https://x.test/c"}})")},
        {"/a/api/v1/account/export", answer(202, R"({"data":{"id":"ex-1","job_id":"j","status":"queued"}})")},
        {"/b/api/v1/auth/login", answer(403, R"({"error":{"code":"email_unverified","message":"Verify first"}})")},
        {"/b/api/v1/auth/login/code", answer(200, R"({"authenticated":false,"requires_code":false})")},
        {"/b/api/v1/me", answer(401, R"({"error":{"code":"unauthenticated","message":"x"}})")},
        {"/c/api/v1/auth/login", answer(400, R"({"error":{"code":"invalid_credentials","message":"No"}})")},
        {"/c/api/v1/auth/login/code", answer(200, R"({"authenticated":false,"requires_code":true})")},
        {"/c/api/v1/auth/devices", answer(200, R"({"devices":[{"id":"d-current","current":true}]})")},
        {"/c/api/v1/auth/devices/d-current", answer(500, "down")},
        {"/d/api/v1/auth/login", answer(200, R"({"requires_code":true})")},
        {"/d/api/v1/auth/login/code", answer(200, kSuccess)},
    };
}

// Records saves and clears beside the session's changes, to check their order.
class RecordingTokenStore final : public TokenStore {
public:
    // The log is borrowed, not owned, and must outlive the store.
    explicit RecordingTokenStore(std::vector<std::string>& log) : log_(&log) {}
    asio::awaitable<std::optional<StoredToken>> loadToken() override { return inner_.loadToken(); }
    asio::awaitable<void> saveToken(StoredToken token) override
    {
        // This is a plain function that returns the inner coroutine, so the entry is written when
        // the call is made, before the result is awaited.
        log_->push_back("save");
        return inner_.saveToken(std::move(token));
    }
    asio::awaitable<void> clearToken() override
    {
        log_->push_back("clear");
        return inner_.clearToken();
    }

private:
    std::vector<std::string>* log_;
    InMemoryTokenStore inner_;
};

// Gives every request the same device details, so bodies can be compared as text. Its app is
// bexfen while `clientFor` configures pelloray, which shows that the identifier in a sign-in body
// comes from the device context.
class FixedDevice final : public DeviceContextProviding {
public:
    asio::awaitable<DeviceContext> deviceContext() override
    {
        co_return DeviceContext{"Test Mac", sha256Hex("Test Mac"), AppIdentifier::bexfen, {"*"}};
    }
};

const char* name(Property p)
{
    return p == Property::status ? "status" : p == Property::user ? "user" : "account";
}

// The managers a test creates share one token store, one session and one URL session. A test can
// thus sign in through one route prefix and carry on through another, as if the server had changed
// its behaviour.
class AuthTest : public ::testing::Test {
protected:
    AuthTest()
    {
        // Session changes go into the same log as the store's saves and clears, which is what lets
        // a test check the order between the two. Each notification must also arrive on the main
        // thread.
        session->addObserver([this](Property p, const SessionState&) {
            EXPECT_TRUE(tarnwick::platform::MainQueue::isMainThread());
            log.push_back(name(p));
        });
    }

    // Returns a new manager on each call, so a test that starts a browser sign-in and completes it
    // must hold on to one manager.
    std::shared_ptr<AuthManager> manager(const std::string& prefix, std::shared_ptr<tarnwick::platform::Clock> clock = nullptr)
    {
        auto client = clientFor(server.url("127.0.0.1", prefix + "/api/v1"), tokens, urlSession);
        return std::make_shared<AuthManager>(client, tokens, session, std::make_shared<FixedDevice>(), clock);
    }

    std::optional<StoredToken> stored() { return await(tokens->loadToken()); }

    // Members are initialised in the order they are declared: the URL session needs the server's
    // CA file, and the token store needs the log, so neither pair may be swapped.
    LoopbackHttpsServer server{routes()};
    URLSession urlSession{URLSession::Configuration{server.caFile()}};
    std::vector<std::string> log;
    std::shared_ptr<RecordingTokenStore> tokens = std::make_shared<RecordingTokenStore>(log);
    std::shared_ptr<SessionState> session = std::make_shared<SessionState>();
};

} // namespace

TEST(SessionState, ChangeOrdersOfEachUpdate)
{
    SessionState state;
    EXPECT_EQ(state.status(), Status::anonymous());
    EXPECT_FALSE(state.isAuthenticated());
    std::vector<std::string> seen;
    int token = state.addObserver([&](Property p, const SessionState&) { seen.push_back(name(p)); });

    AccountProfile profile{"u9", "z@y.x", "Zed", std::nullopt, std::nullopt, std::nullopt};
    // The status is announced last when signing in, after the account and the user.
    state.setAuthenticated(profile);
    EXPECT_EQ(seen, (std::vector<std::string>{"account", "user", "status"}));
    // The user is derived from the profile's id, e-mail and name.
    EXPECT_EQ(state.user(), (User{"u9", "z@y.x", "Zed", std::nullopt}));
    seen.clear();
    // Leaving the signed-in state announces the status first, the reverse of signing in.
    state.setPendingVerification("p@q.r");
    EXPECT_EQ(seen, (std::vector<std::string>{"status", "user", "account"}));
    EXPECT_EQ(state.status(), Status::pendingVerification("p@q.r"));
    // The e-mail is part of the status and is compared with its case.
    EXPECT_NE(state.status(), Status::pendingVerification("P@q.r"));
    EXPECT_FALSE(state.user() || state.account());
    seen.clear();
    // With a user and no profile the account is still announced, though it is empty, and the
    // status again comes last.
    state.setAuthenticated(User{"u", "e", std::nullopt, std::nullopt}, std::nullopt);
    EXPECT_EQ(seen, (std::vector<std::string>{"user", "account", "status"}));
    EXPECT_TRUE(state.isAuthenticated());
    EXPECT_FALSE(state.account());
    seen.clear();
    // The second reset changes nothing but is announced in full, so observers cannot take a
    // notification as proof of a new value.
    state.reset();
    state.reset();
    EXPECT_EQ(seen, (std::vector<std::string>{"status", "user", "account", "status", "user", "account"}));
    // After removal a third reset leaves the count at six.
    state.removeObserver(token);
    state.reset();
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_NE(Status::anonymous(), Status::authenticated());
}

TEST_F(AuthTest, PasswordSignInSavesTheTokenBeforeTheSessionChanges)
{
    // The temporary manager lives until the end of the full expression, so it outlasts the
    // coroutine that `await` runs to its end.
    await(manager("/a")->login("a@b.c", "pw"));
    // The token is stored before any change is announced, so an observer that reacts by sending a
    // request can already use it.
    EXPECT_EQ(log, (std::vector<std::string>{"save", "user", "account", "status"}));
    EXPECT_EQ(stored(), (StoredToken{"u1", "tok-1"}));
    EXPECT_TRUE(session->isAuthenticated());
    EXPECT_EQ(session->user()->id, "u1");
    // The sign-in answer holds only a user, and this path does not fetch the profile, so the
    // account stays empty.
    EXPECT_FALSE(session->account());

    auto sent = parsedRequests(server).at(0);
    EXPECT_EQ(sent.requestLine, "POST /a/api/v1/auth/login HTTP/1.1");
    EXPECT_EQ(sent.body, R"({"email":"a@b.c","mode":"password","password":"pw","device_name":"Test Mac","device_fingerprint":")"
                             + sha256Hex("Test Mac") + R"(","app_identifier":"bexfen","abilities":["*"]})");
}

TEST_F(AuthTest, RefusedPasswordSignIns)
{
    // The 403 with code `email_unverified` is still reported as an error, but it also moves the
    // session to pending verification, with the address from the call.
    auto unverified = failureOf<OvrinError>(manager("/b")->login("late@b.c", "pw"));
    ASSERT_TRUE(unverified);
    EXPECT_EQ(*unverified, OvrinError::of(OvrinError::Case::emailUnverified));
    EXPECT_EQ(session->status(), Status::pendingVerification("late@b.c"));

    log.clear();
    // Wrong credentials touch neither the store nor the session. The status checked below is the
    // one left by the refusal before it.
    auto invalid = failureOf<OvrinError>(manager("/c")->login("a@b.c", "bad"));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(*invalid, OvrinError::of(OvrinError::Case::invalidCredentials));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(session->status(), Status::pendingVerification("late@b.c"));
}

TEST_F(AuthTest, CodeSignInAndRegistration)
{
    await(manager("/d")->requestLoginCode("c@d.e"));
    EXPECT_EQ(session->status(), Status::pendingVerification("c@d.e"));
    // Searching for the bare word covers both a `password` field and the mode value "password".
    EXPECT_EQ(parsedRequests(server).at(0).body.find("password"), std::string::npos);

    // A retry that asks no code returns normally and changes nothing; one that does fails.
    log.clear();
    await(manager("/b")->submitLoginCode("c@d.e", "111"));
    EXPECT_TRUE(log.empty());
    // The same call against `/c`, whose answer does ask for a code, means that the code just sent
    // was wrong.
    EXPECT_EQ(*failureOf<OvrinError>(manager("/c")->submitLoginCode("c@d.e", "222")),
              OvrinError::of(OvrinError::Case::verificationCodeInvalid));
    EXPECT_TRUE(log.empty());

    await(manager("/d")->submitLoginCode("c@d.e", "333"));
    EXPECT_EQ(log, (std::vector<std::string>{"save", "user", "account", "status"}));
    EXPECT_TRUE(session->isAuthenticated());

    // The server says that no verification is required, yet the session still becomes pending:
    // registering returns no token, so the user is not signed in by it.
    auto pending = await(manager("/a")->registerAccount("n@e.w", "pw", std::nullopt, "turnstile"));
    EXPECT_FALSE(pending.requiresVerification);
    EXPECT_EQ(session->status(), Status::pendingVerification("n@e.w"));
    // Verifying the address returns a user and a token, which is what completes the sign-in.
    await(manager("/a")->verifyEmail("n@e.w", "123456"));
    EXPECT_TRUE(session->isAuthenticated());
    EXPECT_FALSE(session->account());
}

TEST_F(AuthTest, BrowserCallbacks)
{
    auto auth = manager("/a");
    std::size_t sent = 0;
    // Captures by reference, so it follows later changes to `auth` and `sent`. Comparing the
    // request count shows that the callback was refused locally, before any exchange with the
    // server.
    auto expectNothingSent = [&](const std::string& url, const OvrinError& expected) {
        auto error = failureOf<OvrinError>(auth->completeBrowserAuth(url));
        ASSERT_TRUE(error) << url;
        EXPECT_EQ(*error, expected) << url;
        EXPECT_EQ(server.requests().size(), sent) << url;
    };
    const OvrinError invalid = OvrinError::of(OvrinError::Case::invalidCallbackURL);
    expectNothingSent("myapp://cb?status=success&code=c1&flow_id=flow-1", invalid); // not started yet

    auto start = await(auth->startBrowserAuth(std::nullopt, *Url::parse("myapp://cb")));
    EXPECT_EQ(start.flowId, "flow-1");
    // Starting the flow sent a request of its own, so the baseline is taken again.
    sent = server.requests().size();
    // Success needs a lower-case status, a code and the flow id that was issued. A failure needs
    // no flow id and passes its reason on if there is one. With `status` given twice the first one
    // counts, so the later "success" has no effect. None of these refusals uses up the flow, as
    // the valid callback below still completes.
    const std::pair<std::string, OvrinError> table[] = {
        {"myapp://cb", invalid},
        {"myapp://cb?status=Success&code=c1&flow_id=flow-1", invalid},
        {"myapp://cb?status=pending&flow_id=flow-1", invalid},
        {"myapp://cb?status=success&flow_id=flow-1", invalid},
        {"myapp://cb?status=success&code=c1", invalid},
        {"myapp://cb?status=success&code=c1&flow_id=flow-x", invalid},
        {"myapp://cb?status=failed&reason=denied", OvrinError::authFlowFailed("denied")},
        {"myapp://cb?status=failed", OvrinError::authFlowFailed(std::nullopt)},
        {"myapp://cb?status=failed&status=success&code=c1&flow_id=flow-1", OvrinError::authFlowFailed(std::nullopt)},
        {"not a url", invalid},
    };
    for (const auto& [url, error] : table)
        expectNothingSent(url, error);
    EXPECT_EQ(OvrinError::authFlowFailed("denied").errorDescription(), "The browser login failed: denied");

    // The code is percent-decoded on the way, so `c%201` is sent as "c 1". Completing takes two
    // requests, the exchange and then the profile, hence `sent + 2` below.
    AccountProfile profile = await(auth->completeBrowserAuth("myapp://cb?status=success&code=c%201&flow_id=flow-1"));
    EXPECT_EQ(profile.currentTeam->id, 7);
    EXPECT_EQ(session->account(), profile);
    auto all = parsedRequests(server);
    ASSERT_EQ(all.size(), sent + 2);
    EXPECT_EQ(all[sent].requestLine, "POST /a/api/v1/auth/browser/exchange HTTP/1.1");
    EXPECT_THAT(all[sent].body, ::testing::StartsWith(R"({"code":"c 1","flow_id":"flow-1","device_name":"Test Mac")"));
    EXPECT_EQ(all[sent + 1].requestLine, "GET /a/api/v1/me HTTP/1.1");
    // The profile request already carries the token from the exchange just before it.
    EXPECT_EQ(all[sent + 1].header("Authorization"), "Bearer tok-1");

    // Used once.
    sent = server.requests().size();
    expectNothingSent("myapp://cb?status=success&code=c1&flow_id=flow-1", invalid);

    // An expired flow is refused too.
    auto later = std::make_shared<tarnwick::platform::VirtualClock>(std::chrono::sys_days(std::chrono::year(2200) / 1 / 1));
    // The server's flow expires at the start of 2100 and this clock stands at 2200, so the flow
    // has run out by the time the callback arrives. The callback is otherwise the one that matches
    // the issued flow.
    auto lateAuth = manager("/a", later);
    await(lateAuth->startBrowserAuth("a@b.c", *Url::parse("myapp://cb")));
    sent = server.requests().size();
    // Points the helper, which holds `auth` by reference, at the manager with the late clock.
    auth = lateAuth;
    expectNothingSent("myapp://cb?status=success&code=c1&flow_id=flow-1", invalid);
}

TEST_F(AuthTest, SignOutAndDevices)
{
    await(manager("/a")->login("a@b.c", "pw"));
    // The device list marks d-other as not current, so revoking it leaves this sign-in and its
    // token in place.
    await(manager("/a")->revokeDevice("d-other"));
    EXPECT_TRUE(session->isAuthenticated());
    EXPECT_TRUE(stored());

    // The server answers 500 to the removal, so the device still counts as signed in and nothing
    // is cleared locally. Logging out behaves differently, as shown at the end.
    EXPECT_TRUE(failureOf<OvrinError>(manager("/c")->revokeDevice("d-current")));
    EXPECT_TRUE(session->isAuthenticated());
    EXPECT_TRUE(stored());

    std::size_t before = server.requests().size();
    // An id made of path segments is refused as a network error before any request leaves, not
    // even one for the device list.
    EXPECT_EQ(failureOf<OvrinError>(manager("/a")->revokeDevice("../../account"))->kind(), OvrinError::Case::network);
    EXPECT_EQ(server.requests().size(), before);

    // Revoking the current device also ends the local session and removes the token.
    await(manager("/a")->revokeDevice("d-current"));
    EXPECT_EQ(session->status(), Status::anonymous());
    EXPECT_FALSE(stored());

    // Offline: signed out locally, and the caller still learns of the failure.
    await(manager("/a")->login("a@b.c", "pw"));
    // Loopback port 1 takes the place of an unreachable server.
    auto offlineClient = clientFor("https://127.0.0.1:1/api/v1", tokens, urlSession);
    AuthManager offline(offlineClient, tokens, session, std::make_shared<FixedDevice>());
    log.clear();
    auto error = failureOf<OvrinError>(offline.logout());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OvrinError::Case::network);
    // The token is cleared before the session is announced as signed out.
    EXPECT_EQ(log, (std::vector<std::string>{"clear", "status", "user", "account"}));
    EXPECT_FALSE(stored());
}

TEST_F(AuthTest, AccountManagerLeavesTheSessionAlone)
{
    await(manager("/a")->login("a@b.c", "pw"));
    // This manager is given a client but no session, so its results go to the caller only.
    AccountManager account(clientFor(server.url("127.0.0.1", "/a/api/v1"), tokens, urlSession));
    log.clear();
    EXPECT_EQ(await(account.profile()).id, "u1");
    EXPECT_EQ(await(account.scheduleDeletion()).cancelUrl, Url::parse("https://x.test/c"));
    EXPECT_EQ(await(account.requestExport()).jobId, "j");
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(session->account());
    EXPECT_TRUE(stored());
    auto all = parsedRequests(server);
    // Sign-in and profile requests come before these, so the last two are picked out by counting
    // from the end.
    EXPECT_EQ(all[all.size() - 2].requestLine, "DELETE /a/api/v1/account HTTP/1.1");
    EXPECT_EQ(all.back().requestLine, "POST /a/api/v1/account/export HTTP/1.1");
}

TEST_F(AuthTest, FacadeGraphAndUnauthorizedReset)
{
    // The facade builds its own client and is given no URL session, so the test certificate has to
    // go into the shared configuration. It is put back at the end because the setting outlives the
    // test.
    URLSession::setSharedConfiguration({server.caFile()});
    auto memory = std::make_shared<InMemoryTokenStore>(StoredToken{"u1", "tok-1"});
    Environment env = Environment::custom({*Url::parse(server.url("127.0.0.1", "/b/api/v1")), "h", 443, "", true});
    OvrinServices::configure("key", AppIdentifier::bexfen, env, memory);
    auto first = OvrinServices::session();
    EXPECT_EQ(OvrinServices::configuration().baseURL, env.baseURL());
    // Session changes belong on the main thread, so the call is sent there and awaited. The
    // session is captured by value to keep it alive until then.
    await(onMainThread([first] { first->setAuthenticated(User{"u1", "a@b.c", std::nullopt, std::nullopt}, std::nullopt); }));
    auto error = failureOf<OvrinError>(OvrinServices::account()->profile());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, OvrinError::of(OvrinError::Case::unauthenticated));
    // No sign-out was requested: a single 401 on an account call resets the session and empties
    // the store.
    EXPECT_EQ(first->status(), Status::anonymous());
    EXPECT_FALSE(await(memory->loadToken()));
    EXPECT_EQ(parsedRequests(server).back().header("Authorization"), "Bearer tok-1");

    OvrinServices::configure("key", AppIdentifier::bexfen, Environment::production(), memory);
    // Configuring again builds a new session. `first` still owns the old one, so the two addresses
    // cannot coincide by reuse of memory.
    EXPECT_NE(OvrinServices::session(), first);
    EXPECT_EQ(OvrinServices::configuration().baseURL, Environment::production().baseURL());
    EXPECT_EQ(OvrinServices::session()->status(), Status::anonymous());
    URLSession::setSharedConfiguration({});
}

TEST(OvrinServicesFacade, AccessorsBeforeConfigureAreAProgrammingError)
{
    // In this style the child process starts the test program afresh and runs only this test. The
    // facade is process-wide state, so a child that inherited it could already be configured by an
    // earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only when a `logic_error` was caught; if nothing is thrown it exits
    // with 1. The message must also appear on its standard error.
    EXPECT_EXIT(
        {
            try {
                OvrinServices::session();
            } catch (const std::logic_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::exit(0);
            }
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "configure must be called");
}
