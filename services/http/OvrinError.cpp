/*
 * Builds errors through factories and turns the service's error codes into cases. A factory stores
 * the facts of its case and then calls `finish`, which composes the description from them.
 * `fromServer` tries the table of plain codes, then the two codes that carry facts, and falls back
 * to the general `server` case. Equality looks at the case and its facts, not at the description.
 */
#include "services/http/OvrinError.h"

#include <cmath>
#include <cstdint>

namespace tarnwick::services {

namespace {

// One service code and the case it stands for. A case added here also needs a text in `fixedText`,
// or its description will be empty.
struct CodeRow {
    const char* code;
    OvrinError::Case kind;
};

// Codes with a case of their own; rate_limited and storage_file_not_clean carry facts and are
// handled apart.
constexpr CodeRow kCodes[] = {
    {"missing_app_key", OvrinError::Case::missingAppKey},
    {"invalid_app_key", OvrinError::Case::invalidAppKey},
    {"unauthenticated", OvrinError::Case::unauthenticated},
    {"auth_exchange_invalid", OvrinError::Case::authExchangeInvalid},
    {"email_unverified", OvrinError::Case::emailUnverified},
    {"invalid_credentials", OvrinError::Case::invalidCredentials},
    {"invalid_passkey", OvrinError::Case::invalidPasskey},
    {"verification_code_invalid", OvrinError::Case::verificationCodeInvalid},
    {"verification_code_expired", OvrinError::Case::verificationCodeExpired},
    {"verification_code_attempts_exceeded", OvrinError::Case::verificationCodeAttemptsExceeded},
    {"storage_quota_exceeded", OvrinError::Case::storageQuotaExceeded},
    {"storage_app_mismatch", OvrinError::Case::storageAppMismatch},
    {"storage_upload_forbidden", OvrinError::Case::storageUploadForbidden},
    {"storage_upload_not_pending", OvrinError::Case::storageUploadNotPending},
    {"storage_upload_expired", OvrinError::Case::storageUploadExpired},
    {"storage_object_missing", OvrinError::Case::storageObjectMissing},
    {"storage_upload_verification_failed", OvrinError::Case::storageUploadVerificationFailed},
};

// Texts for the cases whose description depends on no fact. The default gives an empty string for
// the eight cases that `finish` words itself.
std::string fixedText(OvrinError::Case kind)
{
    using C = OvrinError::Case;
    switch (kind) {
    case C::validationFailed:
        return "The request failed validation.";
    case C::missingAppKey:
        return "Missing Ovrin application key.";
    case C::invalidAppKey:
        return "The Ovrin application key is invalid.";
    case C::unauthenticated:
        return "The session is unauthenticated.";
    case C::authExchangeInvalid:
        return "The browser login exchange code is invalid or expired.";
    case C::emailUnverified:
        return "Email verification is required.";
    case C::invalidCredentials:
        return "The supplied credentials are invalid.";
    case C::invalidPasskey:
        return "The passkey could not be verified.";
    case C::verificationCodeInvalid:
        return "The verification code is invalid.";
    case C::verificationCodeExpired:
        return "The verification code has expired.";
    case C::verificationCodeAttemptsExceeded:
        return "The verification code has too many failed attempts.";
    case C::storageQuotaExceeded:
        return "Storage quota exceeded.";
    case C::storageAppMismatch:
        return "The storage object belongs to another app.";
    case C::storageUploadForbidden:
        return "The upload is not available to this user.";
    case C::storageUploadNotPending:
        return "The upload is no longer pending.";
    case C::storageUploadExpired:
        return "The upload URL expired.";
    case C::storageObjectMissing:
        return "The uploaded object could not be found.";
    case C::storageUploadVerificationFailed:
        return "The uploaded object failed verification.";
    case C::invalidCallbackURL:
        return "The login callback URL is invalid.";
    default:
        return {};
    }
}

// Two absent values are equal and an absent one differs from any number, so none and 0 are not the
// same delay.
bool sameNumber(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b; // NaN equals nothing
}

} // namespace

// The facts must be in place before `finish`, which reads them. It returns a reference to the
// local object, and the return statement copies from that before the local goes away. The other
// factories follow the same pattern.
OvrinError OvrinError::rateLimited(std::optional<double> retryAfter)
{
    OvrinError e(Case::rateLimited);
    e.retryAfter_ = retryAfter;
    return e.finish();
}

OvrinError OvrinError::storageFileNotClean(std::optional<StorageScanStatus> scanStatus)
{
    OvrinError e(Case::storageFileNotClean);
    e.scanStatus_ = scanStatus;
    return e.finish();
}

// The field errors are kept as a fact only; the description stays the general sentence from
// `fixedText`.
OvrinError OvrinError::validationFailed(ValidationErrors errors)
{
    OvrinError e(Case::validationFailed);
    e.errors_ = std::move(errors);
    return e.finish();
}

OvrinError OvrinError::server(std::string code, std::string message, std::optional<Details> details)
{
    OvrinError e(Case::server);
    e.code_ = std::move(code);
    e.text_ = std::move(message);
    e.details_ = std::move(details);
    return e.finish();
}

OvrinError OvrinError::invalidResponse(long statusCode)
{
    OvrinError e(Case::invalidResponse);
    e.statusCode_ = statusCode;
    return e.finish();
}

OvrinError OvrinError::decodingFailed(std::string text)
{
    OvrinError e(Case::decodingFailed);
    e.text_ = std::move(text);
    return e.finish();
}

OvrinError OvrinError::network(std::string text)
{
    OvrinError e(Case::network);
    e.text_ = std::move(text);
    return e.finish();
}

// An absent reason gives the bare sentence, a present one is appended after a colon.
OvrinError OvrinError::authFlowFailed(std::optional<std::string> reason)
{
    OvrinError e(Case::authFlowFailed);
    e.reason_ = std::move(reason);
    return e.finish();
}

OvrinError OvrinError::notImplemented(std::string text)
{
    OvrinError e(Case::notImplemented);
    e.text_ = std::move(text);
    return e.finish();
}

// Given a case that has facts, this leaves them at their defaults: `rateLimited` would read "Too
// many requests." with no delay.
OvrinError OvrinError::of(Case kind)
{
    OvrinError e(kind);
    return e.finish();
}

// `retryAfter` matters for `rate_limited` alone and is dropped for other codes.
OvrinError OvrinError::fromServer(const APIErrorBody& body, std::optional<double> retryAfter)
{
    // The match is exact and case-sensitive. On a match the server's own message and details are
    // dropped in favour of the fixed text.
    for (const auto& row : kCodes)
        if (body.code == row.code)
            return of(row.kind);
    if (body.code == "rate_limited")
        return rateLimited(retryAfter);
    if (body.code == "storage_file_not_clean") {
        // Stays empty when there are no details, no `scan_status` member or one that is not a
        // string; the description then says "unknown". The error keeps its case either way.
        std::optional<StorageScanStatus> status;
        if (body.details) {
            auto it = body.details->find("scan_status");
            if (it != body.details->end())
                if (const std::string* text = it->second.asString())
                    status = storageScanStatusFromRaw(*text);
        }
        return storageFileNotClean(status);
    }
    // A code without a case keeps code, message and details, so a caller can still act on it.
    return server(body.code, body.message, body.details);
}

// Writes the description from the facts as they are now. It must run last, since a fact set
// afterwards would not show in the text.
OvrinError& OvrinError::finish()
{
    switch (kind_) {
    // Both bounds are powers of two that a double holds exactly. The upper one is excluded because
    // 2^63 is one more than the largest 64-bit integer, and converting it would be undefined. A
    // delay of 2.9 is shown as 2 seconds.
    case Case::rateLimited:
        // A delay that has no whole-number form (not finite, beyond 64 bits) is not shown.
        if (retryAfter_ && std::isfinite(*retryAfter_) && *retryAfter_ >= -9223372036854775808.0
            && *retryAfter_ < 9223372036854775808.0)
            description_ = "Too many requests. Retry after "
                           + std::to_string(static_cast<std::int64_t>(std::trunc(*retryAfter_))) + " seconds.";
        else
            description_ = "Too many requests.";
        break;
    case Case::storageFileNotClean:
        description_ = "The file is not clean yet. Current scan status: "
                       + std::string(scanStatus_ ? rawValue(*scanStatus_) : "unknown") + ".";
        break;
    // These three show the given text unchanged, so an empty text gives an empty description.
    case Case::server:
    case Case::network:
    case Case::notImplemented:
        description_ = text_;
        break;
    case Case::invalidResponse:
        description_ = "The server returned an unexpected HTTP " + std::to_string(statusCode_) + " response.";
        break;
    case Case::decodingFailed:
        description_ = "The server response could not be decoded: " + text_;
        break;
    case Case::authFlowFailed:
        description_ = reason_ ? "The browser login failed: " + *reason_ : "The browser login failed.";
        break;
    // Reached by `validationFailed` too: it has facts, but they do not enter its text.
    default:
        description_ = fixedText(kind_);
        break;
    }
    return *this;
}

// Compares just the facts that belong to the shared case. A new case with facts needs its own
// branch here, or the default would call two different errors equal.
bool OvrinError::operator==(const OvrinError& o) const
{
    if (kind_ != o.kind_)
        return false;
    switch (kind_) {
    // Because NaN equals nothing, an error with a NaN delay is not even equal to itself.
    case Case::rateLimited:
        return sameNumber(retryAfter_, o.retryAfter_);
    case Case::storageFileNotClean:
        return scanStatus_ == o.scanStatus_;
    case Case::validationFailed:
        return errors_ == o.errors_;
    case Case::server:
        return code_ == o.code_ && text_ == o.text_ && details_ == o.details_;
    case Case::invalidResponse:
        return statusCode_ == o.statusCode_;
    case Case::decodingFailed:
    case Case::network:
    case Case::notImplemented:
        return text_ == o.text_;
    case Case::authFlowFailed:
        return reason_ == o.reason_;
    // Without facts, the same case is enough.
    default:
        return true;
    }
}

} // namespace tarnwick::services
