/*
 * Describes the outer JSON object of each answer and the key its payload sits under: data,
 * devices, passkeys or passkey. The envelopes are aggregates that decode fills by position, so
 * adding a constructor or reordering fields affects those braces. The two storage lists carry a
 * required meta object with cursors beside their data, and the change list holds wire entries that
 * toEvent turns into typed events one at a time. LoginCodeResult has no key of its own; it chooses
 * between two whole bodies.
 */
#pragma once
// The small wrappers around the services API's answers, the two-shaped login-code answer and
// the wire form of one storage change.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "services/records/AccountRecords.h"
#include "services/records/SignInRecords.h"
#include "services/records/StorageRecords.h"

namespace tarnwick::services {

// Fits answers whose needed content is a single value under data. AccountManager reads
// ScheduledExport and ScheduledDeletion through it and hands on only the inner value.
template<class Payload>
struct DataEnvelope {
    static constexpr std::string_view kTypeName = "DataEnvelope";
    Payload data;

    static DataEnvelope decode(const KeyedDecoder& k) { return {k.decode<Payload>("data")}; }
    void encode(KeyedEncoder& e) const { e.encode("data", data); }
    bool operator==(const DataEnvelope&) const = default;
};

// Has the same wire shape as DataEnvelope<AccountProfile> but is a distinct type with its own
// kTypeName, so the two do not convert into each other.
struct AccountProfileEnvelope {
    static constexpr std::string_view kTypeName = "AccountProfileEnvelope";
    AccountProfile data;

    static AccountProfileEnvelope decode(const KeyedDecoder& k) { return {k.decode<AccountProfile>("data")}; }
    void encode(KeyedEncoder& e) const { e.encode("data", data); }
    bool operator==(const AccountProfileEnvelope&) const = default;
};

// The list sits under devices, not data, so DataEnvelope cannot stand in for it.
struct DeviceListEnvelope {
    static constexpr std::string_view kTypeName = "DeviceListEnvelope";
    std::vector<Device> devices;

    static DeviceListEnvelope decode(const KeyedDecoder& k) { return {k.decode<std::vector<Device>>("devices")}; }
    void encode(KeyedEncoder& e) const { e.encode("devices", devices); }
    bool operator==(const DeviceListEnvelope&) const = default;
};

struct PasskeyListEnvelope {
    static constexpr std::string_view kTypeName = "PasskeyListEnvelope";
    std::vector<Passkey> passkeys;

    static PasskeyListEnvelope decode(const KeyedDecoder& k) { return {k.decode<std::vector<Passkey>>("passkeys")}; }
    void encode(KeyedEncoder& e) const { e.encode("passkeys", passkeys); }
    bool operator==(const PasskeyListEnvelope&) const = default;
};

// Uses the singular key passkey where the list above uses the plural, so the two bodies are not
// interchangeable.
struct PasskeyRegisteredEnvelope {
    static constexpr std::string_view kTypeName = "PasskeyRegisteredEnvelope";
    Passkey passkey;

    static PasskeyRegisteredEnvelope decode(const KeyedDecoder& k) { return {k.decode<Passkey>("passkey")}; }
    void encode(KeyedEncoder& e) const { e.encode("passkey", passkey); }
    bool operator==(const PasskeyRegisteredEnvelope&) const = default;
};

struct StorageFileCollectionEnvelope {
    static constexpr std::string_view kTypeName = "StorageFileCollectionEnvelope";
    // Either cursor may be absent, but the envelope's decode still requires the meta object around
    // them.
    struct Meta {
        static constexpr std::string_view kTypeName = "Meta";
        std::optional<std::string> nextCursor;
        std::optional<std::string> prevCursor;

        static Meta decode(const KeyedDecoder& k);
        void encode(KeyedEncoder& e) const;
        bool operator==(const Meta&) const = default;
    };
    std::vector<StorageFile> data;
    Meta meta;

    static StorageFileCollectionEnvelope decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const StorageFileCollectionEnvelope&) const = default;
};

// Holds the fields of all three change kinds side by side: createdAt is needed by file.created,
// deletedAt by file.deleted, status and scannedAt by file.scan.completed. They are optional
// because the type decides which must be there, and toEvent checks that, not decode.
struct StorageChangeDTO {
    static constexpr std::string_view kTypeName = "StorageChangeDTO";
    std::string type;
    std::string fileId;
    // The initialiser only gives a default-built record a defined value; decode overwrites it from
    // the required app key.
    AppIdentifier app = AppIdentifier::pelloray;
    std::optional<std::string> name;
    std::optional<std::int64_t> size;
    std::optional<StorageScanStatus> status;
    std::optional<Date> createdAt;
    std::optional<Date> deletedAt;
    std::optional<Date> scannedAt;

    // The event this change stands for; none for an unknown type or one that lacks what its
    // type needs.
    std::optional<StorageEvent> toEvent() const;

    static StorageChangeDTO decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const StorageChangeDTO&) const = default;
};

struct StorageChangesEnvelope {
    static constexpr std::string_view kTypeName = "StorageChangesEnvelope";
    struct Meta {
        static constexpr std::string_view kTypeName = "Meta";
        // A required date, unlike the optional text cursors of the file list; the two kinds of
        // cursor cannot be exchanged.
        Date cursor;

        static Meta decode(const KeyedDecoder& k) { return {k.decode<Date>("cursor")}; }
        void encode(KeyedEncoder& e) const { e.encode("cursor", cursor); }
        bool operator==(const Meta&) const = default;
    };
    std::vector<StorageChangeDTO> data;
    Meta meta;

    static StorageChangesEnvelope decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const StorageChangesEnvelope&) const = default;
};

// The login-code answer: a completed sign-in, or a request to go on. Read as AuthSuccess
// first; only when that fails as CodeRetry, whose error is the one reported.
struct LoginCodeResult {
    std::variant<AuthSuccess, CodeRetry> value;

    // At most one of these two accessors returns non-null. The pointer leads into value, so it
    // must not be used after this object is gone or has been assigned anew.
    const AuthSuccess* success() const { return std::get_if<AuthSuccess>(&value); }
    const CodeRetry* retry() const { return std::get_if<CodeRetry>(&value); }
    bool operator==(const LoginCodeResult&) const = default;
};

// Takes the plain Decoder, not a KeyedDecoder, because each attempt reads the whole body as
// another record.
template<>
struct Coding<LoginCodeResult> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return "LoginCodeResult"; }
    static LoginCodeResult decode(const Decoder& d)
    {
        // A body with authenticated false and requiresCode true has no user, so the first read
        // throws and the second succeeds. A body with the fields of both shapes counts as a
        // completed sign-in, which would change if the attempts were swapped. Only DecodingFailure
        // is swallowed; other exceptions pass through.
        try {
            return {d.decode<AuthSuccess>()};
        } catch (const DecodingFailure&) {
        }
        return {d.decode<CodeRetry>()};
    }
};

} // namespace tarnwick::services
