#include "services/session/AuthManager.h"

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
std::optional<std::string> firstValue(const std::vector<QueryItem>& items, std::string_view name)
{
    for (const auto& item : items)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}
} // namespace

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
    return onMainThread([session = session_] { session->reset(); });
}

asio::awaitable<void> AuthManager::markPending(std::string email)
{
    return onMainThread([session = session_, email = std::move(email)] { session->setPendingVerification(email); });
}

asio::awaitable<void> AuthManager::completeSignIn(AuthSuccess success)
{
    co_await tokenStore_->saveToken(StoredToken{success.user.id, success.token.plainTextToken});
    User user = success.user;
    co_await onMainThread([session = session_, user] { session->setAuthenticated(user, std::nullopt); });
}

bool AuthManager::takeFlow(const std::string& flowId)
{
    auto clock = clock_ ? clock_ : platform::Clock::shared();
    Date now = clock->wallNow();
    std::lock_guard lock(flowsMutex_);
    std::erase_if(flows_, [&](const auto& flow) { return flow.second <= now; });
    return flows_.erase(flowId) == 1;
}

asio::awaitable<BrowserLoginStart> AuthManager::startBrowserAuth(std::optional<std::string> email, Url callbackURL)
{
    DeviceFields device = co_await deviceFields();
    BrowserLoginStartRequest body{std::move(email), std::move(callbackURL), std::move(device)};
    auto start = co_await apiClient_->request<BrowserLoginStart>(route(HTTPMethod::post, "/auth/browser/start", body));
    {
        std::lock_guard lock(flowsMutex_);
        flows_[start.flowId] = start.expiresAt;
    }
    co_return start;
}

asio::awaitable<BrowserLoginStart> AuthManager::startPasswordlessLogin(std::string email, Url callbackURL)
{
    return startBrowserAuth(std::move(email), std::move(callbackURL));
}

asio::awaitable<AccountProfile> AuthManager::completeBrowserAuth(std::string callbackURL)
{
    std::vector<QueryItem> items;
    if (auto url = Url::parse(callbackURL))
        items = url->queryItems();
    std::optional<std::string> status = firstValue(items, "status");
    if (!status)
        throw OvrinError::of(OvrinError::Case::invalidCallbackURL);
    if (*status == "failed")
        throw OvrinError::authFlowFailed(firstValue(items, "reason"));
    if (*status != "success")
        throw OvrinError::of(OvrinError::Case::invalidCallbackURL);
    std::optional<std::string> code = firstValue(items, "code");
    std::optional<std::string> flowId = firstValue(items, "flow_id");
    // Only a callback of a flow this client started, once and in time, may sign in: anyone can
    // open the callback address with a code of their own account.
    if (!code || !flowId || !takeFlow(*flowId))
        throw OvrinError::of(OvrinError::Case::invalidCallbackURL);
    co_return co_await exchangePasswordlessLogin(std::move(*code), std::move(flowId));
}

asio::awaitable<AccountProfile> AuthManager::completePasswordlessLogin(std::string callbackURL)
{
    return completeBrowserAuth(std::move(callbackURL));
}

asio::awaitable<AccountProfile> AuthManager::exchangePasswordlessLogin(std::string code, std::optional<std::string> flowID)
{
    DeviceFields device = co_await deviceFields();
    BrowserLoginExchangeRequest body{std::move(code), std::move(flowID), std::move(device)};
    auto success = co_await apiClient_->request<AuthSuccess>(route(HTTPMethod::post, "/auth/browser/exchange", body));
    co_await completeSignIn(std::move(success));
    co_return co_await refreshAccount();
}

asio::awaitable<AccountProfile> AuthManager::refreshAccount()
{
    auto envelope = co_await apiClient_->request<AccountProfileEnvelope>(route(HTTPMethod::get, "/me"));
    AccountProfile profile = envelope.data;
    co_await onMainThread([session = session_, profile] { session->setAuthenticated(profile); });
    co_return std::move(envelope.data);
}

asio::awaitable<DashboardLoginLink> AuthManager::requestDashboardLoginLink(std::optional<DashboardDestination> destination)
{
    DashboardLoginLinkRequest body{destination};
    co_return co_await apiClient_->request<DashboardLoginLink>(route(HTTPMethod::post, "/auth/dashboard-link", body));
}

asio::awaitable<RegistrationPending> AuthManager::registerAccount(std::string email, std::optional<std::string> password,
                                                                 std::optional<std::string> name,
                                                                 std::string turnstileToken)
{
    DeviceFields device = co_await deviceFields();
    RegisterRequest body{email, std::move(password), std::move(name), std::move(turnstileToken), std::move(device)};
    auto pending = co_await apiClient_->request<RegistrationPending>(route(HTTPMethod::post, "/auth/register", body));
    co_await markPending(std::move(email));
    co_return pending;
}

asio::awaitable<void> AuthManager::verifyEmail(std::string email, std::string code)
{
    DeviceFields device = co_await deviceFields();
    VerifyEmailRequest body{std::move(email), std::move(code), std::move(device)};
    auto success = co_await apiClient_->request<AuthSuccess>(route(HTTPMethod::post, "/auth/verify-email", body));
    co_await completeSignIn(std::move(success));
}

asio::awaitable<void> AuthManager::resendVerificationCode(std::string email)
{
    co_await apiClient_->request(route(HTTPMethod::post, "/auth/resend-verification", ResendVerificationRequest{std::move(email)}));
}

asio::awaitable<void> AuthManager::login(std::string email, std::string password)
{
    DeviceFields device = co_await deviceFields();
    LoginRequest body{email, LoginRequest::Mode::password, std::move(password), std::move(device)};
    bool unverified = false;
    try {
        auto success = co_await apiClient_->request<AuthSuccess>(route(HTTPMethod::post, "/auth/login", body));
        co_await completeSignIn(std::move(success));
    } catch (const OvrinError& error) {
        if (error.kind() != OvrinError::Case::emailUnverified)
            throw;
        unverified = true;
    }
    if (unverified) {
        co_await markPending(std::move(email));
        throw OvrinError::of(OvrinError::Case::emailUnverified);
    }
}

asio::awaitable<void> AuthManager::requestLoginCode(std::string email)
{
    DeviceFields device = co_await deviceFields();
    LoginRequest body{email, LoginRequest::Mode::emailCode, std::nullopt, std::move(device)};
    co_await apiClient_->request<EmailCodeIssued>(route(HTTPMethod::post, "/auth/login", body));
    co_await markPending(std::move(email));
}

asio::awaitable<void> AuthManager::submitLoginCode(std::string email, std::string code)
{
    DeviceFields device = co_await deviceFields();
    LoginCodeRequest body{std::move(email), std::move(code), std::move(device)};
    auto result = co_await apiClient_->request<LoginCodeResult>(route(HTTPMethod::post, "/auth/login/code", body));
    if (const AuthSuccess* success = result.success()) {
        co_await completeSignIn(*success);
        co_return;
    }
    if (result.retry()->requiresCode)
        throw OvrinError::of(OvrinError::Case::verificationCodeInvalid);
}

asio::awaitable<AuthManager::JSONObject> AuthManager::beginPasskeyLogin(std::string email)
{
    co_return co_await apiClient_->request<JSONObject>(
        route(HTTPMethod::post, "/auth/login/passkey/options", PasskeyLoginOptionsRequest{std::move(email)}));
}

asio::awaitable<void> AuthManager::completePasskeyLogin(PasskeyLoginVerifyRequest request)
{
    auto success = co_await apiClient_->request<AuthSuccess>(
        route(HTTPMethod::post, "/auth/login/passkey/verify", std::move(request)));
    co_await completeSignIn(std::move(success));
}

asio::awaitable<void> AuthManager::logout()
{
    std::exception_ptr requestError;
    try {
        co_await apiClient_->request(route(HTTPMethod::post, "/auth/logout"));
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
    auto envelope = co_await apiClient_->request<PasskeyListEnvelope>(route(HTTPMethod::get, "/auth/passkeys"));
    co_return std::move(envelope.passkeys);
}

asio::awaitable<AuthManager::JSONObject> AuthManager::beginPasskeyRegistration(std::optional<std::string> name)
{
    co_return co_await apiClient_->request<JSONObject>(
        route(HTTPMethod::post, "/auth/passkeys", PasskeyRegistrationOptionsRequest{std::move(name)}));
}

asio::awaitable<Passkey> AuthManager::completePasskeyRegistration(PasskeyRegistrationVerifyRequest request)
{
    auto envelope = co_await apiClient_->request<PasskeyRegisteredEnvelope>(
        route(HTTPMethod::post, "/auth/passkeys", std::move(request)));
    co_return std::move(envelope.passkey);
}

asio::awaitable<void> AuthManager::deletePasskey(std::string id)
{
    co_await apiClient_->request(route(HTTPMethod::delete_, "/auth/passkeys/" + pathSegment(id)));
}

asio::awaitable<std::vector<Device>> AuthManager::listDevices()
{
    auto envelope = co_await apiClient_->request<DeviceListEnvelope>(route(HTTPMethod::get, "/auth/devices"));
    co_return std::move(envelope.devices);
}

asio::awaitable<void> AuthManager::revokeDevice(std::string id)
{
    std::string segment = pathSegment(id);
    std::optional<std::vector<Device>> devices;
    try {
        devices = co_await listDevices();
    } catch (const std::exception&) {
    }
    co_await apiClient_->request(route(HTTPMethod::delete_, "/auth/devices/" + segment));
    if (!devices)
        co_return;
    for (const Device& device : *devices) {
        if (device.id != id)
            continue;
        if (device.current) {
            co_await tokenStore_->clearToken();
            co_await resetSession();
        }
        co_return;
    }
}

} // namespace tarnwick::services
