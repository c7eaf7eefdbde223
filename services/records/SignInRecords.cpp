/*
 * Maps the sign-in, passkey and device records to and from their JSON keys, and dashboard
 * destinations to and from their wire text. Each record's decode and encode use the same keys, so
 * a key renamed on one side must be renamed on the other. Braced returns are evaluated left to
 * right and fill fields by position, which makes their order part of the contract with the header.
 * Device is built field by field instead, because its id needs two attempts.
 */
#include "services/records/SignInRecords.h"

namespace tarnwick::services {

namespace {
// Indexed by the enumerator's number, so the order must match DashboardDestination; a new
// destination needs its text at the same position and a larger array size.
constexpr std::array<std::string_view, 3> kDestinationRaw{"dashboard", "packages", "billing"};
}

std::string_view rawValue(DashboardDestination destination)
{
    // The index is not checked, so the argument must be one of the declared enumerators.
    // DashboardDestination::packages is 1 and gives "packages".
    return kDestinationRaw[static_cast<std::size_t>(destination)];
}

std::optional<DashboardDestination> dashboardDestinationFromRaw(std::string_view text)
{
    // An exact, case-sensitive match whose position becomes the enumerator: "billing" is found at
    // 2 and gives DashboardDestination::billing, while "Billing" gives none.
    for (std::size_t i = 0; i < kDestinationRaw.size(); ++i)
        if (kDestinationRaw[i] == text)
            return static_cast<DashboardDestination>(i);
    return std::nullopt;
}

Token Token::decode(const KeyedDecoder& k)
{
    // Two texts side by side: swapping them would compile and put the secret into type.
    return {k.decode<std::string>("type"), k.decode<std::string>("plainTextToken")};
}

void Token::encode(KeyedEncoder& e) const
{
    e.encode("type", type);
    e.encode("plainTextToken", plainTextToken);
}

AuthSuccess AuthSuccess::decode(const KeyedDecoder& k)
{
    return {k.decode<User>("user"), k.decode<Token>("token")};
}

void AuthSuccess::encode(KeyedEncoder& e) const
{
    e.encode("user", user);
    e.encode("token", token);
}

RegistrationPending RegistrationPending::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("userId"), k.decode<bool>("requiresVerification")};
}

void RegistrationPending::encode(KeyedEncoder& e) const
{
    e.encode("userId", userId);
    e.encode("requiresVerification", requiresVerification);
}

BrowserLoginStart BrowserLoginStart::decode(const KeyedDecoder& k)
{
    return {k.decode<Url>("loginUrl"), k.decode<std::string>("flowId"), k.decode<Date>("expiresAt")};
}

void BrowserLoginStart::encode(KeyedEncoder& e) const
{
    e.encode("loginUrl", loginUrl);
    e.encode("flowId", flowId);
    e.encode("expiresAt", expiresAt);
}

DashboardLoginLink DashboardLoginLink::decode(const KeyedDecoder& k)
{
    return {k.decode<Url>("dashboardUrl"), k.decode<Date>("expiresAt")};
}

void DashboardLoginLink::encode(KeyedEncoder& e) const
{
    e.encode("dashboardUrl", dashboardUrl);
    e.encode("expiresAt", expiresAt);
}

EmailCodeIssued EmailCodeIssued::decode(const KeyedDecoder& k)
{
    return {k.decode<bool>("requiresCode")};
}

void EmailCodeIssued::encode(KeyedEncoder& e) const
{
    e.encode("requiresCode", requiresCode);
}

CodeRetry CodeRetry::decode(const KeyedDecoder& k)
{
    // Both values are bool, so the compiler would not notice if they were swapped against the
    // field order.
    return {k.decode<bool>("authenticated"), k.decode<bool>("requiresCode")};
}

void CodeRetry::encode(KeyedEncoder& e) const
{
    e.encode("authenticated", authenticated);
    e.encode("requiresCode", requiresCode);
}

Passkey Passkey::decode(const KeyedDecoder& k)
{
    // Only id and name must be present. The two dates at the end share a type and must stay in
    // field order, lastUsedAt before createdAt.
    return {k.decode<std::string>("id"), k.decode<std::string>("name"),
            k.decodeIfPresent<std::vector<std::string>>("transports"), k.decodeIfPresent<Date>("lastUsedAt"),
            k.decodeIfPresent<Date>("createdAt")};
}

void Passkey::encode(KeyedEncoder& e) const
{
    e.encode("id", id);
    e.encode("name", name);
    e.encodeIfPresent("transports", transports);
    e.encodeIfPresent("lastUsedAt", lastUsedAt);
    e.encodeIfPresent("createdAt", createdAt);
}

Device Device::decode(const KeyedDecoder& k)
{
    Device d;
    // Text is tried first and an integer only after that fails, so 42 and "42" both end up as the
    // text 42. If id is missing or is neither, the second read throws out of the handler, and its
    // failure is the one the caller sees.
    try {
        d.id = k.decode<std::string>("id");
    } catch (const DecodingFailure&) {
        d.id = std::to_string(k.decode<std::int64_t>("id"));
    }
    d.name = k.decodeIfPresent<std::string>("name");
    d.deviceName = k.decodeIfPresent<std::string>("deviceName");
    d.appIdentifier = k.decodeIfPresent<std::string>("appIdentifier");
    d.abilities = k.decodeIfPresent<std::vector<std::string>>("abilities");
    d.lastUsedAt = k.decodeIfPresent<Date>("lastUsedAt");
    d.createdAt = k.decodeIfPresent<Date>("createdAt");
    // Required, unlike the descriptive fields above it: an entry that does not say whether it is
    // the current device fails instead of passing as false.
    d.current = k.decode<bool>("current");
    return d;
}

void Device::encode(KeyedEncoder& e) const
{
    // Written as text even if it arrived as an integer, because the original form is not kept.
    e.encode("id", id);
    e.encodeIfPresent("name", name);
    e.encodeIfPresent("deviceName", deviceName);
    e.encodeIfPresent("appIdentifier", appIdentifier);
    e.encodeIfPresent("abilities", abilities);
    e.encodeIfPresent("lastUsedAt", lastUsedAt);
    e.encodeIfPresent("createdAt", createdAt);
    e.encode("current", current);
}

} // namespace tarnwick::services
