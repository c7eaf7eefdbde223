#pragma once
// The URL messages with which two Wyrlo applications find each other's port, agree on keys and
// carry consent, before any TLS connection exists. One codec for both ends of every flow: the
// builders write each message, the two strict readers and the endpoint reader take them apart,
// and the field parsers check each value. Readers never throw: a malformed URL yields nothing.
// No secret ever travels in a message (keys are public X25519 keys, ids are random UUIDs).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

// A raw X25519 public key.
using PublicKeyBytes = std::array<std::uint8_t, 32>;

namespace BootstrapMessages {

// The scheme names the receiving role.
inline constexpr std::string_view providerScheme = "wyrlo-spike-provider";
inline constexpr std::string_view consumerScheme = "wyrlo-spike-consumer";

namespace Host {
inline constexpr std::string_view connect = "connect";
inline constexpr std::string_view endpoint = "endpoint";
inline constexpr std::string_view pairingDiscover = "pairing-discover";
inline constexpr std::string_view pairingAvailable = "pairing-available";
inline constexpr std::string_view pairingConnect = "pairing-connect";
inline constexpr std::string_view pairingReady = "pairing-ready";
inline constexpr std::string_view integrationOffer = "integration-offer";
inline constexpr std::string_view integrationConnect = "integration-connect";
inline constexpr std::string_view integrationReady = "integration-ready";
inline constexpr std::string_view integrationError = "integration-error";
} // namespace Host

using QueryItems = std::map<std::string, std::string, std::less<>>;

// Limits of the two strict readers: the URL's text, and each decoded value.
inline constexpr std::size_t strictURLBytes = 2048;
inline constexpr std::size_t strictValueBytes = 512;
inline constexpr std::size_t integrationURLBytes = 8192;
inline constexpr std::size_t integrationValueBytes = 6144;

// Scope limits of the scopes text.
inline constexpr std::size_t maximumScopes = 32;
inline constexpr std::size_t maximumScopeBytes = 128;
inline constexpr std::size_t maximumScopesJSONBytes = 4096;

// --- Readers ---

// The items of a bootstrap message: exact scheme and host, no user, password, port, path or
// fragment, a query holding each expected name exactly once and nothing else, every item with a
// value of at most 512 decoded bytes; the whole URL at most 2048 bytes. "+" is never a space.
std::optional<QueryItems> strictQueryItems(std::string_view url, std::string_view scheme, std::string_view host,
                                           const std::set<std::string, std::less<>>& names);
// The same steps for the integration messages, with 8192 and 6144 bytes.
std::optional<QueryItems> integrationQueryItems(std::string_view url, std::string_view scheme,
                                                std::string_view host,
                                                const std::set<std::string, std::less<>>& names);

struct EndpointReply {
    platform::Uuid request;
    // The request text as received; a pending resolution compares it.
    std::string requestText;
    std::uint16_t port = 0;
};
// An "endpoint" reply: the consumer scheme, host "endpoint", exactly the items "request" (a UUID)
// and "port", in either order. No length limit; user, port, path and fragment are not looked at.
std::optional<EndpointReply> readEndpointReply(std::string_view url);

// --- Field parsers ---

// A UUID text in either case.
std::optional<platform::Uuid> parseIdentifier(std::string_view text);
// The empty text (no identifier) or a UUID text; nullopt (outer) refuses the message.
std::optional<std::optional<platform::Uuid>> parseOptionalIdentifier(std::string_view text);
// Padded standard Base64 of exactly 32 bytes, nothing else (no white space, no line breaks).
std::optional<PublicKeyBytes> parseKey(std::string_view text);
// An optional "+" and decimal digits giving 1 to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text);
// A finite double written in the grammar of strtod in the C locale, the whole text consumed, no
// leading white space.
std::optional<double> parseExpires(std::string_view text);
// A WyrloError case name; an unknown name is unavailable.
WyrloError::Case parseErrorName(std::string_view text);

// --- Field writers ---

std::string identifierText(const platform::Uuid& id);
std::string optionalIdentifierText(const std::optional<platform::Uuid>& id);
std::string keyText(const PublicKeyBytes& key);
std::string portText(std::uint16_t port);
// The shortest fixed-point text that reads back as the same double, with at least one digit after
// the point (1765000000 is "1765000000.0").
std::string expiresText(double secondsSince1970);

// The scopes text: Base64 of the compact JSON array of the scopes in ascending order. invalidMessage
// for no scope, more than 32, a scope of 0 or more than 128 bytes, or JSON over 4096 bytes.
std::string encodeScopes(const std::set<std::string>& scopes);
// The reader of a scopes text: Base64 of at most 4096 bytes holding a JSON array of strings
// without duplicates that encodeScopes accepts. The caller keeps the text it received.
std::optional<std::set<std::string>> decodeScopes(std::string_view text);

// --- Builders ---
// Each returns the message URL. Fields are written in ascending order of their names, except
// "connect", whose order is request, pairing, callback.

platform::Url connectURL(const platform::Uuid& request, const platform::Uuid& pairing, std::string_view callback);
platform::Url endpointURL(std::uint16_t port, std::string_view request);
platform::Url pairingDiscoverURL(std::string_view callback, const platform::Uuid& request);
platform::Url pairingAvailableURL(double expires, const PublicKeyBytes& key, std::string_view provider,
                                  std::string_view request, const platform::Uuid& session);
platform::Url pairingConnectURL(std::string_view callback, const PublicKeyBytes& key, const platform::Uuid& request,
                                std::string_view session);
platform::Url pairingReadyURL(std::uint16_t port, std::string_view request, std::string_view session);
platform::Url integrationOfferURL(std::string_view provider, const std::optional<platform::Uuid>& replacing,
                                  const platform::Uuid& request, std::string_view scopesText);
platform::Url integrationConnectURL(std::string_view consumer, const PublicKeyBytes& key,
                                    const std::optional<platform::Uuid>& origin,
                                    const std::optional<platform::Uuid>& replacing, const platform::Uuid& request,
                                    std::string_view scopesText);
platform::Url integrationReadyURL(double expires, const PublicKeyBytes& key, std::uint16_t port,
                                  std::string_view request, const platform::Uuid& session);
platform::Url integrationErrorURL(WyrloError::Case error, std::string_view request);

} // namespace BootstrapMessages
} // namespace tarnwick::wyrlo
