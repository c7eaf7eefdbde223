/*
 * Turns a pairing invitation into prefixed Base64 text and back. encodeInvitation writes the
 * fields as they are, while parseInvitation works inwards from length and prefix through Base64
 * and JSON to the limits of each field, and looks at the expiry last. The trimmed code and the
 * JSON text are held in WipedText, which wipes them on every way out, exceptions included.
 */
#include "wyrlo/trust/InvitationCode.h"

#include <openssl/crypto.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

namespace json = platform::json;

namespace {

[[noreturn]] void invalid()
{
    throw WyrloError(WyrloError::Case::invalidInvitation);
}

// Holds decoded secret material and wipes it when done.
struct WipedText {
    std::string text;
    ~WipedText()
    {
        // A plain memset just before the string is destroyed could be optimised away;
        // OPENSSL_cleanse is not.
        if (!text.empty())
            OPENSSL_cleanse(text.data(), text.size());
    }
};

} // namespace

std::string encodeInvitation(const PairingInvitation& invitation)
{
    json::Value v = json::Value::object();
    v["version"] = invitation.version;
    v["credential"] = invitation.credential.toJson();
    v["port"] = invitation.port;
    v["providerBundleID"] = invitation.providerBundleID;
    v["expiresAt"] = platform::referenceDateSeconds(invitation.expiresAt);
    auto text = json::encodeEscapingSlashes(v);
    if (!text)
        throw std::runtime_error(text.error());
    WipedText jsonText{std::move(*text)};
    return std::string(invitationCodePrefix) + platform::base64Encode(jsonText.text);
}

PairingInvitation parseInvitation(std::string_view text, platform::Clock::WallTime now)
{
    // A code that is not UTF-8 cannot have been written by encodeInvitation.
    if (!platform::isValidUtf8(text))
        invalid();
    WipedText code{platform::trimmed(text)};
    // Measured after trimming and before decoding, so surrounding whitespace does not count and
    // the decoder's input is bounded: 4096 bytes pass, 4097 do not.
    if (code.text.size() > maximumInvitationCodeBytes)
        invalid();
    if (!code.text.starts_with(invitationCodePrefix))
        invalid();
    auto decoded = platform::base64DecodeToString(std::string_view(code.text).substr(invitationCodePrefix.size()));
    if (!decoded)
        invalid();
    WipedText jsonText{std::move(*decoded)};

    PairingInvitation invitation;
    double expiresAt = 0;
    // A missing field, a wrong type or a number the reader rejects all end as invalidInvitation,
    // so the caller learns nothing about which part failed.
    try {
        auto parsed = json::parse(jsonText.text);
        if (!parsed || !parsed->is_object())
            invalid();
        invitation.version = json::required<std::int64_t>(*parsed, "version");
        invitation.credential = json::required<PairingCredential>(*parsed, "credential");
        invitation.port = json::required<std::uint16_t>(*parsed, "port");
        invitation.providerBundleID = json::required<std::string>(*parsed, "providerBundleID");
        expiresAt = json::required<double>(*parsed, "expiresAt");
    } catch (const WyrloError&) {
        invalid();
    } catch (const std::exception&) {
        invalid();
    }
    if (invitation.version != 1)
        invalid();
    if (invitation.port == 0)
        invalid();
    // A name of 255 bytes passes, one of 256 does not.
    if (invitation.providerBundleID.empty() || invitation.providerBundleID.size() > 255)
        invalid();
    if (invitation.credential.secret().size() != PairingCredential::secretBytes)
        invalid();
    // Past the clock's range the date is clamped, which keeps its side of `now`.
    invitation.expiresAt = platform::dateFromReferenceSeconds(expiresAt);
    // Comes after the other checks, so a malformed code is reported as invalid even if it has also
    // expired. An expiry equal to now counts as expired.
    if (!(invitation.expiresAt > now))
        throw WyrloError(WyrloError::Case::invitationExpired);
    return invitation;
}

} // namespace tarnwick::wyrlo
