#pragma once
// The URL messages of a provider application (one of the maker's applications that serves a
// contract): each URL of the provider scheme goes, when its sender verifies, to the verified-message
// handler (the application's IntegrationConnectionHost), then to `everyURL`, and then, verified or
// not, to the endpoint answer of every grant the WyrloProvider serves ("connect" requests name
// one grant; only that grant's server answers). Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/appinstance/UrlEndpoint.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"

namespace tarnwick::wyrlo {

class ProviderAppURLs {
public:
    struct Handlers {
        std::function<void(const AuthenticatedAppMessage& message)> verified;
        // Every URL of the scheme, with its verified sender when there is one.
        std::function<void(const std::string& url, const std::optional<VerifiedApplication>& sender)> everyURL;
        // A "connect" request, before the grants look at it.
        std::function<void(const std::string& url)> connectRequest;
    };

    ProviderAppURLs(std::shared_ptr<WyrloProvider> provider, Handlers handlers);

    // One URL, as received (the sender of the message being handled is checked now).
    void route(const std::string& url) const;
    // Listens at the process's URL endpoint and routes every message received.
    std::unique_ptr<platform::UrlEndpoint> listen() const;

private:
    std::shared_ptr<WyrloProvider> provider_;
    Handlers handlers_;
};

} // namespace tarnwick::wyrlo
