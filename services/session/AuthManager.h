#pragma once
// Sign-in in every form the service offers, registration, sign-out, the dashboard link, the
// account refresh, passkeys and devices. A sign-in saves the token first and then, on the main
// thread, marks the session authenticated.
#include <map>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "services/http/APIClient.h"
#include "services/http/DeviceContext.h"
#include "services/records/RequestRecords.h"
#include "services/records/ResponseEnvelopes.h"
#include "services/session/SessionState.h"

namespace tarnwick::services {

class AuthManager {
public:
    using JSONObject = std::map<std::string, OvrinJSONValue>;

    AuthManager(std::shared_ptr<APIClientProtocol> apiClient, std::shared_ptr<TokenStore> tokenStore,
                std::shared_ptr<SessionState> session, std::shared_ptr<DeviceContextProviding> deviceContextProvider,
                std::shared_ptr<platform::Clock> clock = nullptr);

    // Browser sign-in. The flow is remembered until it expires: only its own callback completes it.
    asio::awaitable<BrowserLoginStart> startBrowserAuth(std::optional<std::string> email, platform::Url callbackURL);
    asio::awaitable<BrowserLoginStart> startPasswordlessLogin(std::string email, platform::Url callbackURL);
    asio::awaitable<AccountProfile> completeBrowserAuth(std::string callbackURL);
    asio::awaitable<AccountProfile> completePasswordlessLogin(std::string callbackURL);
    asio::awaitable<AccountProfile> exchangePasswordlessLogin(std::string code, std::optional<std::string> flowID);

    asio::awaitable<AccountProfile> refreshAccount();
    asio::awaitable<DashboardLoginLink> requestDashboardLoginLink(std::optional<DashboardDestination> destination);

    asio::awaitable<RegistrationPending> registerAccount(std::string email, std::optional<std::string> password,
                                                         std::optional<std::string> name, std::string turnstileToken);
    asio::awaitable<void> verifyEmail(std::string email, std::string code);
    asio::awaitable<void> resendVerificationCode(std::string email);

    asio::awaitable<void> login(std::string email, std::string password);
    asio::awaitable<void> requestLoginCode(std::string email);
    asio::awaitable<void> submitLoginCode(std::string email, std::string code);

    asio::awaitable<JSONObject> beginPasskeyLogin(std::string email);
    asio::awaitable<void> completePasskeyLogin(PasskeyLoginVerifyRequest request);

    asio::awaitable<void> logout();

    asio::awaitable<std::vector<Passkey>> listPasskeys();
    asio::awaitable<JSONObject> beginPasskeyRegistration(std::optional<std::string> name);
    asio::awaitable<Passkey> completePasskeyRegistration(PasskeyRegistrationVerifyRequest request);
    asio::awaitable<void> deletePasskey(std::string id);

    asio::awaitable<std::vector<Device>> listDevices();
    asio::awaitable<void> revokeDevice(std::string id);

private:
    asio::awaitable<DeviceFields> deviceFields();
    asio::awaitable<void> completeSignIn(AuthSuccess success);
    asio::awaitable<void> resetSession();
    asio::awaitable<void> markPending(std::string email);
    asio::awaitable<void> markAuthenticated(User user);
    asio::awaitable<void> markProfile(AccountProfile profile);
    // Takes a pending, unexpired flow out of the list; false when there is none.
    bool takeFlow(const std::string& flowId);

    std::shared_ptr<APIClientProtocol> apiClient_;
    std::shared_ptr<TokenStore> tokenStore_;
    std::shared_ptr<SessionState> session_;
    std::shared_ptr<DeviceContextProviding> deviceContextProvider_;
    std::shared_ptr<platform::Clock> clock_;
    std::mutex flowsMutex_;
    std::map<std::string, Date> flows_; // flow id -> expiry
};

} // namespace tarnwick::services
