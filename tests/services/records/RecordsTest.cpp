/*
 * Checks, with no network, that the service records decode from JSON and encode back to an exact
 * string, and that bad input is reported with an exact message. Success cases mostly go through
 * `roundTrip`, which decodes, encodes and decodes again; refusals go through `failure`, which
 * turns a decode error into text that can be compared. The tests share nothing but these helpers
 * and the sample file `kFile`, so they can run in any order. Because whole strings are compared, a
 * change to key order, key spelling, omitted fields or error wording shows up here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "services/records/RequestRecords.h"
#include "services/records/ResponseEnvelopes.h"

using namespace tarnwick::services;

namespace {

// Decodes `wire`, checks the encoding against `encoded` and that it decodes back equal (the
// same bytes again when `wire` holds fractions of seconds, which the encoder drops).
template<class T>
void roundTrip(std::string_view wire, std::string_view encoded, bool fractions = false)
{
    // The same assertion lines serve many record types, so the trace adds the type name to any
    // failure; without it the report would not say which instantiation failed.
    SCOPED_TRACE(typeNameOf<T>());
    auto decoded = decodeJSON<T>(wire);
    // An ASSERT in a helper returns from the helper only. The calling test goes on with its next
    // record unless it checks for the failure itself.
    ASSERT_TRUE(decoded) << decoded.error().text();
    std::string bytes = encodeJSON(*decoded);
    // Comparing text rather than parsed JSON also fixes the key order and shows which absent
    // fields are left out.
    EXPECT_EQ(bytes, encoded);
    auto again = decodeJSON<T>(bytes);
    ASSERT_TRUE(again) << again.error().text();
    // With fractions the two values differ: 12:30:00.250 is encoded as 12:30:00, so `again` is a
    // quarter of a second earlier than `decoded`. Their encodings still agree, so those are
    // compared instead.
    if (fractions)
        EXPECT_EQ(encodeJSON(*again), bytes);
    else
        EXPECT_TRUE(*again == *decoded);
}

// Returns the error text, or the word "decoded" when the input was accepted. An unexpected success
// therefore appears as an ordinary string mismatch instead of reading an error that does not
// exist.
template<class T>
std::string failure(std::string_view wire)
{
    auto decoded = decodeJSON<T>(wire);
    return decoded ? std::string("decoded") : decoded.error().text();
}

// Uses the longer keys `mime_type`, `size_bytes` and `checksum_sha256`, which the encoder writes
// back as `mime`, `size` and `checksum`, and a fractional timestamp. Tests that round-trip it must
// therefore pass `fractions` as true and expect different bytes from the ones they feed in.
const char* kFile = R"({"id":"f1","app":"pelloray","name":"a.txt","mime_type":"text/plain","size_bytes":12,)"
                    R"("checksum_sha256":"abc","scan_status":"clean","created_at":"2024-05-01T12:30:00.250Z"})";

} // namespace

TEST(Records, AccountRecordsRoundTrip)
{
    // Covers three tolerances at once: the camel-case key `emailVerifiedAt` is accepted, 14:30 at
    // offset +02:00 becomes 12:30 UTC, and the unknown key `x` is ignored and not written back.
    roundTrip<User>(R"({"id":"u1","email":"a@b.c","emailVerifiedAt":"2024-05-01T14:30:00+02:00","x":1})",
                    R"({"id":"u1","email":"a@b.c","email_verified_at":"2024-05-01T12:30:00Z"})");
    // A null optional is read as absent, so the encoder omits the key rather than writing null.
    roundTrip<User>(R"({"id":"u1","email":"a@b.c","name":null})", R"({"id":"u1","email":"a@b.c"})");
    // The nested records follow the same rule: `"limit":null` is the one field missing from the
    // expected text. The usage, 10737418240, is 10 times 2^30 and so does not fit in 32 bits.
    roundTrip<AccountProfile>(
        R"({"id":"u1","email":"a@b.c","current_team":{"id":7,"name":"T","slug":"t","is_personal":true},)"
        R"("services":{"storage":{"status":"active","plan":{"service":"storage","key":"pro","name":"Pro","price_cents":499,)"
        R"("currency":"EUR","billing_interval":"month","limits":{"max_file_size":10},"features":{"share_links":true}},)"
        R"("subscription":{"status":"active","trial_ends_at":"2024-06-01T00:00:00Z"},"usage":10737418240,"limit":null,)"
        R"("over_quota":false,"read_only":false,"payment_processing":false,"cancelling":false,)"
        R"("actions":{"upload":true,"download":true,"delete":false}}}})",
        R"({"id":"u1","email":"a@b.c","current_team":{"id":7,"name":"T","slug":"t","is_personal":true},)"
        R"("services":{"storage":{"status":"active","plan":{"service":"storage","key":"pro","name":"Pro","price_cents":499,)"
        R"("currency":"EUR","billing_interval":"month","limits":{"max_file_size":10},"features":{"share_links":true}},)"
        R"("subscription":{"status":"active","trial_ends_at":"2024-06-01T00:00:00Z"},"usage":10737418240,)"
        R"("over_quota":false,"read_only":false,"payment_processing":false,"cancelling":false,)"
        R"("actions":{"upload":true,"download":true,"delete":false}}}})");
    // An empty `services` object is kept as an empty object. It is not the same as a missing one,
    // which the account profile envelope further down round-trips without the key.
    roundTrip<AccountProfile>(R"({"id":"u1","email":"a@b.c","services":{}})",
                              R"({"id":"u1","email":"a@b.c","services":{}})");
    roundTrip<ScheduledExport>(R"({"id":"e","job_id":"j","status":"queued","requested_at":"2024-05-01T12:30:00Z"})",
                               R"({"id":"e","job_id":"j","status":"queued","requested_at":"2024-05-01T12:30:00Z"})");
    roundTrip<ScheduledDeletion>(R"({"id":"d","status":"scheduled","cancel_url":"https://x.test/c?t=1"})",
                                 R"({"id":"d","status":"scheduled","cancel_url":"https://x.test/c?t=1"})");
}

TEST(Records, SignInRecordsRoundTrip)
{
    // The timestamp sits inside the nested user and has a fraction, so this call needs the byte
    // comparison too.
    roundTrip<AuthSuccess>(
        R"({"user":{"id":"u","email":"e","email_verified_at":"2024-05-01T12:30:00.250Z"},"token":{"type":"bearer","plain_text_token":"t"}})",
        R"({"user":{"id":"u","email":"e","email_verified_at":"2024-05-01T12:30:00Z"},"token":{"type":"bearer","plain_text_token":"t"}})",
        true);
    roundTrip<RegistrationPending>(R"({"user_id":"u","requires_verification":true})",
                                   R"({"user_id":"u","requires_verification":true})");
    roundTrip<BrowserLoginStart>(R"({"login_url":"https://x.test/l","flow_id":"f","expires_at":"2024-05-01T12:30:00Z"})",
                                 R"({"login_url":"https://x.test/l","flow_id":"f","expires_at":"2024-05-01T12:30:00Z"})");
    roundTrip<DashboardLoginLink>(R"({"dashboard_url":"https://x.test/d","expires_at":"2024-05-01T12:30:00Z"})",
                                  R"({"dashboard_url":"https://x.test/d","expires_at":"2024-05-01T12:30:00Z"})");
    roundTrip<EmailCodeIssued>(R"({"requires_code":true})", R"({"requires_code":true})");
    // False is a value and is written out; only absent optionals are dropped.
    roundTrip<CodeRetry>(R"({"authenticated":false,"requires_code":false})",
                         R"({"authenticated":false,"requires_code":false})");
    // An empty transports list survives as `[]`, while the registered passkey in the envelope test
    // has no list and gets no key.
    roundTrip<Passkey>(R"({"id":"p","name":"Key","transports":[],"last_used_at":"2024-05-01T12:30:00Z"})",
                       R"({"id":"p","name":"Key","transports":[],"last_used_at":"2024-05-01T12:30:00Z"})");
    // The id may arrive as a JSON number but is held as a string, so 42 comes back as "42". The
    // second decode then reads the string form and must give an equal record.
    roundTrip<Device>(R"({"id":42,"current":true})", R"({"id":"42","current":true})");
    roundTrip<Device>(R"({"id":"d","device_name":"Mac","app_identifier":"other","abilities":["*"],"current":false})",
                      R"({"id":"d","device_name":"Mac","app_identifier":"other","abilities":["*"],"current":false})");
    // The root of the document is a bare JSON string here, with no object around it.
    EXPECT_EQ(decodeJSON<DashboardDestination>(R"("billing")").value(), DashboardDestination::billing);
}

TEST(Records, StorageRecordsRoundTrip)
{
    // The expected text shows the encoder's choice among the alternative keys, and the fraction of
    // the timestamp gone.
    roundTrip<StorageFile>(kFile, R"({"id":"f1","app":"pelloray","name":"a.txt","mime":"text/plain","size":12,)"
                                  R"("checksum":"abc","scan_status":"clean","created_at":"2024-05-01T12:30:00Z"})",
                           true);
    // Header names are data, not record keys, so `Content-Type` and `x-amz-meta` must come back
    // spelled exactly as they were sent, with no change of case style.
    roundTrip<UploadSlot>(
        R"({"upload_id":"u","presigned_put_url":"https://s3.test/b?X-Amz-Date=1","expires_at":"2024-05-01T12:30:00Z","headers":{"Content-Type":"text/plain","x-amz-meta":"1"}})",
        R"({"upload_id":"u","presigned_put_url":"https://s3.test/b?X-Amz-Date=1","expires_at":"2024-05-01T12:30:00Z","headers":{"Content-Type":"text/plain","x-amz-meta":"1"}})");
    roundTrip<DownloadURL>(R"({"download_url":"https://s3.test/f","expires_at":"2024-05-01T12:30:00Z"})",
                           R"({"download_url":"https://s3.test/f","expires_at":"2024-05-01T12:30:00Z"})");
    // Name and size are left out here, so this event needs neither; `created_at` is what the
    // change list test below shows to be required.
    roundTrip<FileCreatedChange>(R"({"type":"file.created","file_id":"f","app":"bexfen","created_at":"2024-05-01T12:30:00Z"})",
                                 R"({"type":"file.created","file_id":"f","app":"bexfen","created_at":"2024-05-01T12:30:00Z"})");
}

TEST(Records, EnvelopesChangesAndRequestsRoundTrip)
{
    // Where the input is already in the encoder's own form, one string serves as both input and
    // expectation. Such a string must keep the encoder's key order and hold no nulls or fractions.
    const char* profile = R"({"data":{"id":"u","email":"e"}})";
    roundTrip<AccountProfileEnvelope>(profile, profile);
    roundTrip<DataEnvelope<ScheduledExport>>(R"({"data":{"id":"x","job_id":"j","status":"s"}})",
                                             R"({"data":{"id":"x","job_id":"j","status":"s"}})");
    // The explicit `std::string` is needed because `kFile` is a pointer, and two character
    // pointers cannot be joined with `+`.
    roundTrip<DataEnvelope<StorageFile>>(std::string(R"({"data":)") + kFile + "}",
                                         R"({"data":{"id":"f1","app":"pelloray","name":"a.txt","mime":"text/plain","size":12,)"
                                         R"("checksum":"abc","scan_status":"clean","created_at":"2024-05-01T12:30:00Z"}})",
                                         true);
    const char* devices = R"({"devices":[{"id":"1","current":true},{"id":"2","name":"n","current":false}]})";
    roundTrip<DeviceListEnvelope>(devices, devices);
    const char* passkeys = R"({"passkeys":[{"id":"p","name":"n","transports":["usb"]}]})";
    roundTrip<PasskeyListEnvelope>(passkeys, passkeys);
    // Has `created_at` but no `transports`, the reverse of the passkey in the list above, so both
    // optional fields are seen present and absent.
    const char* registered = R"({"passkey":{"id":"p","name":"n","created_at":"2024-05-01T12:30:00Z"}})";
    roundTrip<PasskeyRegisteredEnvelope>(registered, registered);
    const char* page = R"({"data":[],"meta":{"next_cursor":"n","prev_cursor":"p"}})";
    roundTrip<StorageFileCollectionEnvelope>(page, page);
    const char* deleted = R"({"type":"file.deleted","file_id":"f","app":"pelloray","deleted_at":"2024-05-01T12:30:00Z"})";
    roundTrip<FileDeletedChange>(deleted, deleted);
    const char* scanned = R"({"type":"file.scan.completed","file_id":"f","app":"pelloray","status":"infected","scanned_at":"2024-05-01T12:30:00Z"})";
    roundTrip<FileScanCompletedChange>(scanned, scanned);
    // The trailing underscore is there because `register` is a reserved word in C++.
    const char* register_ = R"({"email":"e","password":"p","cf_turnstile_response":"c","device_fingerprint":"f","app_identifier":"bexfen","abilities":["*"]})";
    roundTrip<RegisterRequest>(register_, register_);
    const char* verify = R"({"email":"e","code":"1","app_identifier":"pelloray"})";
    roundTrip<VerifyEmailRequest>(verify, verify);
    // Confirming an e-mail address and signing in with a code use the same body, so one string
    // checks both types.
    roundTrip<LoginCodeRequest>(verify, verify);
    const char* exchange = R"({"code":"c","flow_id":"f","device_name":"Mac","app_identifier":"pelloray"})";
    roundTrip<BrowserLoginExchangeRequest>(exchange, exchange);
    const char* email = R"({"email":"e"})";
    roundTrip<ResendVerificationRequest>(email, email);
    roundTrip<PasskeyLoginOptionsRequest>(email, email);
    const char* dashboard = R"({"destination":"packages"})";
    roundTrip<DashboardLoginLinkRequest>(dashboard, dashboard);
}

TEST(Records, StorageFileAlternativesAndMetadata)
{
    // Leaves out the type and size keys so that each case can supply its own spelling of them.
    // `extra` is pasted in before the closing brace and must start with a comma unless it is
    // empty.
    auto file = [](std::string extra) {
        return R"({"id":"f","app":"bexfen","name":"n","checksum":"c","scan_status":"pending")" + extra + "}";
    };
    // With both keys present and usable, `mime` wins over `mime_type`.
    auto both = decodeJSON<StorageFile>(file(R"(,"mime":"a/b","mime_type":"c/d","size":1)")).value();
    EXPECT_EQ(both.mime, "a/b");
    // A `mime` of the wrong type does not fail the record as long as the alternative key holds a
    // string: 5 is passed over and "c/d" is used.
    auto fallback = decodeJSON<StorageFile>(file(R"(,"mime":5,"mime_type":"c/d","size":1)")).value();
    EXPECT_EQ(fallback.mime, "c/d");

    using Meta = std::map<std::string, OvrinJSONValue>;
    // An empty array counts as an empty map, the same as `{}`, whereas null and a missing key both
    // give no map at all. A non-empty array is refused, as the failure table in the next test
    // shows.
    const std::pair<const char*, std::optional<Meta>> metadata[] = {
        {R"(,"metadata":{"k":1})", Meta{{"k", OvrinJSONValue::number(1)}}},
        {R"(,"metadata":{})", Meta{}},
        {R"(,"metadata":[])", Meta{}},
        {R"(,"metadata":null)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [extra, expected] : metadata) {
        auto f = decodeJSON<StorageFile>(file(R"(,"mime":"a","size":1)" + std::string(extra)));
        ASSERT_TRUE(f) << extra;
        EXPECT_EQ(f->metadata, expected) << extra;
    }
    // Equality must tell an empty map from no map, or a caller comparing records would miss that
    // change.
    auto withEmpty = decodeJSON<StorageFile>(file(R"(,"mime":"a","size":1,"metadata":{})")).value();
    auto without = decodeJSON<StorageFile>(file(R"(,"mime":"a","size":1)")).value();
    EXPECT_FALSE(withEmpty == without);
}

TEST(Records, StorageFileFailures)
{
    // Unlike the helper in the test above, this one also leaves out the checksum, so that its
    // absence can be tested.
    auto file = [](std::string fields) { return R"({"id":"f","app":"bexfen","name":"n","scan_status":"clean")" + fields + "}"; };
    // Pairs an input with its full error text. Paths use the camel-case field name even when the
    // input has snake case, so `created_at` is reported as `createdAt`, and a problem with the
    // object itself is reported at `<root>`. Where a field has alternative keys, the message lists
    // the ones tried. The "Bexfen" row also lacks size and checksum, yet fails at `app`, which
    // shows that `app` is decoded before them and that matching is case-sensitive.
    const std::pair<std::string, std::string> table[] = {
        {file(R"(,"mime":"a","checksum":"c")"), "Missing key 'size' at <root>: No value found for any of: size, sizeBytes."},
        {file(R"(,"mime":"a","size":"12","checksum":"c")"),
         "Type mismatch for Int64 at size: Expected to decode Int64 but found a string instead."},
        {file(R"(,"mime":"a","size":null,"checksum":"c")"),
         "Missing value for Int64 at size: Expected Int64 value but found null instead."},
        {file(R"(,"mime":"a","size":1)"), "Missing key 'checksum' at <root>: No value found for any of: checksum, checksumSha256."},
        {file(R"(,"mime":"a","size":1,"checksum":"c","metadata":"x")"),
         "Type mismatch for Dictionary<String, OvrinJSONValue> at metadata: Expected metadata to be an object, null, or an empty array."},
        {file(R"(,"mime":"a","size":1,"checksum":"c","metadata":[1])"),
         "Type mismatch for Dictionary<String, OvrinJSONValue> at metadata: Expected metadata to be an object, null, or an empty array."},
        {file(R"(,"mime":"a","size":1,"checksum":"c","metadata":true)"),
         "Type mismatch for Dictionary<String, OvrinJSONValue> at metadata: Expected metadata to be an object, null, or an empty array."},
        {R"({"id":"f","app":"Bexfen","name":"n"})",
         "Corrupt data at app: Cannot initialize AppIdentifier from invalid String value Bexfen"},
        {file(R"(,"mime":"a","size":1,"checksum":"c","created_at":"2024-05-01")"),
         "Corrupt data at createdAt: Invalid ISO-8601 date: 2024-05-01"},
    };
    for (const auto& [wire, text] : table)
        EXPECT_EQ(failure<StorageFile>(wire), text) << wire;
    // Written out in full because the helper already contains a valid `scan_status`, and a second
    // one would make a duplicate key.
    EXPECT_EQ(failure<StorageFile>(R"({"id":"f","app":"bexfen","name":"n","mime":"a","size":1,"checksum":"c","scan_status":"quarantined"})"),
              "Corrupt data at scanStatus: Cannot initialize StorageScanStatus from invalid String value quarantined");
}

TEST(Records, AccountAndSignInFailures)
{
    // The rows decode different types, so `failure` runs while the table is being built and the
    // loop below only compares two strings. Paths join keys and zero-based array positions with
    // dots: `devices.1.id` is the second device. For a device id that is neither a string nor a
    // whole number the message speaks of Int64, so 4.5, true and null are each reported against
    // the integer form rather than the string form.
    const std::pair<std::string, std::string> table[] = {
        {failure<AccountTeam>(R"({"id":"7","name":"T","slug":"t","is_personal":true})"),
         "Type mismatch for Int at id: Expected to decode Int but found a string instead."},
        {failure<AccountServiceState>(R"({"status":"a","usage":1,"over_quota":false,"read_only":false,"payment_processing":false,"cancelling":null,"actions":{"upload":true,"download":true,"delete":true}})"),
         "Missing value for Bool at cancelling: Expected Bool value but found null instead."},
        {failure<AccountProfile>(R"({"id":"u","email":"e","services":{"storage":{"status":"a","usage":1,"over_quota":false,"read_only":false,"payment_processing":false,"cancelling":false}}})"),
         "Missing key 'actions' at services.storage: No value associated with key \"actions\"."},
        {failure<AuthSuccess>(R"({"user":{"id":"u","email":"e"},"token":{"type":"bearer"}})"),
         "Missing key 'plainTextToken' at token: No value associated with key \"plainTextToken\"."},
        {failure<BrowserLoginStart>(R"({"login_url":"not a url","flow_id":"f","expires_at":"2024-05-01T12:30:00Z"})"),
         "Corrupt data at loginUrl: Invalid URL string."},
        {failure<Passkey>(R"({"id":5,"name":"k"})"), "Type mismatch for String at id: Expected to decode String but found a number instead."},
        {failure<Device>(R"({"id":4.5,"current":true})"), "Corrupt data at id: Parsed JSON number <4.5> does not fit in Int64."},
        {failure<Device>(R"({"id":true,"current":true})"), "Type mismatch for Int64 at id: Expected to decode Int64 but found a bool instead."},
        {failure<Device>(R"({"current":true})"), "Missing key 'id' at <root>: No value associated with key \"id\"."},
        {failure<Device>(R"({"id":"d"})"), "Missing key 'current' at <root>: No value associated with key \"current\"."},
        {failure<DeviceListEnvelope>(R"({"devices":[{"id":"a","current":true},{"id":null,"current":false}]})"),
         "Missing value for Int64 at devices.1.id: Expected Int64 value but found null instead."},
        {failure<DashboardDestination>(R"("Billing")"),
         "Corrupt data at <root>: Cannot initialize DashboardDestination from invalid String value Billing"},
    };
    for (const auto& [actual, expected] : table)
        EXPECT_EQ(actual, expected);
    // Negative whole numbers are accepted as ids and keep their sign in the string, in contrast to
    // 4.5 in the table.
    EXPECT_EQ(decodeJSON<Device>(R"({"id":-7,"current":true})").value().id, "-7");
}

TEST(Records, RequestRecordsEncode)
{
    // Only the app identifier is set. The device fields share one struct but are written flat into
    // the request, and the three empty ones leave no key behind.
    DeviceFields device{std::nullopt, std::nullopt, AppIdentifier::pelloray, std::nullopt};
    // The mode is encoded as `email_code`, not as the enumerator is spelled, and the empty
    // password leaves no key.
    EXPECT_EQ(encodeJSON(LoginRequest{"a@b.c", LoginRequest::Mode::emailCode, std::nullopt, device}),
              R"({"email":"a@b.c","mode":"email_code","app_identifier":"pelloray"})");
    // The abilities here are an empty list rather than no list, so the encoder must write `[]`.
    DeviceFields full{"Mac", "ff", AppIdentifier::bexfen, std::vector<std::string>{}};
    // The callback uses an app's own URL scheme, so the record must accept more than web addresses
    // and keep the query unchanged.
    EXPECT_EQ(encodeJSON(BrowserLoginStartRequest{std::nullopt, *Url::parse("myapp://callback?x=1"), full}),
              R"({"callback_url":"myapp://callback?x=1","device_name":"Mac","device_fingerprint":"ff","app_identifier":"bexfen","abilities":[]})");
    // A request with nothing set must still encode as an empty object, not as null or an empty
    // body.
    EXPECT_EQ(encodeJSON(DashboardLoginLinkRequest{}), "{}");
    EXPECT_EQ(encodeJSON(PasskeyRegistrationOptionsRequest{}), "{}");
    // The size is 2^32, one more than an unsigned 32-bit integer can hold, so any narrowing on the
    // way would change the number.
    EXPECT_EQ(encodeJSON(CreateUploadRequest{AppIdentifier::bexfen, "n", 4294967296, "a/b", "c", std::nullopt}),
              R"({"app":"bexfen","name":"n","size":4294967296,"mime":"a/b","checksum":"c"})");
    // No type is passed in, yet "public-key" appears in the output: the constructor fills it in.
    // The nested response is encoded as an object of its own, while the app identifier stays at
    // the top level.
    PasskeyLoginVerifyRequest login("cred", std::nullopt, {"auth", "client", "sig"}, AppIdentifier::pelloray);
    EXPECT_EQ(encodeJSON(login),
              R"({"credential_id":"cred","type":"public-key","response":{"authenticator_data":"auth","client_data_json":"client","signature":"sig"},"app_identifier":"pelloray"})");
    // Both empty arguments vanish from the output, and the type is again supplied by the
    // constructor.
    PasskeyRegistrationVerifyRequest reg(std::nullopt, "id", "raw", std::nullopt, {"client", "att", std::vector<std::string>{"usb", "nfc"}});
    EXPECT_EQ(encodeJSON(reg),
              R"({"id":"id","raw_id":"raw","type":"public-key","response":{"client_data_json":"client","attestation_object":"att","transports":["usb","nfc"]}})");
    // Same content with the transports in the other order; equality treats the list as ordered, so
    // the two requests differ.
    PasskeyRegistrationVerifyRequest swapped(std::nullopt, "id", "raw", std::nullopt, {"client", "att", std::vector<std::string>{"nfc", "usb"}});
    EXPECT_FALSE(reg == swapped);
    // A decoded type other than public-key is kept.
    auto decoded = decodeJSON<PasskeyLoginVerifyRequest>(
        R"({"credential_id":"c","type":"other","response":{"authenticator_data":"a","clientDataJSON":"d","signature":"s"},"app_identifier":"bexfen"})");
    // The input also spells one key `clientDataJSON`, where the encoder writes `client_data_json`,
    // so success here shows that this spelling is accepted as well.
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->type, "other");
    // The message gives the bare name `Mode`, although the enum is nested in the request type.
    EXPECT_EQ(failure<LoginRequest>(R"({"email":"e","mode":"magic","app_identifier":"bexfen"})"),
              "Corrupt data at mode: Cannot initialize Mode from invalid String value magic");
}

TEST(Records, EnvelopesAndChanges)
{
    // An empty `meta` is valid for a page of files and means there is neither a next nor a
    // previous page cursor.
    auto page = decodeJSON<StorageFileCollectionEnvelope>(std::string(R"({"data":[)") + kFile + R"(],"meta":{}})");
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_FALSE(page->meta.nextCursor || page->meta.prevCursor);
    // The `meta` object itself is required, even though everything inside it may be absent.
    EXPECT_EQ(failure<StorageFileCollectionEnvelope>(R"({"data":[]})"), "Missing key 'meta' at <root>: No value associated with key \"meta\".");
    EXPECT_EQ(failure<StorageFileCollectionEnvelope>(R"({"data":{},"meta":{}})"),
              "Type mismatch for Array<Any> at data: Expected to decode Array<Any> but found a dictionary instead.");
    // The first file lacks a size. One bad element fails the whole page, and the path `data.0`
    // tells which one.
    EXPECT_EQ(failure<StorageFileCollectionEnvelope>(R"({"data":[{"id":"f","app":"pelloray","name":"n","mime":"a","checksum":"c","scan_status":"clean"}],"meta":{}})"),
              "Missing key 'size' at data.0: No value found for any of: size, sizeBytes.");
    // A null `meta` and a missing one are reported differently: a missing value here, a missing
    // key above.
    EXPECT_EQ(failure<StorageChangesEnvelope>(R"({"data":[],"meta":null})"),
              "Missing value for Meta at meta: Expected Meta value but found null instead.");
    // In a change list the cursor is required, unlike the cursors of a file page.
    EXPECT_EQ(failure<StorageChangesEnvelope>(R"({"data":[],"meta":{}})"),
              "Missing key 'cursor' at meta: No value associated with key \"cursor\".");
    // An unknown status fails the entire list, even on a deletion. An unknown `type`, by contrast,
    // decodes and is sorted out later by `toEvent`, as the next list shows.
    EXPECT_EQ(failure<StorageChangesEnvelope>(
                  R"({"data":[{"type":"file.deleted","file_id":"f","app":"pelloray","status":"quarantined"}],"meta":{"cursor":"2024-05-01T12:30:00Z"}})"),
              "Corrupt data at data.0.status: Cannot initialize StorageScanStatus from invalid String value quarantined");

    // Decoding is lenient here: the seven entries load although some lack fields that their event
    // needs. `toEvent` then decides for each one whether it makes a usable event. The first entry
    // also uses `fileId` in camel case.
    auto changes = decodeJSON<StorageChangesEnvelope>(R"({"data":[
        {"type":"file.created","fileId":"a","app":"pelloray","name":"n","size":3,"created_at":"2024-05-01T12:30:00Z"},
        {"type":"file.created","file_id":"b","app":"pelloray"},
        {"type":"file.scan.completed","file_id":"c","app":"bexfen","scanned_at":"2024-05-01T12:30:00Z"},
        {"type":"file.scan.completed","file_id":"d","app":"bexfen","status":"clean","scanned_at":"2024-05-01T12:30:00Z"},
        {"type":"file.updated","file_id":"e","app":"bexfen"},
        {"type":"File.created","file_id":"f","app":"bexfen","created_at":"2024-05-01T12:30:00Z"},
        {"type":"file.deleted","file_id":"g","app":"bexfen","name":"dropped","deleted_at":"2024-05-01T12:30:00Z"}
        ],"meta":{"cursor":"2024-05-01T12:30:00Z"}})");
    ASSERT_TRUE(changes) << changes.error().text();
    // Entries without an event are kept as empty optionals, so an index here matches the same
    // index in `changes->data`.
    std::vector<std::optional<StorageEvent>> events;
    for (const auto& c : changes->data)
        events.push_back(c.toEvent());
    ASSERT_EQ(events.size(), 7u);
    ASSERT_TRUE(events[0]);
    const auto& created = std::get<FileCreatedChange>(*events[0]);
    EXPECT_EQ(created.name, "n");
    EXPECT_EQ(created.size, 3);
    // Entry b has no `created_at` and entry c has no `status`, so neither can become its event;
    // entry d is c with the status added and does.
    EXPECT_FALSE(events[1]);
    EXPECT_FALSE(events[2]);
    ASSERT_TRUE(events[3]);
    EXPECT_EQ(std::get<FileScanCompletedChange>(*events[3]).status, StorageScanStatus::clean);
    // "file.updated" is not a known type, and "File.created" fails only through its capital
    // letter. Both give no event rather than an error, so one such entry does not block the rest.
    EXPECT_FALSE(events[4]);
    EXPECT_FALSE(events[5]);
    ASSERT_TRUE(events[6]);
    // Encoding the transfer record itself, not the event made from it, keeps the name that came
    // with the deletion.
    EXPECT_EQ(encodeJSON(changes->data[6]),
              R"({"type":"file.deleted","file_id":"g","app":"bexfen","name":"dropped","deleted_at":"2024-05-01T12:30:00Z"})");
    // The fields are set by position, so the order must follow the struct. The decoded cursor is a
    // point in time and doubles as the deletion time here; the empty braces leave their keys out.
    StorageChangeDTO deleted{"file.deleted", "g", AppIdentifier::bexfen, {}, {}, {}, {}, changes->meta.cursor, {}};
    EXPECT_EQ(encodeJSON(deleted), R"({"type":"file.deleted","file_id":"g","app":"bexfen","deleted_at":"2024-05-01T12:30:00Z"})");
}

TEST(Records, LoginCodeResultTriesSuccessFirst)
{
    auto retry = decodeJSON<LoginCodeResult>(R"({"authenticated":false,"requires_code":true})");
    // The result holds one of two shapes, and the accessor for the shape it does not hold tests as
    // false, so this line checks both the decoding and the choice.
    ASSERT_TRUE(retry && retry->retry());
    EXPECT_TRUE(retry->retry()->requiresCode);
    auto success = decodeJSON<LoginCodeResult>(R"({"user":{"id":"u","email":"e"},"token":{"type":"b","plain_text_token":"t"}})");
    ASSERT_TRUE(success && success->success());
    // When neither shape fits, the error reported is that of the second attempt: it names
    // `authenticated`, a key of the retry answer, and not the missing user or token.
    EXPECT_EQ(failure<LoginCodeResult>(R"({"message":"x"})"),
              "Missing key 'authenticated' at <root>: No value associated with key \"authenticated\".");
}
