#pragma once
// The services client's one entry point: configure once, then reach the session and the
// managers. A second configure replaces the whole graph; objects taken from the old one keep
// working with the old configuration.
#include <memory>
#include <optional>

#include "services/http/APIClient.h"
#include "services/session/AccountManager.h"
#include "services/session/AuthManager.h"
#include "services/session/SessionState.h"
#include "services/session/StorageManager.h"

namespace tarnwick::services {

struct OvrinContainer {
    OvrinConfiguration configuration;
    std::shared_ptr<SessionState> session;
    std::shared_ptr<AuthManager> auth;
    std::shared_ptr<StorageManager> storage;
    std::shared_ptr<AccountManager> account;
};

class OvrinServices {
public:
    // The Keychain service of the default token store.
    static constexpr const char* kDefaultTokenService = "com.ovrin.services.sdk";

    // Never fails. Without a token store the token lives in the Keychain; without a transport
    // requests go through the shared URL session.
    static void configure(std::string appKey, AppIdentifier appIdentifier, const Environment& environment,
                          std::shared_ptr<TokenStore> tokenStore = nullptr,
                          std::shared_ptr<HTTPTransport> transport = nullptr);

    // Before configure these throw std::logic_error: there is no unconfigured object to hand out.
    static const OvrinConfiguration& configuration();
    static std::shared_ptr<SessionState> session();
    static std::shared_ptr<AuthManager> auth();
    static std::shared_ptr<StorageManager> storage();
    static std::shared_ptr<AccountManager> account();

private:
    static const OvrinContainer& container();
};

} // namespace tarnwick::services
