#include "platform/objectstore/SqliteStore.h"
#include "platform/objectstore/SqliteStoreInternal.h"

#include "platform/foundation/DatabaseFiles.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <system_error>

namespace tarnwick::platform {

namespace fs = std::filesystem;
using namespace objectstore_error;

namespace sqlite_detail {

int bindValue(sqlite3_stmt* stmt, int position, const AttributeValue& value)
{
    switch (value.index()) {
    case 0: return sqlite3_bind_null(stmt, position);
    case 1: {
        const auto& s = std::get<std::string>(value);
        return sqlite3_bind_text(stmt, position, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    case 2: return sqlite3_bind_int64(stmt, position, std::get<std::int64_t>(value));
    case 3: return sqlite3_bind_double(stmt, position, std::get<double>(value));
    case 4: return sqlite3_bind_int(stmt, position, std::get<bool>(value) ? 1 : 0);
    case 5: return sqlite3_bind_double(stmt, position, referenceDateSeconds(std::get<Date>(value)));
    case 6: {
        const auto& b = std::get<Uuid>(value).bytes();
        return sqlite3_bind_blob(stmt, position, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    default: {
        const auto& d = std::get<Data>(value);
        // An empty blob is still a value, not NULL.
        return sqlite3_bind_blob(stmt, position, d.empty() ? "" : static_cast<const void*>(d.data()),
                                 static_cast<int>(d.size()), SQLITE_TRANSIENT);
    }
    }
}

int bindKey(sqlite3_stmt* stmt, int position, std::int64_t key)
{
    return key == 0 ? sqlite3_bind_null(stmt, position) : sqlite3_bind_int64(stmt, position, key);
}

} // namespace sqlite_detail

using sqlite_detail::bindKey;
using sqlite_detail::bindValue;

namespace {

constexpr const char* kStoreType = "SQLite";

const char* columnType(AttributeType type)
{
    switch (type) {
    case AttributeType::string: return "VARCHAR";
    case AttributeType::int16:
    case AttributeType::int32:
    case AttributeType::int64:
    case AttributeType::boolean: return "INTEGER";
    case AttributeType::real: return "FLOAT";
    case AttributeType::date: return "TIMESTAMP";
    case AttributeType::uuid:
    case AttributeType::binary: return "BLOB";
    }
    return "";
}

std::string quotedFileName(const fs::path& p)
{
    return "\xE2\x80\x9C" + p.filename().string() + "\xE2\x80\x9D";
}


// Reads a column as the attribute's type. A value the model cannot hold (a UUID blob of the
// wrong length, text in a number column, a date past the clock's range) reads as absent rather
// than failing the whole fetch.
AttributeValue readValue(sqlite3_stmt* stmt, int column, AttributeType type)
{
    if (type == AttributeType::string) {
        // Text is the common case: NULL (or no memory for it) gives no pointer, anything else its text.
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        if (!text)
            return std::monostate{};
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    int storage = sqlite3_column_type(stmt, column);
    if (storage == SQLITE_NULL)
        return std::monostate{};
    switch (type) {
    case AttributeType::string:
        return std::monostate{}; // read above
    case AttributeType::int16:
    case AttributeType::int32:
    case AttributeType::int64:
        if (storage != SQLITE_INTEGER && storage != SQLITE_FLOAT)
            return std::monostate{};
        return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case AttributeType::boolean:
        if (storage != SQLITE_INTEGER && storage != SQLITE_FLOAT)
            return std::monostate{};
        return sqlite3_column_int64(stmt, column) != 0;
    case AttributeType::real:
        if (storage != SQLITE_INTEGER && storage != SQLITE_FLOAT)
            return std::monostate{};
        return sqlite3_column_double(stmt, column);
    case AttributeType::date: {
        if (storage != SQLITE_INTEGER && storage != SQLITE_FLOAT)
            return std::monostate{};
        const double seconds = sqlite3_column_double(stmt, column);
        if (!isRepresentableDate(seconds))
            return std::monostate{};
        return dateFromReferenceSeconds(seconds);
    }
    case AttributeType::uuid: {
        if (storage != SQLITE_BLOB || sqlite3_column_bytes(stmt, column) != 16)
            return std::monostate{};
        Uuid::Bytes bytes;
        std::memcpy(bytes.data(), sqlite3_column_blob(stmt, column), 16);
        return Uuid::fromBytes(bytes);
    }
    case AttributeType::binary: {
        auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
        return Data(p, p + sqlite3_column_bytes(stmt, column));
    }
    }
    return std::monostate{};
}

} // namespace

SqliteStore::SqliteStore(sqlite3* db, fs::path location, std::shared_ptr<const ManagedObjectModel> model)
    : db_(db)
    , location_(std::move(location))
    , model_(std::move(model))
{
    entitySql_.resize(model_->entities().size());
}

SqliteStore::~SqliteStore()
{
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

ObjectStoreError SqliteStore::error(long code, const std::string& what) const
{
    std::string message = what;
    if (db_) {
        message += ": ";
        message += sqlite3_errmsg(db_);
    }
    return ObjectStoreError::make(code, message);
}

Expected<std::unique_ptr<SqliteStore>, ObjectStoreError> SqliteStore::open(const fs::path& file,
                                                                            std::shared_ptr<const ManagedObjectModel> model)
{
    const bool inMemory = file.empty();
    if (!inMemory && !file.parent_path().empty()) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (ec)
            return makeUnexpected(ObjectStoreError::make(
                kFileWriteUnknown, "The folder for " + quotedFileName(file) + " couldn\xE2\x80\x99t be created: " + ec.message()));
    }
    // SQLite reads a journal beside the store before the store itself: a FIFO there would block
    // the open for ever, so anything but a regular file at those names leaves the store unopened.
    if (!inMemory) {
        if (auto companion = irregularDatabaseCompanion(file))
            return makeUnexpected(ObjectStoreError::make(
                kFileReadUnknown, "The file " + quotedFileName(*companion)
                                      + " couldn\xE2\x80\x99t be opened because it isn\xE2\x80\x99t a regular file."));
    }
    sqlite3* db = nullptr;
    // The store's own lock (mutex_) serialises every use of the connection, so SQLite's lock
    // around each call, taken for every column read, would only be paid twice.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(inMemory ? ":memory:" : file.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return makeUnexpected(ObjectStoreError::make(
            kFileReadUnknown, "The file " + quotedFileName(file) + " couldn\xE2\x80\x99t be opened: " + reason));
    }
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, file, std::move(model)));
    if (auto ok = store->prepareFile(inMemory); !ok)
        return makeUnexpected(ok.error());
    return store;
}

Expected<void, ObjectStoreError> SqliteStore::prepareFile(bool inMemory)
{
    sqlite3_busy_timeout(db_, 5000);
    const std::string name = quotedFileName(location_);
    // The first read tells whether the file is a database at all; nothing is written before.
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table'", -1, &stmt, nullptr);
    std::int64_t tables = 0;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            tables = sqlite3_column_int64(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT)
        return makeUnexpected(ObjectStoreError::make(
            kFileReadCorruptFile, "The file " + name + " couldn\xE2\x80\x99t be opened because it isn\xE2\x80\x99t in the correct format."));
    if (rc != SQLITE_OK)
        return makeUnexpected(error(kFileReadUnknown, "The file " + name + " couldn\xE2\x80\x99t be opened"));

    if (tables > 0) {
        if (auto ok = checkMetadata(); !ok)
            return ok;
        // The metadata can outlive the rows (a file cut short keeps the pages its last checkpoint
        // wrote back): each table's first page is read too, a few pages whatever the store's size.
        for (auto& e : model_->entities()) {
            sqlite3_stmt* probe = nullptr;
            int probed = sqlite3_prepare_v2(db_, ("SELECT Z_PK FROM " + e.tableName() + " LIMIT 1").c_str(), -1, &probe, nullptr);
            if (probed == SQLITE_OK)
                probed = sqlite3_step(probe);
            sqlite3_finalize(probe);
            if (probed == SQLITE_CORRUPT || probed == SQLITE_NOTADB)
                return makeUnexpected(ObjectStoreError::make(
                    kFileReadCorruptFile, "The file " + name + " couldn\xE2\x80\x99t be opened because it isn\xE2\x80\x99t in the correct format."));
        }
        // A store made before an index was declared gains it; one that cannot be written (or is
        // busy) works without.
        std::string indexes;
        for (auto& e : model_->entities())
            indexes += attributeIndexesSql(e);
        if (!indexes.empty())
            (void)sqlite3_exec(db_, indexes.c_str(), nullptr, nullptr, nullptr);
    }
    if (!inMemory) {
        sqlite3_stmt* mode = nullptr;
        rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &mode, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(mode);
        sqlite3_finalize(mode);
        if (rc != SQLITE_ROW)
            return makeUnexpected(error(kFileReadUnknown, "The file " + name + " couldn\xE2\x80\x99t be opened"));
    }
    if (tables == 0)
        return createSchema();
    return {};
}

Expected<void, ObjectStoreError> SqliteStore::checkMetadata()
{
    const std::string notAStore =
        "The file " + quotedFileName(location_) + " couldn\xE2\x80\x99t be opened because it isn\xE2\x80\x99t in the correct format.";
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT Z_UUID, Z_PLIST FROM Z_METADATA WHERE Z_VERSION = 1", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return makeUnexpected(ObjectStoreError::make(kFileReadCorruptFile, notAStore));
    }
    std::string uuid, plist;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        if (auto* u = sqlite3_column_text(stmt, 0))
            uuid = reinterpret_cast<const char*>(u);
        if (auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, 1)))
            plist.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    auto parsedUuid = Uuid::parse(uuid);
    auto meta = nlohmann::json::parse(plist, nullptr, false);
    if (rc != SQLITE_ROW || !parsedUuid || !meta.is_object() || !meta.contains("NSStoreModelVersionHashesDigest")
        || !meta["NSStoreModelVersionHashesDigest"].is_string())
        return makeUnexpected(ObjectStoreError::make(kFileReadCorruptFile, notAStore));
    if (meta["NSStoreModelVersionHashesDigest"].get<std::string>() != model_->versionHash())
        return makeUnexpected(ObjectStoreError::make(
            kPersistentStoreIncompatibleVersionHash,
            "The model used to open the store is incompatible with the one used to create the store"));
    identifier_ = std::make_shared<const std::string>(parsedUuid->string());
    return {};
}

Expected<void, ObjectStoreError> SqliteStore::exec(const std::string& sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        return makeUnexpected(error(kPersistentStoreOperation, "The store could not be prepared"));
    return {};
}

std::string SqliteStore::attributeIndexesSql(const EntityDescription& entity)
{
    std::string sql;
    for (const auto& name : entity.indexedAttributes()) {
        const std::string column = EntityDescription::columnName(name);
        sql += "CREATE INDEX IF NOT EXISTS " + entity.tableName() + "_" + column + "_INDEX ON " + entity.tableName() + " ("
            + column + ");";
    }
    return sql;
}

Expected<void, ObjectStoreError> SqliteStore::createSchema()
{
    auto id = Uuid::generate().string();
    std::string sql = "BEGIN IMMEDIATE;"
                      "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);"
                      "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);";
    for (auto& e : model_->entities()) {
        sql += "CREATE TABLE " + e.tableName() + " ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER";
        for (auto& a : e.attributes())
            sql += ", " + EntityDescription::columnName(a.name) + " " + columnType(a.type);
        for (auto& r : e.relationships())
            if (!r.toMany)
                sql += ", " + EntityDescription::columnName(r.name) + " INTEGER";
        sql += " );";
        for (auto& r : e.relationships())
            if (!r.toMany)
                sql += "CREATE INDEX " + e.tableName() + "_" + EntityDescription::columnName(r.name) + "_INDEX ON "
                    + e.tableName() + " (" + EntityDescription::columnName(r.name) + ");";
        sql += attributeIndexesSql(e);
        sql += "INSERT INTO Z_PRIMARYKEY (Z_ENT, Z_NAME, Z_SUPER, Z_MAX) VALUES (" + std::to_string(e.entityNumber())
            + ", '" + e.name() + "', 0, 0);";
    }
    if (auto ok = exec(sql); !ok) {
        exec("ROLLBACK");
        return ok;
    }
    nlohmann::json meta = {
        {"NSStoreType", kStoreType},
        {"NSStoreUUID", id},
        {"NSStoreModelVersionIdentifiers", nlohmann::json::array({model_->versionIdentifier()})},
        {"NSStoreModelVersionHashesDigest", model_->versionHash()},
    };
    std::string plist = meta.dump();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "INSERT INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (1, ?, ?)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(stmt, 2, plist.data(), static_cast<int>(plist.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        auto failure = error(kPersistentStoreOperation, "The store could not be prepared");
        exec("ROLLBACK");
        return makeUnexpected(failure);
    }
    if (auto ok = exec("COMMIT"); !ok) {
        exec("ROLLBACK");
        return ok;
    }
    identifier_ = std::make_shared<const std::string>(id);
    return {};
}

Expected<sqlite3_stmt*, ObjectStoreError> SqliteStore::statement(const std::string& sql)
{
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return makeUnexpected(error(kCoreData, "The store could not run a query"));
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

const SqliteStore::EntitySql& SqliteStore::sqlFor(const EntityDescription& entity)
{
    auto& slot = entitySql_[static_cast<std::size_t>(entity.entityNumber() - 1)];
    if (slot)
        return *slot;
    slot = std::make_unique<EntitySql>();
    std::string columns, placeholders, assignments;
    auto add = [&](const std::string& column) {
        columns += ", " + column;
        placeholders += ", ?";
        assignments += (assignments.empty() ? "" : ", ") + column + " = ?";
    };
    for (auto& a : entity.attributes())
        add(EntityDescription::columnName(a.name));
    for (std::size_t i = 0; i < entity.relationships().size(); ++i)
        if (!entity.relationships()[i].toMany) {
            add(EntityDescription::columnName(entity.relationships()[i].name));
            slot->toOne.push_back(i);
        }
    const std::string table = entity.tableName();
    slot->select = "SELECT Z_PK, Z_OPT" + columns + " FROM " + table;
    slot->insert = "INSERT INTO " + table + " (Z_PK, Z_ENT, Z_OPT" + columns + ") VALUES (?, "
        + std::to_string(entity.entityNumber()) + ", 1" + placeholders + ")";
    slot->update = "UPDATE " + table + " SET Z_OPT = Z_OPT + 1" + (assignments.empty() ? "" : ", " + assignments)
        + " WHERE Z_PK = ? AND Z_OPT = ?";
    slot->remove = "DELETE FROM " + table + " WHERE Z_PK = ?";
    return *slot;
}

StoredRow SqliteStore::readRow(const EntityDescription& entity, sqlite3_stmt* stmt) const
{
    StoredRow row;
    row.primaryKey = sqlite3_column_int64(stmt, 0);
    row.version = sqlite3_column_int64(stmt, 1);
    const auto& attributes = entity.attributes();
    row.values.reserve(attributes.size());
    int column = 2;
    for (auto& a : attributes)
        row.values.push_back(readValue(stmt, column++, a.type));
    const EntitySql& sql = *entitySql_[static_cast<std::size_t>(entity.entityNumber() - 1)];
    if (!sql.toOne.empty()) {
        row.toOneKeys.assign(entity.relationships().size(), 0);
        for (std::size_t i : sql.toOne)
            row.toOneKeys[i] = sqlite3_column_int64(stmt, column++);
    }
    return row;
}

StoredRow SqliteStore::readPartialRow(const EntityDescription& entity, sqlite3_stmt* stmt, AttributeMask only) const
{
    StoredRow row;
    row.primaryKey = sqlite3_column_int64(stmt, 0);
    row.version = sqlite3_column_int64(stmt, 1);
    const auto& attributes = entity.attributes();
    row.values.reserve(static_cast<std::size_t>(std::popcount(only)));
    int column = 2;
    for (std::size_t i = 0; i < attributes.size() && i < kMaskableAttributes; ++i)
        if (only >> i & 1)
            row.values.push_back(readValue(stmt, column++, attributes[i].type));
    return row;
}

std::string SqliteStore::whereClause(const EntityDescription& entity, const std::vector<RowCondition>& conditions,
                                     std::size_t excludedKeys)
{
    std::string sql;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        const auto& c = conditions[i];
        const std::string& name =
            c.relationship ? entity.relationships()[c.index].name : entity.attributes()[c.index].name;
        sql += i == 0 ? " WHERE " : " AND ";
        sql += EntityDescription::columnName(name) + (isAbsent(c.value) ? " IS NULL" : " = ?");
    }
    if (excludedKeys > 0) {
        sql += conditions.empty() ? " WHERE Z_PK NOT IN (?" : " AND Z_PK NOT IN (?";
        for (std::size_t i = 1; i < excludedKeys; ++i)
            sql += ", ?";
        sql += ")";
    }
    return sql;
}

void SqliteStore::bindWhere(sqlite3_stmt* stmt, const std::vector<RowCondition>& conditions,
                            const std::vector<std::int64_t>& excludedKeys)
{
    int position = 1;
    for (auto& c : conditions)
        if (!isAbsent(c.value))
            bindValue(stmt, position++, c.value);
    for (auto key : excludedKeys)
        sqlite3_bind_int64(stmt, position++, key);
}

Expected<std::vector<StoredRow>, ObjectStoreError> SqliteStore::fetchRows(const EntityDescription& entity,
                                                                           const std::vector<RowCondition>& conditions,
                                                                           const std::vector<RowOrder>& order,
                                                                           std::size_t limit,
                                                                           std::optional<AttributeMask> only)
{
    std::lock_guard lock(mutex_);
    // The statement is found by the request's shape, without writing its SQL again: a to-many
    // end loaded for each of a thousand owners asks the same question a thousand times.
    std::string shape; // short enough to stay inside the string for the common requests
    shape += static_cast<char>(entity.entityNumber());
    for (auto& c : conditions) {
        shape += c.relationship ? 'r' : 'a';
        shape += static_cast<char>(c.index);
        shape += isAbsent(c.value) ? 'n' : 'v';
    }
    for (auto& o : order) {
        shape += o.ascending ? '+' : '-';
        shape += static_cast<char>(o.attribute);
    }
    if (limit > 0) {
        char digits[24];
        auto [end, error] = std::to_chars(digits, digits + sizeof digits, limit);
        shape += 'l';
        shape.append(digits, end);
    }
    if (only)
        shape.append(reinterpret_cast<const char*>(&*only), sizeof *only);
    sqlFor(entity);
    Expected<sqlite3_stmt*, ObjectStoreError> stmt = nullptr;
    if (auto known = shapes_.find(shape); known != shapes_.end()) {
        sqlite3_reset(known->second);
        sqlite3_clear_bindings(known->second);
        stmt = known->second;
    } else {
        stmt = statement(selectSql(entity, conditions, order, limit, only));
        if (!stmt)
            return makeUnexpected(stmt.error());
        shapes_.emplace(std::move(shape), *stmt);
    }
    bindWhere(*stmt, conditions, {});
    std::vector<StoredRow> rows;
    int rc;
    while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW)
        rows.push_back(only ? readPartialRow(entity, *stmt, *only) : readRow(entity, *stmt));
    sqlite3_reset(*stmt);
    if (rc != SQLITE_DONE)
        return makeUnexpected(error(kCoreData, "The store could not be read"));
    return rows;
}

std::string SqliteStore::selectSql(const EntityDescription& entity, const std::vector<RowCondition>& conditions,
                                   const std::vector<RowOrder>& order, std::size_t limit, std::optional<AttributeMask> only)
{
    std::string sql;
    if (only) {
        sql = "SELECT Z_PK, Z_OPT";
        const auto& attributes = entity.attributes();
        for (std::size_t i = 0; i < attributes.size() && i < kMaskableAttributes; ++i)
            if (*only >> i & 1)
                sql += ", " + EntityDescription::columnName(attributes[i].name);
        sql += " FROM " + entity.tableName();
    } else {
        sql = sqlFor(entity).select;
    }
    sql += whereClause(entity, conditions, 0);
    sql += " ORDER BY ";
    for (auto& o : order)
        sql += EntityDescription::columnName(entity.attributes()[o.attribute].name) + (o.ascending ? " ASC, " : " DESC, ");
    sql += "Z_PK";
    if (limit > 0)
        sql += " LIMIT " + std::to_string(limit);
    return sql;
}

namespace {

// Statements over a long list of left-out keys are made for one use, so the cache keeps only
// the short ones.
constexpr std::size_t kCachedExclusions = 32;

} // namespace

Expected<sqlite3_stmt*, ObjectStoreError> SqliteStore::aggregate(const std::string& sql, std::size_t exclusions,
                                                                 sqlite3_stmt*& transient)
{
    if (exclusions <= kCachedExclusions)
        return statement(sql);
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &transient, nullptr) != SQLITE_OK) {
        sqlite3_finalize(transient);
        transient = nullptr;
        return makeUnexpected(error(kCoreData, "The store could not run a query"));
    }
    return transient;
}

Expected<std::int64_t, ObjectStoreError> SqliteStore::countRows(const EntityDescription& entity,
                                                                const std::vector<RowCondition>& conditions,
                                                                const std::vector<std::int64_t>& excludedKeys)
{
    std::lock_guard lock(mutex_);
    sqlite3_stmt* transient = nullptr;
    auto stmt = aggregate("SELECT count(*) FROM " + entity.tableName()
                              + whereClause(entity, conditions, excludedKeys.size()),
                          excludedKeys.size(), transient);
    if (!stmt)
        return makeUnexpected(stmt.error());
    bindWhere(*stmt, conditions, excludedKeys);
    const int rc = sqlite3_step(*stmt);
    const std::int64_t count = rc == SQLITE_ROW ? sqlite3_column_int64(*stmt, 0) : 0;
    sqlite3_reset(*stmt);
    sqlite3_finalize(transient);
    if (rc != SQLITE_ROW)
        return makeUnexpected(error(kCoreData, "The store could not be read"));
    return count;
}

Expected<AttributeValue, ObjectStoreError> SqliteStore::maxValue(const EntityDescription& entity, std::size_t attribute,
                                                                 const std::vector<RowCondition>& conditions,
                                                                 const std::vector<std::int64_t>& excludedKeys)
{
    std::lock_guard lock(mutex_);
    const std::string column = EntityDescription::columnName(entity.attributes()[attribute].name);
    sqlite3_stmt* transient = nullptr;
    auto stmt = aggregate("SELECT max(" + column + ") FROM " + entity.tableName()
                              + whereClause(entity, conditions, excludedKeys.size()),
                          excludedKeys.size(), transient);
    if (!stmt)
        return makeUnexpected(stmt.error());
    bindWhere(*stmt, conditions, excludedKeys);
    const int rc = sqlite3_step(*stmt);
    AttributeValue value;
    if (rc == SQLITE_ROW)
        value = readValue(*stmt, 0, entity.attributes()[attribute].type);
    sqlite3_reset(*stmt);
    sqlite3_finalize(transient);
    if (rc != SQLITE_ROW)
        return makeUnexpected(error(kCoreData, "The store could not be read"));
    return value;
}

Expected<std::optional<StoredRow>, ObjectStoreError> SqliteStore::row(const EntityDescription& entity, std::int64_t primaryKey)
{
    std::lock_guard lock(mutex_);
    auto stmt = statement(sqlFor(entity).select + " WHERE Z_PK = ?");
    if (!stmt)
        return makeUnexpected(stmt.error());
    sqlite3_bind_int64(*stmt, 1, primaryKey);
    int rc = sqlite3_step(*stmt);
    std::optional<StoredRow> found;
    if (rc == SQLITE_ROW)
        found = readRow(entity, *stmt);
    sqlite3_reset(*stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return makeUnexpected(error(kCoreData, "The store could not be read"));
    return found;
}

// --- Metadata ---

Expected<std::string, ObjectStoreError> SqliteStore::readMetadataPlist()
{
    auto stmt = statement("SELECT Z_PLIST FROM Z_METADATA WHERE Z_VERSION = 1");
    if (!stmt)
        return makeUnexpected(stmt.error());
    const int rc = sqlite3_step(*stmt);
    std::string plist;
    if (rc == SQLITE_ROW)
        if (auto* p = static_cast<const char*>(sqlite3_column_blob(*stmt, 0)))
            plist.assign(p, static_cast<std::size_t>(sqlite3_column_bytes(*stmt, 0)));
    sqlite3_reset(*stmt);
    if (rc != SQLITE_ROW)
        return makeUnexpected(error(kCoreData, "The store's metadata could not be read"));
    return plist;
}

Expected<void, ObjectStoreError> SqliteStore::foldJournal()
{
    std::lock_guard lock(mutex_);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, &message);
    const std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        return makeUnexpected(error(kFileWriteUnknown, "The store's journal could not be folded into it: " + text));
    return {};
}

std::optional<std::string> SqliteStore::metadataValue(const std::string& key)
{
    std::lock_guard lock(mutex_);
    auto plist = readMetadataPlist();
    if (!plist)
        return std::nullopt;
    auto meta = nlohmann::json::parse(*plist, nullptr, false);
    if (!meta.is_object())
        return std::nullopt;
    auto it = meta.find(key);
    if (it == meta.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Expected<void, ObjectStoreError> SqliteStore::setMetadataValue(const std::string& key, const std::string& value)
{
    auto tx = beginTransaction();
    if (!tx)
        return makeUnexpected(tx.error());
    // Read inside the transaction: another process may have added keys of its own meanwhile.
    auto plist = readMetadataPlist();
    if (!plist)
        return makeUnexpected(plist.error());
    auto meta = nlohmann::json::parse(*plist, nullptr, false);
    if (!meta.is_object())
        return makeUnexpected(ObjectStoreError::make(kPersistentStoreSave, "The store's metadata could not be read"));
    meta[key] = value;
    const std::string text = meta.dump();
    auto stmt = statement("UPDATE Z_METADATA SET Z_PLIST = ? WHERE Z_VERSION = 1");
    if (!stmt)
        return makeUnexpected(stmt.error());
    sqlite3_bind_blob(*stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(*stmt);
    sqlite3_reset(*stmt);
    if (rc != SQLITE_DONE)
        return makeUnexpected(error(kPersistentStoreSave, "The store's metadata could not be written"));
    return tx->commit();
}

} // namespace tarnwick::platform
