#pragma once
// The SQLite file behind a coordinator, in Core Data's layout:
//   Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX)   the last primary key handed out per entity
//   Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST)        store UUID and the model's version hash
//   one table per entity: Z_PK, Z_ENT, Z_OPT, then Z<ATTRIBUTE> columns and, for each to-one
//   relationship, Z<NAME> with the owner's Z_PK
// UUIDs are 16-byte blobs, dates REAL seconds since 2001-01-01. The journal is WAL, so other
// processes read the file while this one writes. Used by the coordinator and contexts only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Expected.h"
#include "platform/objectstore/AttributeValue.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/ObjectStoreError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick::platform {

struct StoredRow {
    std::int64_t primaryKey = 0;
    std::int64_t version = 0;             // Z_OPT
    // One per attribute; a row read in part holds only the attributes read, in their order.
    std::vector<AttributeValue> values;
    // One per relationship, 0 = none (and for to-many ends); empty when the entity has no to-one
    // relationship, or the row was read in part.
    std::vector<std::int64_t> toOneKeys;
};

// Attribute indexes as bits (bit i = attribute i), for reading part of a row.
using AttributeMask = std::uint64_t;
inline constexpr std::size_t kMaskableAttributes = 64;

struct RowCondition {
    bool relationship = false;
    std::size_t index = 0;   // attribute or relationship index
    AttributeValue value;    // for a relationship: the owner's key as int64, or absent
};

struct RowOrder {
    std::size_t attribute = 0;
    bool ascending = true;
};

class SqliteStore {
public:
    // Opens (creating when missing or empty) the store at `file`; an empty path opens a store
    // in memory. Errors: 259 for a file that is not a database or not a store, 134100 when the
    // store was written with a different model, 256/512 when the file cannot be opened or made.
    static Expected<std::unique_ptr<SqliteStore>, ObjectStoreError> open(const std::filesystem::path& file,
                                                                          std::shared_ptr<const ManagedObjectModel> model);
    ~SqliteStore();
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // The store UUID, upper-case.
    const std::string& identifier() const { return *identifier_; }
    const std::shared_ptr<const std::string>& sharedIdentifier() const { return identifier_; }
    const std::filesystem::path& location() const { return location_; }
    const ManagedObjectModel& model() const { return *model_; }

    // Rows matching every condition, sorted, then by Z_PK; limit 0 = all. With a mask only
    // those attributes are read: the others stay absent, and the to-one keys are not read.
    Expected<std::vector<StoredRow>, ObjectStoreError> fetchRows(const EntityDescription& entity,
                                                                 const std::vector<RowCondition>& conditions,
                                                                 const std::vector<RowOrder>& order, std::size_t limit,
                                                                 std::optional<AttributeMask> only = std::nullopt);
    // The number of rows matching every condition, leaving out the rows of `excludedKeys`.
    Expected<std::int64_t, ObjectStoreError> countRows(const EntityDescription& entity,
                                                       const std::vector<RowCondition>& conditions,
                                                       const std::vector<std::int64_t>& excludedKeys);
    // The largest value of the attribute among those rows (the order of compareAttributeValues);
    // absent when none holds a value.
    Expected<AttributeValue, ObjectStoreError> maxValue(const EntityDescription& entity, std::size_t attribute,
                                                        const std::vector<RowCondition>& conditions,
                                                        const std::vector<std::int64_t>& excludedKeys);
    Expected<std::optional<StoredRow>, ObjectStoreError> row(const EntityDescription& entity, std::int64_t primaryKey);

    // One write transaction (BEGIN IMMEDIATE); rolled back unless committed. It holds the
    // store's lock, so reads from other contexts of this process wait for it.
    class Transaction {
    public:
        Transaction(Transaction&& other) noexcept;
        Transaction& operator=(Transaction&&) = delete;
        ~Transaction();

        Expected<std::int64_t, ObjectStoreError> maxPrimaryKey(const EntityDescription& entity);
        Expected<void, ObjectStoreError> setMaxPrimaryKey(const EntityDescription& entity, std::int64_t value);
        // Writes a new row with Z_OPT 1.
        Expected<void, ObjectStoreError> insertRow(const EntityDescription& entity, std::int64_t primaryKey,
                                                   const std::vector<AttributeValue>& values,
                                                   const std::vector<std::int64_t>& toOneKeys);
        // Rewrites the row if its Z_OPT is still `version` and raises Z_OPT by one; false when
        // no such row (someone else changed or deleted it).
        Expected<bool, ObjectStoreError> updateRow(const EntityDescription& entity, std::int64_t primaryKey,
                                                   std::int64_t version, const std::vector<AttributeValue>& values,
                                                   const std::vector<std::int64_t>& toOneKeys);
        Expected<void, ObjectStoreError> deleteRow(const EntityDescription& entity, std::int64_t primaryKey);
        Expected<void, ObjectStoreError> commit();

    private:
        friend class SqliteStore;
        explicit Transaction(SqliteStore& store);
        SqliteStore* store_;
        std::unique_lock<std::recursive_mutex> lock_;
        bool open_ = true;
    };
    Expected<Transaction, ObjectStoreError> beginTransaction();

    // A text value kept in the store's metadata (Z_METADATA's property list) under `key`; none
    // when it is not there. Setting writes the file at once, in its own transaction; the
    // metadata the store needs to open is not to be changed this way.
    std::optional<std::string> metadataValue(const std::string& key);
    Expected<void, ObjectStoreError> setMetadataValue(const std::string& key, const std::string& value);

    // Folds the write-ahead log into the store file and empties it, so the file on its own holds
    // every committed change (done as the process ends: its handle is never closed).
    Expected<void, ObjectStoreError> foldJournal();

private:
    struct EntitySql;
    class Statement;

    SqliteStore(sqlite3* db, std::filesystem::path location, std::shared_ptr<const ManagedObjectModel> model);
    Expected<void, ObjectStoreError> prepareFile(bool inMemory);
    // CREATE INDEX IF NOT EXISTS for each indexed attribute of the entity.
    static std::string attributeIndexesSql(const EntityDescription& entity);
    Expected<void, ObjectStoreError> createSchema();
    Expected<void, ObjectStoreError> checkMetadata();
    Expected<void, ObjectStoreError> exec(const std::string& sql);
    Expected<sqlite3_stmt*, ObjectStoreError> statement(const std::string& sql);
    // The cached statement, or one made for this use only (in `transient`, finalized by the caller)
    // when it leaves out many keys.
    Expected<sqlite3_stmt*, ObjectStoreError> aggregate(const std::string& sql, std::size_t exclusions,
                                                        sqlite3_stmt*& transient);
    Expected<std::string, ObjectStoreError> readMetadataPlist();
    const EntitySql& sqlFor(const EntityDescription& entity);
    std::string selectSql(const EntityDescription& entity, const std::vector<RowCondition>& conditions,
                          const std::vector<RowOrder>& order, std::size_t limit, std::optional<AttributeMask> only);
    // Needs sqlFor(entity) to have run.
    StoredRow readRow(const EntityDescription& entity, sqlite3_stmt* stmt) const;
    StoredRow readPartialRow(const EntityDescription& entity, sqlite3_stmt* stmt, AttributeMask only) const;
    // " WHERE …" for the conditions and the left-out keys, and binds them from `position` on.
    static std::string whereClause(const EntityDescription& entity, const std::vector<RowCondition>& conditions,
                                   std::size_t excludedKeys);
    static void bindWhere(sqlite3_stmt* stmt, const std::vector<RowCondition>& conditions,
                          const std::vector<std::int64_t>& excludedKeys);
    ObjectStoreError error(long code, const std::string& what) const;

    sqlite3* db_;
    std::filesystem::path location_;
    std::shared_ptr<const ManagedObjectModel> model_;
    std::shared_ptr<const std::string> identifier_;
    std::recursive_mutex mutex_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    // fetchRows's statements by the shape of their request (they are in statements_ too).
    std::unordered_map<std::string, sqlite3_stmt*> shapes_;
    std::vector<std::unique_ptr<EntitySql>> entitySql_;
};

} // namespace tarnwick::platform
