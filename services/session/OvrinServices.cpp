/*
 * Builds the object graph of the services client and keeps it in one process-wide container.
 * configure makes the session, the API client and the managers, which share that client, and then
 * stores them together as the new container. The accessors read it through container(), which
 * throws while nothing is stored.
 */
#include "services/session/OvrinServices.h"

#include <stdexcept>

#include "platform/foundation/NoDestructor.h"
#include "services/http/KeychainTokenStore.h"

namespace tarnwick::services {

namespace {
std::optional<OvrinContainer>& stored()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<std::optional<OvrinContainer>> container;
    return *container;
}
} // namespace

void OvrinServices::configure(std::string appKey, AppIdentifier appIdentifier, const Environment& environment,
                              std::shared_ptr<TokenStore> tokenStore, std::shared_ptr<HTTPTransport> transport)
{
    OvrinConfiguration configuration(std::move(appKey), appIdentifier, environment);
    auto session = std::make_shared<SessionState>();
    if (!tokenStore)
        tokenStore = std::make_shared<KeychainTokenStore>(kDefaultTokenService);
    if (!transport)
        transport = std::make_shared<URLSessionTransport>(URLSession::shared());
    // The client's callback holds the session weakly, so it does not itself keep an old session
    // alive after a second configure. The pointer is locked only once the reset runs on the main
    // thread.
    std::weak_ptr<SessionState> weakSession = session;
    auto apiClient = std::make_shared<APIClient>(configuration, tokenStore, transport, [weakSession] {
        return onMainThread([weakSession] {
            if (auto s = weakSession.lock())
                s->reset();
        });
    });
    // No clock is passed, so AuthManager falls back to the shared one.
    auto auth = std::make_shared<AuthManager>(apiClient, tokenStore, session,
                                              std::make_shared<DefaultDeviceContextProvider>(appIdentifier));
    auto storage = std::make_shared<StorageManager>(apiClient);
    auto account = std::make_shared<AccountManager>(apiClient);
    // configuration and session are moved only here, after the client and AuthManager were built
    // from them.
    stored() = OvrinContainer{std::move(configuration), std::move(session), std::move(auth), std::move(storage),
                              std::move(account)};
}

const OvrinContainer& OvrinServices::container()
{
    if (!stored())
        throw std::logic_error("OvrinServices.configure must be called before the services are used");
    return *stored();
}

// Gives a reference into the container, whereas the accessors below hand out shared ownership.
const OvrinConfiguration& OvrinServices::configuration()
{
    return container().configuration;
}

std::shared_ptr<SessionState> OvrinServices::session()
{
    return container().session;
}

std::shared_ptr<AuthManager> OvrinServices::auth()
{
    return container().auth;
}

std::shared_ptr<StorageManager> OvrinServices::storage()
{
    return container().storage;
}

std::shared_ptr<AccountManager> OvrinServices::account()
{
    return container().account;
}

} // namespace tarnwick::services
