/*
 * Converts pairing values to and from JSON and checks their limits, as two separate steps: a
 * decoded record may still break the rules until validate() has run on it. Record validation
 * starts with the credential and then applies the length and identifier rules; the allow-list test
 * shares the bundle identifier check. Broken rules surface as WyrloError, while malformed JSON
 * fails through the JSON helpers with the path of the key.
 */
#include "wyrlo/trust/Pairing.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/foundation/Base64.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

namespace json = platform::json;

namespace {

[[noreturn]] void invalid(WyrloError::Case c)
{
    throw WyrloError(c);
}

bool isAlnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

json::Value AppIdentity::toJson() const
{
    json::Value v = json::Value::object();
    v["bundleID"] = bundleID;
    v["teamID"] = teamID;
    return v;
}

AppIdentity AppIdentity::fromJson(const json::Value& v, const std::string& path)
{
    return {json::required<std::string>(v, "bundleID", path), json::required<std::string>(v, "teamID", path)};
}

PairingCredential::PairingCredential(platform::Uuid id, std::vector<std::uint8_t> secret)
    : id_(id), secret_(std::move(secret))
{
}

// OPENSSL_cleanse is used because a plain memset just before the memory is freed may be optimised
// away. After a move construction the source's vector is empty, so the check skips it.
PairingCredential::~PairingCredential()
{
    if (!secret_.empty())
        OPENSSL_cleanse(secret_.data(), secret_.size());
}

PairingCredential PairingCredential::checked(platform::Uuid id, std::vector<std::uint8_t> secret)
{
    // The object is built before the check, so when validate() throws, the destructor still wipes
    // a secret of the wrong length.
    PairingCredential c(id, std::move(secret));
    c.validate();
    return c;
}

PairingCredential PairingCredential::generate()
{
    std::vector<std::uint8_t> secret(secretBytes);
    // RAND_bytes reports success only with 1; both 0 and -1 mean failure, and the buffer,
    // zero-filled until then, must not be used as a secret.
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1)
        invalid(WyrloError::Case::credentialStorage);
    return PairingCredential(platform::Uuid::generate(), std::move(secret));
}

void PairingCredential::validate() const
{
    if (secret_.size() != secretBytes)
        invalid(WyrloError::Case::invalidInvitation);
}

json::Value PairingCredential::toJson() const
{
    json::Value v = json::Value::object();
    v["id"] = id_.string();
    v["secret"] = platform::base64Encode(secret_);
    return v;
}

PairingCredential PairingCredential::fromJson(const json::Value& v, const std::string& path)
{
    auto id = json::required<platform::Uuid>(v, "id", path);
    auto text = json::required<std::string>(v, "secret", path);
    auto bytes = platform::base64Decode(text);
    // The length is not looked at here: Base64 of 16 bytes decodes without error and is refused
    // only when validate() compares 16 with 32.
    if (!bytes)
        json::detail::fail(platform::JsonErrorKind::dataCorrupted, json::detail::joinKey(path, "secret"), "invalid Base64");
    return PairingCredential(id, std::move(*bytes));
}

std::ostream& operator<<(std::ostream& os, const PairingCredential&)
{
    return os << PairingCredential::description;
}

void PrintTo(const PairingCredential&, std::ostream* os)
{
    *os << PairingCredential::description;
}

void PairingRecord::validate() const
{
    credential.validate();
    if (replacesID && *replacesID == credential.id())
        invalid(WyrloError::Case::invalidMessage);
    // size() counts bytes, not characters: a UTF-8 label of 64 two-byte characters is 128 bytes
    // and passes, while 65 of them make 130 and fail.
    if (label && label->size() > 128)
        invalid(WyrloError::Case::invalidMessage);
    if (consumerIdentity && (!isValidBundleID(consumerIdentity->bundleID) || !isValidTeamID(consumerIdentity->teamID)))
        invalid(WyrloError::Case::invalidMessage);
    if (providerBundleID.empty() || providerBundleID.size() > 255)
        invalid(WyrloError::Case::invalidMessage);
    if (scopes.empty() || scopes.size() > 64)
        invalid(WyrloError::Case::invalidMessage);
    for (const auto& s : scopes)
        if (s.empty() || s.size() > 128)
            invalid(WyrloError::Case::invalidMessage);
}

json::Value PairingRecord::toJson() const
{
    json::Value v = json::Value::object();
    v["credential"] = credential.toJson();
    v["providerBundleID"] = providerBundleID;
    if (label)
        v["label"] = *label;
    if (replacesID)
        v["replacesID"] = replacesID->string();
    json::Value list = json::Value::array();
    for (const auto& s : scopes)
        list.push_back(s);
    v["scopes"] = list;
    if (consumerIdentity)
        v["consumerIdentity"] = consumerIdentity->toJson();
    return v;
}

PairingRecord PairingRecord::fromJson(const json::Value& v, const std::string& path)
{
    auto credential = json::required<PairingCredential>(v, "credential", path);
    auto provider = json::required<std::string>(v, "providerBundleID", path);
    auto label = json::optional<std::string>(v, "label", path);
    auto replaces = json::optional<platform::Uuid>(v, "replacesID", path);
    auto scopeList = json::required<std::vector<std::string>>(v, "scopes", path);
    auto consumer = json::optional<AppIdentity>(v, "consumerIdentity", path);
    // The set drops duplicates and sorts, so the limit of 64 applies to distinct scopes: a list of
    // 65 entries with one repeated passes that check, and toJson() writes the scopes back in
    // sorted order.
    return PairingRecord{std::move(credential), std::move(provider), std::move(label), replaces,
                         std::set<std::string>(scopeList.begin(), scopeList.end()), std::move(consumer)};
}

void PrintTo(const PairingRecord& r, std::ostream* os)
{
    *os << "PairingRecord(" << PairingCredential::description << ", " << r.providerBundleID << ")";
}

bool isValidBundleID(std::string_view text)
{
    if (text.empty() || text.size() > 255)
        return false;
    // Bytes above 127, such as those of an accented UTF-8 letter, match no range in isAlnum and so
    // refuse the whole text, whatever the locale.
    for (unsigned char c : text)
        if (!isAlnum(c) && c != '-' && c != '.')
            return false;
    return true;
}

bool isValidTeamID(std::string_view text)
{
    if (text.empty() || text.size() > 64)
        return false;
    for (unsigned char c : text)
        if (!isAlnum(c))
            return false;
    return true;
}

bool isAllowedBundleID(std::string_view bundleID, const std::optional<std::set<std::string>>& allowList)
{
    if (!isValidBundleID(bundleID))
        return false;
    if (!allowList)
        return true;
    // An empty list is not the same as no list: without one every valid ID passes, with an empty
    // one none does.
    if (allowList->empty() || allowList->size() > 64)
        return false;
    // One malformed entry voids the whole list: with "com.a" and "com.b!" in it, "com.a" is
    // refused too.
    for (const auto& entry : *allowList)
        if (!isValidBundleID(entry))
            return false;
    return allowList->contains(std::string(bundleID));
}

} // namespace tarnwick::wyrlo
