/*
 * Represents a failure as one value that can be thrown, compared and shown to a user. The case
 * decides which of the facts mean anything; the others keep their empty or zero defaults. Objects
 * come from the static factories, which fill in the facts and fix the description, and afterwards
 * the public interface only reads them.
 */
#pragma once
// The one error of the services client: a case, its facts, and its fixed English text.
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/http/ErrorBodies.h"
#include "services/records/StorageRecords.h"

namespace tarnwick::services {

class OvrinError : public std::exception {
public:
    // The cases down to `notImplemented` have a factory of their own; the rest are made with `of`.
    enum class Case {
        rateLimited,
        storageFileNotClean,
        validationFailed,
        server,
        invalidResponse,
        decodingFailed,
        network,
        authFlowFailed,
        notImplemented,
        missingAppKey,
        invalidAppKey,
        unauthenticated,
        authExchangeInvalid,
        emailUnverified,
        invalidCredentials,
        invalidPasskey,
        verificationCodeInvalid,
        verificationCodeExpired,
        verificationCodeAttemptsExceeded,
        storageQuotaExceeded,
        storageAppMismatch,
        storageUploadForbidden,
        storageUploadNotPending,
        storageUploadExpired,
        storageObjectMissing,
        storageUploadVerificationFailed,
        invalidCallbackURL,
    };
    using ValidationErrors = std::map<std::string, std::vector<std::string>>;
    using Details = std::map<std::string, OvrinJSONValue>;

    static OvrinError rateLimited(std::optional<double> retryAfter);
    static OvrinError storageFileNotClean(std::optional<StorageScanStatus> scanStatus);
    static OvrinError validationFailed(ValidationErrors errors);
    static OvrinError server(std::string code, std::string message, std::optional<Details> details);
    static OvrinError invalidResponse(long statusCode);
    static OvrinError decodingFailed(std::string text);
    static OvrinError network(std::string text);
    static OvrinError authFlowFailed(std::optional<std::string> reason);
    static OvrinError notImplemented(std::string text);
    // The cases without facts.
    static OvrinError of(Case kind);

    // The case for a service error code, as the API client maps every failed answer.
    static OvrinError fromServer(const APIErrorBody& body, std::optional<double> retryAfter);

    Case kind() const { return kind_; }
    // May be absent for `rateLimited` too, when no delay was passed in.
    const std::optional<double>& retryAfter() const { return retryAfter_; }
    const std::optional<StorageScanStatus>& scanStatus() const { return scanStatus_; }
    const ValidationErrors& errors() const { return errors_; }
    // Filled for `server` only. An error recognised by its code is told apart by `kind()`, and its
    // code reads as empty.
    const std::string& code() const { return code_; }
    // The message of `server`, the text of `decodingFailed`, `network` and `notImplemented`.
    const std::string& message() const { return text_; }
    const std::optional<Details>& details() const { return details_; }
    long statusCode() const { return statusCode_; }
    const std::optional<std::string>& reason() const { return reason_; }

    // The user-facing text of the case.
    const std::string& errorDescription() const { return description_; }
    // The pointer refers to the stored description and is valid as long as this error lives
    // unchanged.
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const OvrinError& other) const;

private:
    // Leaves the description empty. It is private so that callers go through a factory, which ends
    // with `finish`.
    explicit OvrinError(Case kind) : kind_(kind) {}
    OvrinError& finish();

    Case kind_;
    std::optional<double> retryAfter_;
    std::optional<StorageScanStatus> scanStatus_;
    ValidationErrors errors_;
    std::string code_;
    std::string text_;
    std::optional<Details> details_;
    // Stays 0 outside `invalidResponse`, even for errors that came from an HTTP answer.
    long statusCode_ = 0;
    std::optional<std::string> reason_;
    // Stored rather than composed on demand, since `what()` must return a pointer that outlives
    // the call and may not throw.
    std::string description_;
};

} // namespace tarnwick::services
