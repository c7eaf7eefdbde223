/*
 * Signs a user in by browser, password, emailed code or passkey, and keeps the stored token and
 * the session state in step with the answers. A sign-in typically posts its request through the
 * API client, then hands the AuthSuccess to completeSignIn, which saves the token before it marks
 * the session. The session is changed through onMainThread alone, while a mutex guards the pending
 * browser flows. startBrowserAuth records a flow and completeBrowserAuth consumes it, so both
 * calls must go to the same manager, in that order.
 */
#include "services/session/AuthManager.h"

// Each awaited operation is made in a statement of its own and awaited afterwards: with GCC 12,
// temporaries of a co_await full-expression that live across the suspension get corrupted.
namespace tarnwick::services {

using platform::QueryItem;
using platform::Url;

namespace {
APIRoute route(HTTPMethod method, std::string path)
{
    return APIRoute{method, std::move(path), {}, std::nullopt};
}
template<class Body>
APIRoute route(HTTPMethod method, std::string path, Body body)
{
    return APIRoute{method, std::move(path), {}, RequestBody(std::move(body))};
}
// With a repeated name the first one wins: "status=failed&status=success" reads as failed.
std::optional<std::string> firstValue(const std::vector<QueryItem>& items, std::string_view name)
{
    for (const auto& item : items)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}
} // namespace

// The clock may be null: takeFlow then uses the shared one.
AuthManager::AuthManager(std::shared_ptr<APIClientProtocol> apiClient, std::shared_ptr<TokenStore> tokenStore,
                         std::shared_ptr<SessionState> session,
                         std::shared_ptr<DeviceContextProviding> deviceContextProvider,
                         std::shared_ptr<platform::Clock> clock)
    : apiClient_(std::move(apiClient)), tokenStore_(std::move(tokenStore)), session_(std::move(session)),
      deviceContextProvider_(std::move(deviceContextProvider)), clock_(std::move(clock))
{
}

asio::awaitable<DeviceFields> AuthManager::deviceFields()
{
    DeviceContext context = co_await deviceContextProvider_->deviceContext();
    co_return DeviceFields{context.deviceName, context.deviceFingerprint, context.appIdentifier, context.abilities};
}

asio::awaitable<void> AuthManager::resetSession()
{
    // The lambda owns a share of the session, so the update can still run if this manager is gone
    // by then.
    return onMainThread([session = session_] { session->reset(); });
}

asio::awaitable<void> AuthManager::markPending(std::string email)
{
    return onMainThread([session = session_, email = std::move(email)] { session->setPendingVerification(email); });
}

asio::awaitable<void> AuthManager::markAuthenticated(User user)
{
    // Passing nullopt clears an account profile left from before; markProfile sets it again.
    return onMainThread([session = session_, user = std::move(user)] { session->setAuthenticated(user, std::nullopt); });
}

asio::awaitable<void> AuthManager::markProfile(AccountProfile profile)
{
    return onMainThread([session = session_, profile = std::move(profile)] { session->setAuthenticated(profile); });
}

asio::awaitable<void> AuthManager::completeSignIn(AuthSuccess success)
{
    // The token comes first: if saving it throws, the session does not claim a sign-in that has no
    // stored token.
    auto step1 = tokenStore_->saveToken(StoredToken{success.user.id, success.token.plainTextToken});
    co_await std::move(step1);
    auto step2 = markAuthenticated(success.user);
    co_await std::move(step2);
}

// Checks and consumes a flow under one lock, so of two callbacks with the same id at most one gets
// true.
bool AuthManager::takeFlow(const std::string& flowId)
{
    auto clock = clock_ ? clock_ : platform::Clock::shared();
    Date now = clock->wallNow();
    std::lock_guard lock(flowsMutex_);
    // Sweeps out abandoned flows too. The bound is inclusive: a flow expiring at 12:00:00 is gone
    // for a callback at exactly 12:00:00.
    std::erase_if(flows_, [&](const auto& flow) { return flow.second <= now; });
    return flows_.erase(flowId) == 1;
}

asio::awaitable<BrowserLoginStart> AuthManager::startBrowserAuth(std::optional<std::string> email, Url callbackURL)
{
    DeviceFields device = co_await deviceFields();
    BrowserLoginStartRequest body{std::move(email), std::move(callbackURL), std::move(device)};
    auto step3 = apiClient_->request<BrowserLoginStart>(route(HTTPMethod::post, "/auth/browser/start", body));
    auto start = co_await std::move(step3);
    {
        // Recorded before the caller gets the start, so that its callback finds the entry. The
        // block releases the lock before the coroutine returns.
        std::lock_guard lock(flowsMutex_);
        flows_[start.flowId] = start.expiresAt;
    }
    co_return start;
}

asio::awaitable<BrowserLoginStart> AuthManager::startPasswordlessLogin(std::string email, Url callbackURL)
{
    // The same flow with the email required; both complete through completeBrowserAuth.
    return startBrowserAuth(std::move(email), std::move(callbackURL));
}

asio::awaitable<AccountProfile> AuthManager::completeBrowserAuth(std::string callbackURL)
{
    // An address that does not parse leaves the list empty and so fails below for want of a
    // status.
    std::vector<QueryItem> items;
    if (auto url = Url::parse(callbackURL))
        items = url->queryItems();
    std::optional<std::string> status = firstValue(items, "status");
    if (!status)
        throw OvrinError::of(OvrinError::Case::invalidCallbackURL);
    // The reason is optional and is passed on as it came. The flow is not consumed on this path.
    if (*status == "failed")
        throw OvrinError::authFlowFailed(firstValue(items, "reason"));
    if (*status != "success")
        throw OvrinError::of(OvrinError::Case::invalidCallbackURL);
    // takeFlow is tested last, so a callback without a code does not use up its flow.
    std::optional<std::string> code = firstValue(items, "code");
    std::optional<std::string> flowId = firstValue(items, "flow_id");
    // Only a callback of a flow this client started, once and in time, may sign in: anyone can
    // open the callback address with a code of their own account.
    if (!code || !flowId || !takeFlow(*flowId))
        throw OvrinError::of(OvrinError::Case::invalidCallbackURL);
    // The flow is spent by now: if the exchange fails, repeating this callback is refused and a
    // new start is needed.
    auto step4 = exchangePasswordlessLogin(std::move(*code), std::move(flowId));
    co_return co_await std::move(step4);
}

asio::awaitable<AccountProfile> AuthManager::completePasswordlessLogin(std::string callbackURL)
{
    return completeBrowserAuth(std::move(callbackURL));
}

asio::awaitable<AccountProfile> AuthManager::exchangePasswordlessLogin(std::string code, std::optional<std::string> flowID)
{
    DeviceFields device = co_await deviceFields();
    BrowserLoginExchangeRequest body{std::move(code), std::move(flowID), std::move(device)};
    auto step5 = apiClient_->request<AuthSuccess>(route(HTTPMethod::post, "/auth/browser/exchange", body));
    auto success = co_await std::move(step5);
    // This marks the user without a profile; refreshAccount then fetches the profile and marks it.
    // If that last request throws, the token and the signed-in state stay.
    auto step6 = completeSignIn(std::move(success));
    co_await std::move(step6);
    co_return co_await refreshAccount();
}

asio::awaitable<AccountProfile> AuthManager::refreshAccount()
{
    auto step7 = apiClient_->request<AccountProfileEnvelope>(route(HTTPMethod::get, "/me"));
    auto envelope = co_await std::move(step7);
    // A copy goes to the session, since the profile is moved out to the caller at the end.
    auto step8 = markProfile(envelope.data);
    co_await std::move(step8);
    co_return std::move(envelope.data);
}

asio::awaitable<DashboardLoginLink> AuthManager::requestDashboardLoginLink(std::optional<DashboardDestination> destination)
{
    DashboardLoginLinkRequest body{destination};
    auto step9 = apiClient_->request<DashboardLoginLink>(route(HTTPMethod::post, "/auth/dashboard-link", body));
    co_return co_await std::move(step9);
}

asio::awaitable<RegistrationPending> AuthManager::registerAccount(std::string email, std::optional<std::string> password,
                                                                 std::optional<std::string> name,
                                                                 std::string turnstileToken)
{
    DeviceFields device = co_await deviceFields();
    // email is copied, not moved: markPending needs it once the request has succeeded.
    RegisterRequest body{email, std::move(password), std::move(name), std::move(turnstileToken), std::move(device)};
    auto step10 = apiClient_->request<RegistrationPending>(route(HTTPMethod::post, "/auth/register", body));
    auto pending = co_await std::move(step10);
    // No token is saved at this point: the session waits for verifyEmail to complete the sign-in.
    auto step11 = markPending(std::move(email));
    co_await std::move(step11);
    co_return pending;
}

asio::awaitable<void> AuthManager::verifyEmail(std::string email, std::string code)
{
    DeviceFields device = co_await deviceFields();
    VerifyEmailRequest body{std::move(email), std::move(code), std::move(device)};
    // The answer is a full AuthSuccess, so verifying also signs in, without the password. The
    // account profile stays empty until refreshAccount.
    auto step12 = apiClient_->request<AuthSuccess>(route(HTTPMethod::post, "/auth/verify-email", body));
    auto success = co_await std::move(step12);
    auto step13 = completeSignIn(std::move(success));
    co_await std::move(step13);
}

asio::awaitable<void> AuthManager::resendVerificationCode(std::string email)
{
    auto step14 = apiClient_->request(route(HTTPMethod::post, "/auth/resend-verification", ResendVerificationRequest{std::move(email)}));
    co_await std::move(step14);
}

asio::awaitable<void> AuthManager::login(std::string email, std::string password)
{
    DeviceFields device = co_await deviceFields();
    LoginRequest body{email, LoginRequest::Mode::password, std::move(password), std::move(device)};
    // C++ does not allow co_await inside a catch handler, so the handler just records the case and
    // the session is updated after it.
    bool unverified = false;
    try {
        auto step15 = apiClient_->request<AuthSuccess>(route(HTTPMethod::post, "/auth/login", body));
        auto success = co_await std::move(step15);
        auto step16 = completeSignIn(std::move(success));
        co_await std::move(step16);
    } catch (const OvrinError& error) {
        if (error.kind() != OvrinError::Case::emailUnverified)
            throw;
        unverified = true;
    }
    if (unverified) {
        auto step17 = markPending(std::move(email));
        co_await std::move(step17);
        // Thrown after the update, so the caller already finds the session pending for this
        // address.
        throw OvrinError::of(OvrinError::Case::emailUnverified);
    }
}

asio::awaitable<void> AuthManager::requestLoginCode(std::string email)
{
    DeviceFields device = co_await deviceFields();
    // The same endpoint as login(), told apart by the mode and the absent password.
    LoginRequest body{email, LoginRequest::Mode::emailCode, std::nullopt, std::move(device)};
    auto step18 = apiClient_->request<EmailCodeIssued>(route(HTTPMethod::post, "/auth/login", body));
    co_await std::move(step18);
    // Done only after the request has succeeded; if it throws, the session stays as it was.
    auto step19 = markPending(std::move(email));
    co_await std::move(step19);
}

asio::awaitable<void> AuthManager::submitLoginCode(std::string email, std::string code)
{
    DeviceFields device = co_await deviceFields();
    LoginCodeRequest body{std::move(email), std::move(code), std::move(device)};
    auto step20 = apiClient_->request<LoginCodeResult>(route(HTTPMethod::post, "/auth/login/code", body));
    auto result = co_await std::move(step20);
    // The answer holds either a sign-in or a retry, and success() is null for the latter. The
    // pointer refers into result, so completeSignIn gets a copy.
    if (const AuthSuccess* success = result.success()) {
        auto step21 = completeSignIn(*success);
        co_await std::move(step21);
        co_return;
    }
    if (result.retry()->requiresCode)
        throw OvrinError::of(OvrinError::Case::verificationCodeInvalid);
}

asio::awaitable<AuthManager::JSONObject> AuthManager::beginPasskeyLogin(std::string email)
{
    // The options are handed back as plain JSON. The session does not change until
    // completePasskeyLogin succeeds.
    auto step22 = apiClient_->request<JSONObject>(
        route(HTTPMethod::post, "/auth/login/passkey/options", PasskeyLoginOptionsRequest{std::move(email)}));
    co_return co_await std::move(step22);
}

asio::awaitable<void> AuthManager::completePasskeyLogin(PasskeyLoginVerifyRequest request)
{
    auto step23 = apiClient_->request<AuthSuccess>(
        route(HTTPMethod::post, "/auth/login/passkey/verify", std::move(request)));
    auto success = co_await std::move(step23);
    auto step24 = completeSignIn(std::move(success));
    co_await std::move(step24);
}

asio::awaitable<void> AuthManager::logout()
{
    // Kept for later because the local sign-out has to run first, and it cannot be awaited inside
    // a catch handler.
    std::exception_ptr requestError;
    try {
        // Sent before clearToken, while the token is still in the store.
        auto step25 = apiClient_->request(route(HTTPMethod::post, "/auth/logout"));
        co_await std::move(step25);
    } catch (...) {
        requestError = std::current_exception();
    }
    // Signed out locally whatever the service said; the caller still learns its error.
    co_await tokenStore_->clearToken();
    co_await resetSession();
    if (requestError)
        std::rethrow_exception(requestError);
}

asio::awaitable<std::vector<Passkey>> AuthManager::listPasskeys()
{
    auto step26 = apiClient_->request<PasskeyListEnvelope>(route(HTTPMethod::get, "/auth/passkeys"));
    auto envelope = co_await std::move(step26);
    co_return std::move(envelope.passkeys);
}

asio::awaitable<AuthManager::JSONObject> AuthManager::beginPasskeyRegistration(std::optional<std::string> name)
{
    // Both registration steps post to the same path; just the body type differs.
    auto step27 = apiClient_->request<JSONObject>(
        route(HTTPMethod::post, "/auth/passkeys", PasskeyRegistrationOptionsRequest{std::move(name)}));
    co_return co_await std::move(step27);
}

asio::awaitable<Passkey> AuthManager::completePasskeyRegistration(PasskeyRegistrationVerifyRequest request)
{
    auto step28 = apiClient_->request<PasskeyRegisteredEnvelope>(
        route(HTTPMethod::post, "/auth/passkeys", std::move(request)));
    auto envelope = co_await std::move(step28);
    co_return std::move(envelope.passkey);
}

asio::awaitable<void> AuthManager::deletePasskey(std::string id)
{
    auto step29 = apiClient_->request(route(HTTPMethod::delete_, "/auth/passkeys/" + pathSegment(id)));
    co_await std::move(step29);
}

asio::awaitable<std::vector<Device>> AuthManager::listDevices()
{
    auto step30 = apiClient_->request<DeviceListEnvelope>(route(HTTPMethod::get, "/auth/devices"));
    auto envelope = co_await std::move(step30);
    co_return std::move(envelope.devices);
}

asio::awaitable<void> AuthManager::revokeDevice(std::string id)
{
    std::string segment = pathSegment(id);
    // Empty means the listing failed, which does not stop the revocation.
    std::optional<std::vector<Device>> devices;
    try {
        // Read before the delete, while the entry for this device can still tell whether it is the
        // current one.
        devices = co_await listDevices();
    } catch (const std::exception&) {
    }
    auto step31 = apiClient_->request(route(HTTPMethod::delete_, "/auth/devices/" + segment));
    co_await std::move(step31);
    if (!devices)
        co_return;
    for (const Device& device : *devices) {
        if (device.id != id)
            continue;
        // Revoking the device in use ends the local sign-in, with the same two steps as logout.
        // Another device, or an id not in the list, leaves it alone.
        if (device.current) {
            co_await tokenStore_->clearToken();
            co_await resetSession();
        }
        co_return;
    }
}

} // namespace tarnwick::services
