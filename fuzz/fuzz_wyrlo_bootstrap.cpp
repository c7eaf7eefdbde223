// The bootstrap readers and field parsers on arbitrary text: nothing may throw or crash, a reader
// that answers holds exactly the expected names, and every value a parser accepts survives being
// written and read again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wyrlo/trust/BootstrapMessages.h"

using namespace tarnwick::wyrlo;
using namespace tarnwick::wyrlo::BootstrapMessages;

namespace {

struct Message {
    std::string_view scheme;
    std::string_view host;
    std::set<std::string, std::less<>> names;
};

const std::vector<Message>& messages()
{
    static const std::vector<Message> all{
        {providerScheme, Host::connect, {"request", "pairing", "callback"}},
        {providerScheme, Host::pairingDiscover, {"request", "callback"}},
        {consumerScheme, Host::pairingAvailable, {"request", "session", "provider", "key", "expires"}},
        {providerScheme, Host::pairingConnect, {"request", "callback", "session", "key"}},
        {consumerScheme, Host::pairingReady, {"request", "session", "port"}},
        {consumerScheme, Host::integrationOffer, {"request", "provider", "scopes", "replacing"}},
        {providerScheme, Host::integrationConnect, {"request", "consumer", "key", "scopes", "replacing", "origin"}},
        {consumerScheme, Host::integrationReady, {"request", "session", "key", "port", "expires"}},
        {consumerScheme, Host::integrationError, {"request", "error"}},
    };
    return all;
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void parseField(std::string_view value)
{
    if (auto id = parseIdentifier(value))
        require(parseIdentifier(identifierText(*id)) == id);
    if (auto id = parseOptionalIdentifier(value))
        require(parseOptionalIdentifier(optionalIdentifierText(*id)) == id);
    if (auto key = parseKey(value))
        require(parseKey(keyText(*key)) == key);
    if (auto port = parsePort(value))
        require(*port != 0 && parsePort(portText(*port)) == port);
    if (auto expires = parseExpires(value)) {
        require(std::isfinite(*expires));
        auto again = parseExpires(expiresText(*expires));
        require(again && (*again == *expires) && std::signbit(*again) == std::signbit(*expires));
    }
    if (auto scopes = decodeScopes(value))
        require(decodeScopes(encodeScopes(*scopes)) == scopes);
    (void)parseErrorName(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& m : messages()) {
        for (auto read : {strictQueryItems, integrationQueryItems}) {
            auto items = read(text, m.scheme, m.host, m.names);
            if (!items)
                continue;
            require(items->size() == m.names.size());
            for (const auto& [name, value] : *items) {
                require(m.names.contains(name));
                parseField(value);
            }
        }
    }
    if (auto reply = readEndpointReply(text))
        require(reply->port != 0 && parseIdentifier(reply->requestText) == reply->request);
    parseField(text);
    return 0;
}
