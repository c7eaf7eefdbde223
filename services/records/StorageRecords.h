/*
 * Defines the value types of cloud storage, from the file record and its scan status to the
 * transfer addresses and the change events. The records with decode and encode mirror JSON
 * objects, while the two page types have neither and simply hold results. Three change structs
 * share type, fileId and app and add what their kind needs; StorageEvent holds exactly one of
 * them, so code that handles events should cover all three alternatives.
 */
#pragma once
// The cloud storage's records: stored files, upload slots, download addresses, pages and the
// change feed's events.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "services/coding/AppIdentifier.h"
#include "services/coding/OvrinJSONValue.h"

namespace tarnwick::services {

// The implied numbers 0 to 4 index the text table in the source file, so names and texts must be
// added or moved together.
enum class StorageScanStatus { pending, scanning, clean, infected, failed };

std::string_view rawValue(StorageScanStatus status);
std::optional<StorageScanStatus> storageScanStatusFromRaw(std::string_view text);

// Belongs next to the enum, so that the specialisation is seen before a record first decodes a
// status. Its parser must be declared above, since it is a template argument.
template<>
struct Coding<StorageScanStatus> : RawTextCoding<StorageScanStatus, storageScanStatusFromRaw> {
    static std::string typeName() { return "StorageScanStatus"; }
    static StorageScanStatus decode(const Decoder& d) { return decodeAs(d, "StorageScanStatus"); }
};

// Twelve fields are read from fifteen keys, because mime, size and checksum each have a second
// accepted name.
struct StorageFile {
    static constexpr std::string_view kTypeName = "StorageFile";
    // Every key the record reads, the alternatives included, in order.
    static constexpr std::array<std::string_view, 15> kCodingKeys{
        "id", "app", "feature", "name", "mime", "mimeType", "size", "sizeBytes", "checksum", "checksumSha256",
        "scanStatus", "scannedAt", "metadata", "createdAt", "updatedAt"};

    std::string id;
    AppIdentifier app = AppIdentifier::pelloray;
    std::optional<std::string> feature;
    std::string name;
    std::string mime;
    std::int64_t size = 0;
    std::string checksum;
    // A starting value only; decode requires scanStatus, so a file without it fails instead of
    // appearing as pending.
    StorageScanStatus scanStatus = StorageScanStatus::pending;
    std::optional<Date> scannedAt;
    // Three states: none for a missing key or null, an empty map for an empty object or empty
    // array, and a filled map otherwise.
    std::optional<std::map<std::string, OvrinJSONValue>> metadata;
    std::optional<Date> createdAt;
    std::optional<Date> updatedAt;

    static StorageFile decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const StorageFile&) const = default;
};

// The address and headers arrive together with an expiry that decode stores without testing, so
// users of the slot must check it themselves.
struct UploadSlot {
    static constexpr std::string_view kTypeName = "UploadSlot";
    std::string uploadId;
    Url presignedPutUrl;
    Date expiresAt;
    std::map<std::string, std::string> headers;

    static UploadSlot decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const UploadSlot&) const = default;
};

struct DownloadURL {
    static constexpr std::string_view kTypeName = "DownloadURL";
    Url downloadUrl;
    Date expiresAt;

    static DownloadURL decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const DownloadURL&) const = default;
};

// Flattens what StorageFileCollectionEnvelope nests: the files beside both cursors, without the
// meta layer. Either cursor can be none.
struct StorageFilePage {
    std::vector<StorageFile> files;
    std::optional<std::string> nextCursor;
    std::optional<std::string> prevCursor;
    bool operator==(const StorageFilePage&) const = default;
};

// The creation date is a plain Date, not an optional, so toEvent must find one before it can build
// this struct.
struct FileCreatedChange {
    static constexpr std::string_view kTypeName = "FileCreatedChange";
    std::string type;
    std::string fileId;
    AppIdentifier app = AppIdentifier::pelloray;
    std::optional<std::string> name;
    std::optional<std::int64_t> size;
    Date createdAt;

    static FileCreatedChange decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const FileCreatedChange&) const = default;
};

struct FileDeletedChange {
    static constexpr std::string_view kTypeName = "FileDeletedChange";
    std::string type;
    std::string fileId;
    AppIdentifier app = AppIdentifier::pelloray;
    Date deletedAt;

    static FileDeletedChange decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const FileDeletedChange&) const = default;
};

// The status is the one reported with the change and may be any declared value; nothing here
// limits it to finished scans.
struct FileScanCompletedChange {
    static constexpr std::string_view kTypeName = "FileScanCompletedChange";
    std::string type;
    std::string fileId;
    AppIdentifier app = AppIdentifier::pelloray;
    StorageScanStatus status = StorageScanStatus::pending;
    Date scannedAt;

    static FileScanCompletedChange decode(const KeyedDecoder& k);
    void encode(KeyedEncoder& e) const;
    bool operator==(const FileScanCompletedChange&) const = default;
};

// fileCreated, fileDeleted, scanCompleted.
using StorageEvent = std::variant<FileCreatedChange, FileDeletedChange, FileScanCompletedChange>;

// Holds typed events, not wire entries, so a change for which toEvent gives none has no form here.
// The cursor is a date, as in StorageChangesEnvelope::Meta, and is present even when events is
// empty.
struct StorageChangesPage {
    std::vector<StorageEvent> events;
    Date cursor;
    bool operator==(const StorageChangesPage&) const = default;
};

} // namespace tarnwick::services
