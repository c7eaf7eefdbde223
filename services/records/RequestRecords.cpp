/*
 * Writes the request bodies key by key and can read them back through the matching decode. Sign-in
 * bodies write their own keys first and then pass the same encoder to DeviceFields, which adds its
 * keys at the same level; decoding shares the KeyedDecoder in the same way. Passkey answers are
 * nested instead, as an object under "response". The login mode is an enum with its own text
 * conversion, used by both directions. No state is kept between calls.
 */
#include "services/records/RequestRecords.h"

namespace tarnwick::services {

// Called directly with the enclosing body's decoder, so it looks for its keys among that body's
// own. It must therefore not share a key name with any body that contains it.
DeviceFields DeviceFields::decode(const KeyedDecoder& k)
{
    return {k.decodeIfPresent<std::string>("deviceName"), k.decodeIfPresent<std::string>("deviceFingerprint"),
            k.decode<AppIdentifier>("appIdentifier"), k.decodeIfPresent<std::vector<std::string>>("abilities")};
}

void DeviceFields::encode(KeyedEncoder& e) const
{
    e.encodeIfPresent("deviceName", deviceName);
    e.encodeIfPresent("deviceFingerprint", deviceFingerprint);
    e.encode("appIdentifier", appIdentifier);
    // An empty optional leaves the key out, while an optional holding an empty list still has a
    // value and is passed on as a list.
    e.encodeIfPresent("abilities", abilities);
}

// Calls in a braced list run left to right, so email is read before callbackUrl and the device
// keys come last.
BrowserLoginStartRequest BrowserLoginStartRequest::decode(const KeyedDecoder& k)
{
    return {k.decodeIfPresent<std::string>("email"), k.decode<Url>("callbackUrl"), DeviceFields::decode(k)};
}

void BrowserLoginStartRequest::encode(KeyedEncoder& e) const
{
    e.encodeIfPresent("email", email);
    e.encode("callbackUrl", callbackUrl);
    // Adds the device keys beside email and callbackUrl; e.encode("device", device) would nest
    // them and change the body's shape.
    device.encode(e);
}

// Both code and flowId are text, and a string converts to an optional string, so keep this order
// in step with the struct.
BrowserLoginExchangeRequest BrowserLoginExchangeRequest::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("code"), k.decodeIfPresent<std::string>("flowId"), DeviceFields::decode(k)};
}

void BrowserLoginExchangeRequest::encode(KeyedEncoder& e) const
{
    e.encode("code", code);
    e.encodeIfPresent("flowId", flowId);
    device.encode(e);
}

DashboardLoginLinkRequest DashboardLoginLinkRequest::decode(const KeyedDecoder& k)
{
    return {k.decodeIfPresent<DashboardDestination>("destination")};
}

// Without a destination this adds no key at all.
void DashboardLoginLinkRequest::encode(KeyedEncoder& e) const
{
    e.encodeIfPresent("destination", destination);
}

// password and name have the same type and sit side by side; swapping them here would compile and
// put the name in the password.
RegisterRequest RegisterRequest::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("email"), k.decodeIfPresent<std::string>("password"),
            k.decodeIfPresent<std::string>("name"), k.decode<std::string>("cfTurnstileResponse"),
            DeviceFields::decode(k)};
}

void RegisterRequest::encode(KeyedEncoder& e) const
{
    e.encode("email", email);
    e.encodeIfPresent("password", password);
    e.encodeIfPresent("name", name);
    e.encode("cfTurnstileResponse", cfTurnstileResponse);
    device.encode(e);
}

VerifyEmailRequest VerifyEmailRequest::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("email"), k.decode<std::string>("code"), DeviceFields::decode(k)};
}

void VerifyEmailRequest::encode(KeyedEncoder& e) const
{
    e.encode("email", email);
    e.encode("code", code);
    device.encode(e);
}

ResendVerificationRequest ResendVerificationRequest::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("email")};
}

void ResendVerificationRequest::encode(KeyedEncoder& e) const
{
    e.encode("email", email);
}

// Everything but Mode::password yields "email_code", so a third mode needs its own branch here as
// well as in modeFromRaw.
std::string_view LoginRequest::rawValue(Mode mode)
{
    return mode == Mode::password ? "password" : "email_code";
}

// The inverse of rawValue, matching exactly and with case: "email_code" gives Mode::emailCode,
// while "emailCode" and "Password" give nullopt.
std::optional<LoginRequest::Mode> LoginRequest::modeFromRaw(std::string_view text)
{
    if (text == "password")
        return Mode::password;
    if (text == "email_code")
        return Mode::emailCode;
    return std::nullopt;
}

// Lets k.decode<Mode>("mode") work: the text goes through modeFromRaw, and an unknown one is
// reported with the offending value in the message.
LoginRequest::Mode Coding<LoginRequest::Mode>::decode(const Decoder& d)
{
    std::string text = d.decodeString();
    if (auto mode = LoginRequest::modeFromRaw(text))
        return *mode;
    // No return follows, so dataCorrupted must not come back to this function.
    d.dataCorrupted("Cannot initialize Mode from invalid String value " + text);
}

// mode and password are read independently; a password is kept whatever the mode, and its absence
// is not an error at this point even for Mode::password.
LoginRequest LoginRequest::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("email"), k.decode<Mode>("mode"), k.decodeIfPresent<std::string>("password"),
            DeviceFields::decode(k)};
}

void LoginRequest::encode(KeyedEncoder& e) const
{
    e.encode("email", email);
    e.encode("mode", mode);
    e.encodeIfPresent("password", password);
    device.encode(e);
}

// Reads the same keys as VerifyEmailRequest, so the body alone does not tell the two apart; the
// C++ type does.
LoginCodeRequest LoginCodeRequest::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("email"), k.decode<std::string>("code"), DeviceFields::decode(k)};
}

void LoginCodeRequest::encode(KeyedEncoder& e) const
{
    e.encode("email", email);
    e.encode("code", code);
    device.encode(e);
}

PasskeyLoginOptionsRequest PasskeyLoginOptionsRequest::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("email")};
}

void PasskeyLoginOptionsRequest::encode(KeyedEncoder& e) const
{
    e.encode("email", email);
}

// Three strings by position: authenticatorData, clientDataJSON, signature. They are carried as
// text and not unpacked here.
PasskeyLoginVerifyRequest::Response PasskeyLoginVerifyRequest::Response::decode(const KeyedDecoder& k)
{
    return {k.decode<std::string>("authenticatorData"), k.decode<std::string>("clientDataJSON"),
            k.decode<std::string>("signature")};
}

void PasskeyLoginVerifyRequest::Response::encode(KeyedEncoder& e) const
{
    e.encode("authenticatorData", authenticatorData);
    e.encode("clientDataJSON", clientDataJSON);
    e.encode("signature", signature);
}

// Takes the device values singly and regroups them in DeviceFields order: appIdentifier comes
// first among the device parameters but third in the braces. Inside the parentheses a name such as
// credentialId means the parameter, so the move is from the argument into the member.
PasskeyLoginVerifyRequest::PasskeyLoginVerifyRequest(std::string credentialId, std::optional<std::string> rawId,
                                                     Response response, AppIdentifier appIdentifier,
                                                     std::optional<std::string> deviceName,
                                                     std::optional<std::string> deviceFingerprint,
                                                     std::optional<std::vector<std::string>> abilities)
    : credentialId(std::move(credentialId)), rawId(std::move(rawId)), type("public-key"),
      response(std::move(response)),
      device{std::move(deviceName), std::move(deviceFingerprint), appIdentifier, std::move(abilities)}
{
}

// The constructors make this type a non-aggregate, so decode starts from the default one and
// assigns each member.
PasskeyLoginVerifyRequest PasskeyLoginVerifyRequest::decode(const KeyedDecoder& k)
{
    PasskeyLoginVerifyRequest r;
    r.credentialId = k.decode<std::string>("credentialId");
    r.rawId = k.decodeIfPresent<std::string>("rawId");
    // Takes the text as it came; "public-key" is set by the other constructor and is not checked
    // against here.
    r.type = k.decode<std::string>("type");
    r.response = k.decode<Response>("response");
    r.device = DeviceFields::decode(k);
    return r;
}

void PasskeyLoginVerifyRequest::encode(KeyedEncoder& e) const
{
    e.encode("credentialId", credentialId);
    e.encodeIfPresent("rawId", rawId);
    e.encode("type", type);
    e.encode("response", response);
    device.encode(e);
}

PasskeyRegistrationOptionsRequest PasskeyRegistrationOptionsRequest::decode(const KeyedDecoder& k)
{
    return {k.decodeIfPresent<std::string>("name")};
}

void PasskeyRegistrationOptionsRequest::encode(KeyedEncoder& e) const
{
    e.encodeIfPresent("name", name);
}

PasskeyRegistrationVerifyRequest::Response PasskeyRegistrationVerifyRequest::Response::decode(const KeyedDecoder& k)
{
    // Read into locals first because the order of constructor arguments is unspecified; this way
    // clientDataJSON is always read before attestationObject, and both before transports.
    auto clientData = k.decode<std::string>("clientDataJSON");
    auto attestation = k.decode<std::string>("attestationObject");
    return Response(std::move(clientData), std::move(attestation),
                    k.decodeIfPresent<std::vector<std::string>>("transports"));
}

void PasskeyRegistrationVerifyRequest::Response::encode(KeyedEncoder& e) const
{
    e.encode("clientDataJSON", clientDataJSON);
    e.encode("attestationObject", attestationObject);
    e.encodeIfPresent("transports", transports);
}

// Four optional strings in a row: credentialId, id, rawId, name. The compiler cannot catch a
// swapped pair, so check the order at the call.
PasskeyRegistrationVerifyRequest::PasskeyRegistrationVerifyRequest(std::optional<std::string> credentialId,
                                                                   std::optional<std::string> id,
                                                                   std::optional<std::string> rawId,
                                                                   std::optional<std::string> name, Response response)
    : credentialId(std::move(credentialId)), id(std::move(id)), rawId(std::move(rawId)), type("public-key"),
      name(std::move(name)), response(std::move(response))
{
}

// credentialId, id and rawId are separate keys, and none is filled in from another when it is
// absent.
PasskeyRegistrationVerifyRequest PasskeyRegistrationVerifyRequest::decode(const KeyedDecoder& k)
{
    PasskeyRegistrationVerifyRequest r;
    r.credentialId = k.decodeIfPresent<std::string>("credentialId");
    r.id = k.decodeIfPresent<std::string>("id");
    r.rawId = k.decodeIfPresent<std::string>("rawId");
    r.type = k.decode<std::string>("type");
    r.name = k.decodeIfPresent<std::string>("name");
    r.response = k.decode<Response>("response");
    return r;
}

void PasskeyRegistrationVerifyRequest::encode(KeyedEncoder& e) const
{
    e.encodeIfPresent("credentialId", credentialId);
    e.encodeIfPresent("id", id);
    e.encodeIfPresent("rawId", rawId);
    e.encode("type", type);
    e.encodeIfPresent("name", name);
    e.encode("response", response);
}

// Carries no DeviceFields, and the application goes under "app" rather than "appIdentifier".
CreateUploadRequest CreateUploadRequest::decode(const KeyedDecoder& k)
{
    CreateUploadRequest r;
    r.app = k.decode<AppIdentifier>("app");
    r.name = k.decode<std::string>("name");
    // Kept as a signed 64-bit count, so sizes beyond 2147483647 fit.
    r.size = k.decode<std::int64_t>("size");
    r.mime = k.decode<std::string>("mime");
    r.checksum = k.decode<std::string>("checksum");
    r.feature = k.decodeIfPresent<std::string>("feature");
    return r;
}

void CreateUploadRequest::encode(KeyedEncoder& e) const
{
    e.encode("app", app);
    e.encode("name", name);
    e.encode("size", size);
    e.encode("mime", mime);
    e.encode("checksum", checksum);
    e.encodeIfPresent("feature", feature);
}

} // namespace tarnwick::services
