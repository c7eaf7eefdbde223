/*
 * Reads and writes the storage records, mostly one key per field. StorageFile is the tolerant one:
 * it accepts alternative key names and several forms of metadata, yet writes a single form back,
 * so its output may differ from its input. The change records are decoded here with strict
 * requirements, whereas StorageChangeDTO builds the same structs from loosely read entries. Scan
 * statuses pass through one text table in both directions.
 */
#include "services/records/StorageRecords.h"

namespace tarnwick::services {

namespace {

// Position stands for the enumerator, so the order must match StorageScanStatus; "clean" at 2 is
// StorageScanStatus::clean.
constexpr std::array<std::string_view, 5> kScanStatusRaw{"pending", "scanning", "clean", "infected", "failed"};

using Metadata = std::map<std::string, OvrinJSONValue>;

// An object, null or an empty array; servers that serialise an empty map as [] still decode.
std::optional<Metadata> decodeMetadata(const KeyedDecoder& k)
{
    // Looks at the raw JSON first so that an object goes straight to the map decode, and a failure
    // inside it is reported from there, not as a wrong kind of metadata.
    const JSON* raw = k.find("metadata");
    if (raw && raw->is_object())
        return k.decode<Metadata>("metadata");
    // Reached for anything but an object. A missing key and a null both become none.
    auto value = k.decodeIfPresent<OvrinJSONValue>("metadata");
    if (!value || value->isNull())
        return std::nullopt;
    // An empty array becomes a present but empty map, which is not the same as none. An array such
    // as [1] falls through to the failure below.
    if (const auto* array = value->asArray(); array && array->empty())
        return Metadata{};
    // Going through with ties the failure to the metadata key. The lambda promises an int but
    // returns none, so it relies on fail leaving by an exception.
    k.with("metadata", [](const Decoder& d) -> int {
        d.fail(DecodingError::Kind::typeMismatch, Coding<Metadata>::typeName(),
               "Expected metadata to be an object, null, or an empty array.");
    });
    return std::nullopt;
}

} // namespace

std::string_view rawValue(StorageScanStatus status)
{
    // Unchecked index: the argument must be a declared enumerator.
    return kScanStatusRaw[static_cast<std::size_t>(status)];
}

std::optional<StorageScanStatus> storageScanStatusFromRaw(std::string_view text)
{
    // Compares exactly and returns the position as the status: "infected" matches at 3. Unknown
    // text gives none, with no fallback to pending.
    for (std::size_t i = 0; i < kScanStatusRaw.size(); ++i)
        if (kScanStatusRaw[i] == text)
            return static_cast<StorageScanStatus>(i);
    return std::nullopt;
}

StorageFile StorageFile::decode(const KeyedDecoder& k)
{
    StorageFile f;
    f.id = k.decode<std::string>("id");
    f.app = k.decode<AppIdentifier>("app");
    f.feature = k.decodeIfPresent<std::string>("feature");
    f.name = k.decode<std::string>("name");
    // These three fields have two accepted key names each. A new alternative must also be added to
    // kCodingKeys in the header, which is kept by hand.
    f.mime = k.decodeFirstOf<std::string>({"mime", "mimeType"});
    f.size = k.decodeFirstOf<std::int64_t>({"size", "sizeBytes"});
    f.checksum = k.decodeFirstOf<std::string>({"checksum", "checksumSha256"});
    f.scanStatus = k.decode<StorageScanStatus>("scanStatus");
    f.scannedAt = k.decodeIfPresent<Date>("scannedAt");
    // Has its own reader because a plain map decode would not cover the empty-array form.
    f.metadata = decodeMetadata(k);
    f.createdAt = k.decodeIfPresent<Date>("createdAt");
    f.updatedAt = k.decodeIfPresent<Date>("updatedAt");
    return f;
}

void StorageFile::encode(KeyedEncoder& e) const
{
    e.encode("id", id);
    e.encode("app", app);
    e.encodeIfPresent("feature", feature);
    e.encode("name", name);
    // Only the first name of each pair is written: a file read with sizeBytes 2048 goes out with
    // size 2048.
    e.encode("mime", mime);
    e.encode("size", size);
    e.encode("checksum", checksum);
    e.encode("scanStatus", scanStatus);
    e.encodeIfPresent("scannedAt", scannedAt);
    // Metadata that arrived as an empty array is held as an empty map by now, so the array form is
    // not restored.
    e.encodeIfPresent("metadata", metadata);
    e.encodeIfPresent("createdAt", createdAt);
    e.encodeIfPresent("updatedAt", updatedAt);
}

UploadSlot UploadSlot::decode(const KeyedDecoder& k)
{
    // All four are required, headers included; a slot without that key is refused even if no
    // headers are needed.
    return {k.decode<std::string>("uploadId"), k.decode<Url>("presignedPutUrl"), k.decode<Date>("expiresAt"),
            k.decode<std::map<std::string, std::string>>("headers")};
}

void UploadSlot::encode(KeyedEncoder& e) const
{
    e.encode("uploadId", uploadId);
    e.encode("presignedPutUrl", presignedPutUrl);
    e.encode("expiresAt", expiresAt);
    e.encode("headers", headers);
}

DownloadURL DownloadURL::decode(const KeyedDecoder& k)
{
    return {k.decode<Url>("downloadUrl"), k.decode<Date>("expiresAt")};
}

void DownloadURL::encode(KeyedEncoder& e) const
{
    e.encode("downloadUrl", downloadUrl);
    e.encode("expiresAt", expiresAt);
}

FileCreatedChange FileCreatedChange::decode(const KeyedDecoder& k)
{
    FileCreatedChange c;
    // The type text is stored without being compared with file.created; matching text to struct
    // happens in StorageChangeDTO::toEvent.
    c.type = k.decode<std::string>("type");
    c.fileId = k.decode<std::string>("fileId");
    c.app = k.decode<AppIdentifier>("app");
    c.name = k.decodeIfPresent<std::string>("name");
    c.size = k.decodeIfPresent<std::int64_t>("size");
    // Required here, while name and size may be missing, which is the same demand toEvent makes
    // for this kind.
    c.createdAt = k.decode<Date>("createdAt");
    return c;
}

void FileCreatedChange::encode(KeyedEncoder& e) const
{
    e.encode("type", type);
    e.encode("fileId", fileId);
    e.encode("app", app);
    e.encodeIfPresent("name", name);
    e.encodeIfPresent("size", size);
    e.encode("createdAt", createdAt);
}

FileDeletedChange FileDeletedChange::decode(const KeyedDecoder& k)
{
    // The braces follow the field order of the struct; type and fileId are both text, so a swap
    // would go unnoticed by the compiler.
    return {k.decode<std::string>("type"), k.decode<std::string>("fileId"), k.decode<AppIdentifier>("app"),
            k.decode<Date>("deletedAt")};
}

void FileDeletedChange::encode(KeyedEncoder& e) const
{
    e.encode("type", type);
    e.encode("fileId", fileId);
    e.encode("app", app);
    e.encode("deletedAt", deletedAt);
}

FileScanCompletedChange FileScanCompletedChange::decode(const KeyedDecoder& k)
{
    FileScanCompletedChange c;
    c.type = k.decode<std::string>("type");
    c.fileId = k.decode<std::string>("fileId");
    c.app = k.decode<AppIdentifier>("app");
    // Status and date are both mandatory, so a decoded scan event never falls back to the pending
    // initialiser.
    c.status = k.decode<StorageScanStatus>("status");
    c.scannedAt = k.decode<Date>("scannedAt");
    return c;
}

void FileScanCompletedChange::encode(KeyedEncoder& e) const
{
    e.encode("type", type);
    e.encode("fileId", fileId);
    e.encode("app", app);
    e.encode("status", status);
    e.encode("scannedAt", scannedAt);
}

} // namespace tarnwick::services
