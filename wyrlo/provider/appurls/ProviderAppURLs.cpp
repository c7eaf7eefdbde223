/*
 * Hands each URL received by the process to the application's handlers in a fixed order and then,
 * asynchronously, to the endpoint grants. listen() supplies the messages and route() does the work
 * for each.
 */
#include "wyrlo/provider/appurls/ProviderAppURLs.h"

#include "platform/foundation/Url.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/EndpointResolver.h"

namespace tarnwick::wyrlo {

ProviderAppURLs::ProviderAppURLs(std::shared_ptr<WyrloProvider> provider, Handlers handlers)
    : provider_(std::move(provider)), handlers_(std::move(handlers))
{
}

void ProviderAppURLs::route(const std::string& url) const
{
    auto parsed = platform::Url::parse(url);
    if (!parsed || parsed->scheme() != BootstrapMessages::providerScheme)
        return;
    // The sender is read from the Apple event being handled now, so this belongs in the call
    // itself, not in the callback below.
    auto message = AuthenticatedAppMessage::fromCurrentAppleEvent(url);
    if (message && handlers_.verified)
        handlers_.verified(*message);
    if (handlers_.everyURL)
        handlers_.everyURL(url, message ? std::optional(message->sender) : std::nullopt);
    if (parsed->host() && *parsed->host() == BootstrapMessages::Host::connect && handlers_.connectRequest)
        handlers_.connectRequest(url);
    // Every served grant looks at the URL; only the one it names answers.
    spawnToMain(provider_->endpoints(), std::nullopt,
                [url](std::exception_ptr error, std::map<platform::Uuid, std::uint16_t> ports) {
                    if (error)
                        return;
                    for (const auto& [grant, port] : ports)
                        EndpointResolver::answerEndpointRequest(url, grant, port, std::nullopt);
                });
}

std::unique_ptr<platform::UrlEndpoint> ProviderAppURLs::listen() const
{
    // The listener keeps its own copy, which shares the provider, so the object listen() was
    // called on may be destroyed while listening goes on.
    ProviderAppURLs self = *this;
    return platform::UrlEndpoint::listen([self](const platform::UrlMessage& message) { self.route(message.url); });
}

} // namespace tarnwick::wyrlo
