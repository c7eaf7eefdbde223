/*
 * Writes bootstrap messages as URLs and takes them apart again. Builders hand their fields to
 * build, directly or through buildSorted, and the finished text is parsed once more before it is
 * returned. In the other direction readItems yields decoded text by name for the two strict
 * readers, and the field parsers turn that text into typed values. Malformed input yields nullopt
 * on the reading side, while build and encodeScopes throw invalidMessage. encodeScopes and
 * decodeScopes apply their limits through the same two helpers, so a change there moves both ends
 * together.
 */
#include "wyrlo/trust/BootstrapMessages.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <locale.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PercentEncoding.h"

namespace tarnwick::wyrlo::BootstrapMessages {

namespace json = platform::json;
using platform::QueryItem;
using platform::Url;
using platform::Uuid;

namespace {

// Succeeds only if the query holds each of the names exactly once. The values come back decoded
// but uninterpreted; what they mean is left to the field parsers.
std::optional<QueryItems> readItems(std::string_view text, std::string_view scheme, std::string_view host,
                                    const std::set<std::string, std::less<>>& names, std::size_t urlLimit,
                                    std::size_t valueLimit)
{
    // The length test comes first, so the parsing and decoding below work on bounded input.
    if (text.size() > urlLimit)
        return std::nullopt;
    // Parsing refuses every character a URL may not hold, so what follows works on ASCII.
    if (!Url::parse(text))
        return std::nullopt;
    // With scheme and host fixed, the only accepted shape is scheme://host?query: anything between
    // the host and "?" would be a user, password, port or path, and a "#" starts a fragment.
    std::string prefix = std::string(scheme) + "://" + std::string(host) + "?";
    // The comparison is byte for byte: a scheme in capitals is refused, and so is
    // "://connect:80?", because ":" stands where "?" must follow the host.
    if (scheme.empty() || host.empty() || text.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view query = text.substr(prefix.size());
    if (query.find('#') != std::string_view::npos)
        return std::nullopt;

    QueryItems items;
    std::size_t count = 0;
    std::size_t pos = 0;
    // An empty query skips the loop and passes only when no names are expected. The "<=" matters
    // for a trailing "&": in "a=1&" pos becomes 4, equal to the size, so one more round sees an
    // empty item, finds no "=" and refuses the message.
    while (!query.empty() && pos <= query.size()) {
        std::size_t end = query.find('&', pos);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view item = query.substr(pos, end - pos);
        // Only the first "=" separates, so Base64 padding stays in the value: "key=ab==" gives
        // "ab==". An item such as "replacing=" has an empty value and is accepted.
        std::size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        // Decoding follows the splitting, so a "%26" or "%3D" inside a value cannot start a new
        // item or move the separator. The limit counts decoded bytes: "%41" is one byte, not
        // three.
        auto name = platform::percentDecode(item.substr(0, eq));
        auto value = platform::percentDecode(item.substr(eq + 1));
        if (!name || !value || value->size() > valueLimit)
            return std::nullopt;
        // Names are compared in decoded form, so "%6Bey" and "key" count as the same name and the
        // second one makes emplace fail. The lookup must stay ahead of emplace, which moves the
        // name away.
        if (!names.contains(*name) || !items.emplace(std::move(*name), std::move(*value)).second)
            return std::nullopt;
        ++count;
        pos = end + 1;
    }
    // Every counted item is a different expected name, so equal counts prove that none is missing.
    if (count != names.size())
        return std::nullopt;
    return items;
}

// Keeps the items in the order given. Text that does not parse as a URL ends in invalidMessage, so
// a caller never holds a malformed message.
Url build(std::string_view scheme, std::string_view host, std::vector<QueryItem> items)
{
    std::string text = std::string(scheme) + "://" + std::string(host) + "?" + Url::encodeQueryItems(items);
    auto url = Url::parse(text);
    if (!url)
        throw WyrloError(WyrloError::Case::invalidMessage);
    return *url;
}

// Ascending byte order of the names.
Url buildSorted(std::string_view scheme, std::string_view host, std::map<std::string, std::string> fields)
{
    // The map supplies the order, so the builders may list their fields in any sequence. Its keys
    // are const and get copied; the values are moved out of the by-value map.
    std::vector<QueryItem> items;
    for (auto& [name, value] : fields)
        items.push_back({name, std::move(value)});
    return build(scheme, host, std::move(items));
}

// Lengths are bytes, not characters: 65 two-byte letters make 130 bytes and are refused.
bool scopesAcceptable(const std::set<std::string>& scopes)
{
    if (scopes.empty() || scopes.size() > maximumScopes)
        return false;
    for (const auto& s : scopes)
        if (s.empty() || s.size() > maximumScopeBytes)
            return false;
    return true;
}

// Yields nullopt when the set cannot be encoded or its JSON is too long. decodeScopes calls it for
// that answer alone and drops the text.
std::optional<std::string> scopesJSON(const std::set<std::string>& scopes)
{
    json::Value array = json::Value::array();
    for (const auto& s : scopes) // std::set is already in ascending byte order
        array.push_back(s);
    // The count and length limits do not imply this one: 32 scopes of 128 bytes are 4096 bytes of
    // content, and quotes, commas and brackets bring the JSON to at least 4193.
    auto text = json::encodeEscapingSlashes(array);
    if (!text || text->size() > maximumScopesJSONBytes)
        return std::nullopt;
    return *text;
}

// Created once, on first use, and kept for the life of the process. It makes "." the decimal point
// for parseExpires whatever locale the process has set.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

} // namespace

std::optional<QueryItems> strictQueryItems(std::string_view url, std::string_view scheme, std::string_view host,
                                           const std::set<std::string, std::less<>>& names)
{
    return readItems(url, scheme, host, names, strictURLBytes, strictValueBytes);
}

// The larger value limit leaves room for a scopes text: 4096 bytes of JSON become 5464 characters
// of Base64, which fit in 6144 but not in 512.
std::optional<QueryItems> integrationQueryItems(std::string_view url, std::string_view scheme,
                                                std::string_view host,
                                                const std::set<std::string, std::less<>>& names)
{
    return readItems(url, scheme, host, names, integrationURLBytes, integrationValueBytes);
}

// Goes by the parsed URL's parts instead of readItems, which is why its acceptance rules are
// looser than those of the strict readers.
std::optional<EndpointReply> readEndpointReply(std::string_view text)
{
    auto url = Url::parse(text);
    if (!url || url->scheme() != consumerScheme || url->host() != std::optional<std::string>(Host::endpoint))
        return std::nullopt;
    auto items = url->queryItems();
    if (items.size() != 2)
        return std::nullopt;
    std::optional<std::string> request, port;
    for (const auto& item : items) {
        // A repeated name fails its "not yet set" test and falls through to the refusal, as an
        // unknown name does.
        if (item.name == "request" && !request)
            request = item.value;
        else if (item.name == "port" && !port)
            port = item.value;
        else
            return std::nullopt;
    }
    if (!request || !port)
        return std::nullopt;
    auto id = parseIdentifier(*request);
    auto number = parsePort(*port);
    if (!id || !number)
        return std::nullopt;
    return EndpointReply{*id, *request, *number};
}

std::optional<Uuid> parseIdentifier(std::string_view text)
{
    return Uuid::parse(text);
}

// The outer optional tells whether the text is acceptable, the inner one whether it names an
// identifier.
std::optional<std::optional<Uuid>> parseOptionalIdentifier(std::string_view text)
{
    // The inner type has to be spelled out: a plain nullopt here would empty the outer optional
    // and refuse the message.
    if (text.empty())
        return std::optional<Uuid>();
    auto id = Uuid::parse(text);
    if (!id)
        return std::nullopt;
    return std::optional<Uuid>(*id);
}

std::optional<PublicKeyBytes> parseKey(std::string_view text)
{
    auto bytes = platform::base64Decode(text);
    // The length must be proven before the copy below, which writes into a fixed array of 32
    // bytes.
    if (!bytes || bytes->size() != PublicKeyBytes().size())
        return std::nullopt;
    PublicKeyBytes key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    // Removes a single sign: "+80" is 80, "++80" fails at the digit test, and "+" alone is caught
    // as empty. Leading zeros are accepted, so "0080" is also 80.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps the value at 65535 or less before the next
        // multiplication, so digits of any length cannot overflow 32 bits. "70000" is refused at
        // its fifth digit.
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<double> parseExpires(std::string_view text)
{
    // strtod skips leading white space and stops at a NUL; neither is accepted here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
        text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // strtod_l needs a terminating NUL, which a string_view does not promise.
    std::string copy(text);
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, cLocale());
    // The end pointer refuses leftovers as in "12x"; isfinite refuses "inf", "nan" and an overflow
    // such as "1e999". Hexadecimal "0x10" passes as 16. Whether the time has already passed is for
    // the caller to judge.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The one field parser that cannot refuse its input.
WyrloError::Case parseErrorName(std::string_view text)
{
    auto error = WyrloError::fromRawValue(text);
    return error ? error->errorCase() : WyrloError::Case::unavailable;
}

std::string identifierText(const Uuid& id)
{
    return id.string();
}

std::string optionalIdentifierText(const std::optional<Uuid>& id)
{
    return id ? id->string() : std::string();
}

std::string keyText(const PublicKeyBytes& key)
{
    return platform::base64Encode(std::span<const std::uint8_t>(key.data(), key.size()));
}

std::string portText(std::uint16_t port)
{
    return std::to_string(port);
}

std::string expiresText(double secondsSince1970)
{
    // Fixed notation keeps dates readable ("1765000000.0", never "1.765e+09"); the largest double
    // needs 309 digits.
    char buffer[400];
    // Without a precision to_chars picks the shortest digits that read back exactly, independent
    // of the locale. It writes no NUL, so the string is built from the returned end.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, secondsSince1970, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Whole numbers come out without a point: 1765000000 gains ".0", while 0.5 stays as it is.
    // Infinity and NaN are left as words, which parseExpires refuses.
    if (std::isfinite(secondsSince1970) && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string encodeScopes(const std::set<std::string>& scopes)
{
    if (!scopesAcceptable(scopes))
        throw WyrloError(WyrloError::Case::invalidMessage);
    auto text = scopesJSON(scopes);
    if (!text)
        throw WyrloError(WyrloError::Case::invalidMessage);
    return platform::base64Encode(*text);
}

// Order and spacing of the JSON are free, since the set sorts: ["b", "a"] and ["a","b"] give the
// same result. Encoding that result again may therefore differ from the text received.
std::optional<std::set<std::string>> decodeScopes(std::string_view text)
{
    auto bytes = platform::base64DecodeToString(text);
    if (!bytes || bytes->size() > maximumScopesJSONBytes)
        return std::nullopt;
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    std::set<std::string> scopes;
    for (const auto& element : *parsed) {
        if (!element.is_string() || !scopes.insert(element.get<std::string>()).second)
            return std::nullopt;
    }
    // The size is checked again on our own encoding, which can be longer than the JSON that
    // arrived.
    if (!scopesAcceptable(scopes) || !scopesJSON(scopes))
        return std::nullopt;
    return scopes;
}

// Calls build directly because buildSorted would put callback first.
Url connectURL(const Uuid& request, const Uuid& pairing, std::string_view callback)
{
    return build(providerScheme, Host::connect,
                 {{"request", request.string()}, {"pairing", pairing.string()}, {"callback", std::string(callback)}});
}

// The request is text rather than a Uuid, so a reply can echo exactly what arrived; the other
// replies below do the same.
Url endpointURL(std::uint16_t port, std::string_view request)
{
    return buildSorted(consumerScheme, Host::endpoint, {{"port", portText(port)}, {"request", std::string(request)}});
}

Url pairingDiscoverURL(std::string_view callback, const Uuid& request)
{
    return buildSorted(providerScheme, Host::pairingDiscover,
                       {{"callback", std::string(callback)}, {"request", request.string()}});
}

Url pairingAvailableURL(double expires, const PublicKeyBytes& key, std::string_view provider,
                        std::string_view request, const Uuid& session)
{
    return buildSorted(consumerScheme, Host::pairingAvailable,
                       {{"expires", expiresText(expires)},
                        {"key", keyText(key)},
                        {"provider", std::string(provider)},
                        {"request", std::string(request)},
                        {"session", session.string()}});
}

Url pairingConnectURL(std::string_view callback, const PublicKeyBytes& key, const Uuid& request,
                      std::string_view session)
{
    return buildSorted(providerScheme, Host::pairingConnect,
                       {{"callback", std::string(callback)},
                        {"key", keyText(key)},
                        {"request", request.string()},
                        {"session", std::string(session)}});
}

Url pairingReadyURL(std::uint16_t port, std::string_view request, std::string_view session)
{
    return buildSorted(consumerScheme, Host::pairingReady,
                       {{"port", portText(port)}, {"request", std::string(request)}, {"session", std::string(session)}});
}

// An absent replacing is still written, with an empty value, because the strict readers demand
// every expected name. The scopes come as finished text, in the form encodeScopes returns.
Url integrationOfferURL(std::string_view provider, const std::optional<Uuid>& replacing, const Uuid& request,
                        std::string_view scopesText)
{
    return buildSorted(consumerScheme, Host::integrationOffer,
                       {{"provider", std::string(provider)},
                        {"replacing", optionalIdentifierText(replacing)},
                        {"request", request.string()},
                        {"scopes", std::string(scopesText)}});
}

Url integrationConnectURL(std::string_view consumer, const PublicKeyBytes& key, const std::optional<Uuid>& origin,
                          const std::optional<Uuid>& replacing, const Uuid& request, std::string_view scopesText)
{
    return buildSorted(providerScheme, Host::integrationConnect,
                       {{"consumer", std::string(consumer)},
                        {"key", keyText(key)},
                        {"origin", optionalIdentifierText(origin)},
                        {"replacing", optionalIdentifierText(replacing)},
                        {"request", request.string()},
                        {"scopes", std::string(scopesText)}});
}

Url integrationReadyURL(double expires, const PublicKeyBytes& key, std::uint16_t port, std::string_view request,
                        const Uuid& session)
{
    return buildSorted(consumerScheme, Host::integrationReady,
                       {{"expires", expiresText(expires)},
                        {"key", keyText(key)},
                        {"port", portText(port)},
                        {"request", std::string(request)},
                        {"session", session.string()}});
}

Url integrationErrorURL(WyrloError::Case error, std::string_view request)
{
    return buildSorted(consumerScheme, Host::integrationError,
                       {{"error", std::string(WyrloError(error).rawValue())}, {"request", std::string(request)}});
}

} // namespace tarnwick::wyrlo::BootstrapMessages
