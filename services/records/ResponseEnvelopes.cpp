/*
 * Converts the storage listing and change-feed answers between JSON keys and structs. A change
 * travels in two steps: StorageChangeDTO::decode reads it loosely, with the fields peculiar to one
 * kind left optional, and toEvent then sorts it by its type text and demands what that kind needs.
 * An entry of an unknown kind can therefore be decoded, and it is toEvent that yields nothing for
 * it.
 */
#include "services/records/ResponseEnvelopes.h"

namespace tarnwick::services {

StorageFileCollectionEnvelope::Meta StorageFileCollectionEnvelope::Meta::decode(const KeyedDecoder& k)
{
    // Both values have the same type and fill the struct by position, so their order must follow
    // the field order; a swap would still compile and exchange the two cursors.
    return {k.decodeIfPresent<std::string>("nextCursor"), k.decodeIfPresent<std::string>("prevCursor")};
}

void StorageFileCollectionEnvelope::Meta::encode(KeyedEncoder& e) const
{
    e.encodeIfPresent("nextCursor", nextCursor);
    e.encodeIfPresent("prevCursor", prevCursor);
}

StorageFileCollectionEnvelope StorageFileCollectionEnvelope::decode(const KeyedDecoder& k)
{
    return {k.decode<std::vector<StorageFile>>("data"), k.decode<Meta>("meta")};
}

void StorageFileCollectionEnvelope::encode(KeyedEncoder& e) const
{
    e.encode("data", data);
    e.encode("meta", meta);
}

StorageChangeDTO StorageChangeDTO::decode(const KeyedDecoder& k)
{
    StorageChangeDTO c;
    // These three are required whatever the kind; what is read below them may be missing without
    // failing the decode.
    c.type = k.decode<std::string>("type");
    c.fileId = k.decode<std::string>("fileId");
    c.app = k.decode<AppIdentifier>("app");
    c.name = k.decodeIfPresent<std::string>("name");
    c.size = k.decodeIfPresent<std::int64_t>("size");
    c.status = k.decodeIfPresent<StorageScanStatus>("status");
    c.createdAt = k.decodeIfPresent<Date>("createdAt");
    c.deletedAt = k.decodeIfPresent<Date>("deletedAt");
    c.scannedAt = k.decodeIfPresent<Date>("scannedAt");
    return c;
}

void StorageChangeDTO::encode(KeyedEncoder& e) const
{
    e.encode("type", type);
    e.encode("fileId", fileId);
    e.encode("app", app);
    e.encodeIfPresent("name", name);
    e.encodeIfPresent("size", size);
    e.encodeIfPresent("status", status);
    e.encodeIfPresent("createdAt", createdAt);
    e.encodeIfPresent("deletedAt", deletedAt);
    e.encodeIfPresent("scannedAt", scannedAt);
}

std::optional<StorageEvent> StorageChangeDTO::toEvent() const
{
    // The text is compared exactly, and each branch tests its optionals before dereferencing them.
    // A file.scan.completed change with a status but no scannedAt gives none, not an event with a
    // default date.
    if (type == "file.created") {
        if (!createdAt)
            return std::nullopt;
        return StorageEvent(FileCreatedChange{type, fileId, app, name, size, *createdAt});
    }
    if (type == "file.deleted") {
        if (!deletedAt)
            return std::nullopt;
        // A name or size that came with the deletion is dropped here, since this event has no
        // place for them.
        return StorageEvent(FileDeletedChange{type, fileId, app, *deletedAt});
    }
    if (type == "file.scan.completed") {
        if (!status || !scannedAt)
            return std::nullopt;
        return StorageEvent(FileScanCompletedChange{type, fileId, app, *status, *scannedAt});
    }
    return std::nullopt;
}

StorageChangesEnvelope StorageChangesEnvelope::decode(const KeyedDecoder& k)
{
    return {k.decode<std::vector<StorageChangeDTO>>("data"), k.decode<Meta>("meta")};
}

void StorageChangesEnvelope::encode(KeyedEncoder& e) const
{
    e.encode("data", data);
    e.encode("meta", meta);
}

} // namespace tarnwick::services
