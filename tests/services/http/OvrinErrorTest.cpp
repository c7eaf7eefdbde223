/*
 * Checks how an error body from the server becomes a typed error, and how that error is worded and
 * compared. A body's code selects the error case, with the retry delay and the details filling in
 * what some cases carry; a code that is not recognised keeps the server's own code and message.
 * Equality looks at the case and its payload, not at the wording. The last test covers the JSON
 * envelopes in which such bodies arrive.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "services/http/OvrinError.h"

using namespace tarnwick::services;
using C = OvrinError::Case;

namespace {
// The default message doubles as a marker: where it shows up in a description, the code was not
// recognised and the server's wording was used.
APIErrorBody body(std::string code, std::string message = "Service says no",
                  std::optional<std::map<std::string, OvrinJSONValue>> details = std::nullopt)
{
    return {std::move(code), std::move(message), std::move(details)};
}
} // namespace

TEST(OvrinError, ServerCodeTable)
{
    // Recognised codes use fixed wording and ignore the message sent. The last two rows differ
    // from real codes only in case or a leading space and fall through to the server's message, so
    // codes are compared exactly. The not-clean row has no details, hence "unknown".
    const std::pair<const char*, const char*> table[] = {
        {"missing_app_key", "Missing Ovrin application key."},
        {"invalid_app_key", "The Ovrin application key is invalid."},
        {"unauthenticated", "The session is unauthenticated."},
        {"auth_exchange_invalid", "The browser login exchange code is invalid or expired."},
        {"email_unverified", "Email verification is required."},
        {"invalid_credentials", "The supplied credentials are invalid."},
        {"invalid_passkey", "The passkey could not be verified."},
        {"verification_code_invalid", "The verification code is invalid."},
        {"verification_code_expired", "The verification code has expired."},
        {"verification_code_attempts_exceeded", "The verification code has too many failed attempts."},
        {"rate_limited", "Too many requests. Retry after 30 seconds."},
        {"storage_quota_exceeded", "Storage quota exceeded."},
        {"storage_app_mismatch", "The storage object belongs to another app."},
        {"storage_upload_forbidden", "The upload is not available to this user."},
        {"storage_upload_not_pending", "The upload is no longer pending."},
        {"storage_upload_expired", "The upload URL expired."},
        {"storage_object_missing", "The uploaded object could not be found."},
        {"storage_upload_verification_failed", "The uploaded object failed verification."},
        {"storage_file_not_clean", "The file is not clean yet. Current scan status: unknown."},
        {"RATE_LIMITED", "Service says no"},
        {" invalid_app_key", "Service says no"},
    };
    // The same delay of 30 goes in with each code, but only the rate limit text mentions it.
    for (auto [code, text] : table)
        EXPECT_EQ(OvrinError::fromServer(body(code), 30.0).errorDescription(), text) << code;
    EXPECT_EQ(OvrinError::fromServer(body("rate_limited"), 30.0), OvrinError::rateLimited(30.0));
    EXPECT_EQ(OvrinError::fromServer(body("rate_limited"), std::nullopt).errorDescription(), "Too many requests.");
    // An unrecognised code is kept with its message as sent, and no replacement text is made up.
    EXPECT_EQ(OvrinError::fromServer(body("teapot", ""), std::nullopt), OvrinError::server("teapot", "", std::nullopt));
    EXPECT_EQ(OvrinError::fromServer(body("teapot", ""), std::nullopt).errorDescription(), "");
    EXPECT_EQ(OvrinError::fromServer(body("invalid_app_key"), std::nullopt).kind(), C::invalidAppKey);
}

TEST(OvrinError, ScanStatusOfNotClean)
{
    using D = std::map<std::string, OvrinJSONValue>;
    // The status counts only when details hold the key scan_status with a string spelled exactly
    // like a known status. Missing details, a number, a capital letter or the camelCase key all
    // end in "unknown" rather than an error.
    const std::pair<std::optional<D>, const char*> table[] = {
        {D{{"scan_status", OvrinJSONValue::string("infected")}}, "infected"},
        {D{{"scan_status", OvrinJSONValue::string("scanning")}}, "scanning"},
        {std::nullopt, "unknown"},
        {D{}, "unknown"},
        {D{{"scan_status", OvrinJSONValue::number(2)}}, "unknown"},
        {D{{"scan_status", OvrinJSONValue::string("Infected")}}, "unknown"},
        {D{{"scanStatus", OvrinJSONValue::string("clean")}}, "unknown"},
    };
    for (const auto& [details, word] : table)
        EXPECT_EQ(OvrinError::fromServer(body("storage_file_not_clean", "m", details), std::nullopt).errorDescription(),
                  std::string("The file is not clean yet. Current scan status: ") + word + ".");
}

TEST(OvrinError, Texts)
{
    // Delays are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Infinity, NaN and 1e19 do not
    // fit a 64-bit integer, so the delay is left out instead of being converted, which would be
    // undefined behaviour. The lowest 64-bit value, -2^63, is exact as a double and still printed.
    // For a failed login, a reason that is present but empty keeps the colon, while no reason ends
    // the sentence.
    const std::pair<OvrinError, const char*> table[] = {
        {OvrinError::rateLimited(2.9), "Too many requests. Retry after 2 seconds."},
        {OvrinError::rateLimited(-2.9), "Too many requests. Retry after -2 seconds."},
        {OvrinError::rateLimited(INFINITY), "Too many requests."},
        {OvrinError::rateLimited(NAN), "Too many requests."},
        {OvrinError::rateLimited(1e19), "Too many requests."},
        {OvrinError::rateLimited(-9223372036854775808.0), "Too many requests. Retry after -9223372036854775808 seconds."},
        {OvrinError::invalidResponse(-1), "The server returned an unexpected HTTP -1 response."},
        {OvrinError::invalidResponse(500), "The server returned an unexpected HTTP 500 response."},
        {OvrinError::decodingFailed("Corrupt data at <root>: x"), "The server response could not be decoded: Corrupt data at <root>: x"},
        {OvrinError::network("Keychain read failed with status -25291."), "Keychain read failed with status -25291."},
        {OvrinError::authFlowFailed(std::string()), "The browser login failed: "},
        {OvrinError::authFlowFailed("denied"), "The browser login failed: denied"},
        {OvrinError::authFlowFailed(std::nullopt), "The browser login failed."},
        {OvrinError::notImplemented("Later"), "Later"},
        {OvrinError::validationFailed({}), "The request failed validation."},
        {OvrinError::of(C::invalidCallbackURL), "The login callback URL is invalid."},
    };
    for (const auto& [error, text] : table) {
        EXPECT_EQ(error.errorDescription(), text);
        // Code that knows only what() must see the same wording.
        EXPECT_STREQ(error.what(), text);
    }
}

TEST(OvrinError, Equality)
{
    EXPECT_EQ(OvrinError::rateLimited(std::nullopt), OvrinError::rateLimited(std::nullopt));
    // The delay is compared as a double, so an error holding NaN is not equal to another built the
    // same way. Do not rely on equality to find such an error again.
    EXPECT_NE(OvrinError::rateLimited(NAN), OvrinError::rateLimited(NAN));
    EXPECT_NE(OvrinError::rateLimited(1.0), OvrinError::rateLimited(std::nullopt));
    EXPECT_EQ(OvrinError::rateLimited(0.0), OvrinError::rateLimited(-0.0));
    using D = std::map<std::string, OvrinJSONValue>;
    EXPECT_NE(OvrinError::server("c", "m", D{{"a", OvrinJSONValue::number(1)}}),
              OvrinError::server("c", "m", D{{"a", OvrinJSONValue::number(2)}}));
    // Empty details and no details are different values, and the same holds for the login reason
    // further down.
    EXPECT_NE(OvrinError::server("c", "m", D{}), OvrinError::server("c", "m", std::nullopt));
    // Fields may be given in either order because the map sorts them, but the messages of one
    // field form a list, where order counts.
    EXPECT_EQ(OvrinError::validationFailed({{"a", {"x", "y"}}, {"b", {}}}),
              OvrinError::validationFailed({{"b", {}}, {"a", {"x", "y"}}}));
    EXPECT_NE(OvrinError::validationFailed({{"a", {"x", "y"}}}), OvrinError::validationFailed({{"a", {"y", "x"}}}));
    // Both would be described as "x", yet the cases differ, so equal wording does not make equal
    // errors.
    EXPECT_NE(OvrinError::network("x"), OvrinError::notImplemented("x"));
    EXPECT_EQ(OvrinError::storageFileNotClean(std::nullopt), OvrinError::storageFileNotClean(std::nullopt));
    EXPECT_NE(OvrinError::storageFileNotClean(StorageScanStatus::clean), OvrinError::storageFileNotClean(std::nullopt));
    EXPECT_NE(OvrinError::authFlowFailed(std::string()), OvrinError::authFlowFailed(std::nullopt));
    EXPECT_EQ(OvrinError::of(C::emailUnverified), OvrinError::of(C::emailUnverified));
}

TEST(ErrorBodies, Decode)
{
    // Keys inside details stay as sent. Looking up scan_status depends on that, and Key_X shows
    // that capitals survive too.
    auto envelope = decodeJSON<ErrorEnvelope>(R"({"error":{"code":"c","message":"m","details":{"scan_status":"clean","Key_X":[1]}}})");
    ASSERT_TRUE(envelope) << envelope.error().text();
    EXPECT_EQ(envelope->error.details->count("scan_status"), 1u);
    EXPECT_EQ(envelope->error.details->count("Key_X"), 1u);
    // A null for details reads as absent, so encoding the result leaves the key out instead of
    // writing null back.
    auto bare = decodeJSON<ErrorEnvelope>(R"({"error":{"code":"c","message":"m","details":null}})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->error.details);
    EXPECT_EQ(encodeJSON(*bare), R"({"error":{"code":"c","message":"m"}})");
    // Both code and message are required, and a number is not converted to a string.
    EXPECT_FALSE(decodeJSON<ErrorEnvelope>(R"({"error":{"code":"c"}})"));
    EXPECT_FALSE(decodeJSON<ErrorEnvelope>(R"({"error":{"code":1,"message":"m"}})"));

    // Here only the message is required. The errors map may be missing, and its keys, which name
    // form fields, are not converted: email_address is found under that spelling.
    auto validation = decodeJSON<ValidationErrorEnvelope>(R"({"message":"bad"})");
    ASSERT_TRUE(validation);
    EXPECT_FALSE(validation->errors);
    auto withErrors = decodeJSON<ValidationErrorEnvelope>(R"({"message":"bad","errors":{"email_address":["taken"]}})");
    ASSERT_TRUE(withErrors);
    EXPECT_EQ(withErrors->errors->at("email_address"), std::vector<std::string>{"taken"});
    EXPECT_FALSE(decodeJSON<ValidationErrorEnvelope>(R"({"errors":{"a":["b"]}})"));
}
