#include "platform/objectstore/SqliteStore.h"
#include "platform/objectstore/SqliteStoreInternal.h"

#include <sqlite3.h>

namespace tarnwick::platform {

using namespace objectstore_error;
using sqlite_detail::bindKey;
using sqlite_detail::bindValue;

// --- Transaction ---

SqliteStore::Transaction::Transaction(SqliteStore& store)
    : store_(&store)
    , lock_(store.mutex_)
{
}

SqliteStore::Transaction::Transaction(Transaction&& other) noexcept
    : store_(other.store_)
    , lock_(std::move(other.lock_))
    , open_(other.open_)
{
    other.open_ = false;
}

SqliteStore::Transaction::~Transaction()
{
    if (open_)
        sqlite3_exec(store_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Expected<SqliteStore::Transaction, ObjectStoreError> SqliteStore::beginTransaction()
{
    Transaction tx(*this);
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        tx.open_ = false;
        return makeUnexpected(error(kPersistentStoreSave, "The store could not start saving"));
    }
    return tx;
}

Expected<std::int64_t, ObjectStoreError> SqliteStore::Transaction::maxPrimaryKey(const EntityDescription& entity)
{
    auto stmt = store_->statement("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = ?");
    if (!stmt)
        return makeUnexpected(stmt.error());
    sqlite3_bind_int(*stmt, 1, entity.entityNumber());
    int rc = sqlite3_step(*stmt);
    std::int64_t max = rc == SQLITE_ROW ? sqlite3_column_int64(*stmt, 0) : 0;
    sqlite3_reset(*stmt);
    if (rc != SQLITE_ROW)
        return makeUnexpected(store_->error(kPersistentStoreSave, "The store's key table could not be read"));
    return max;
}

Expected<void, ObjectStoreError> SqliteStore::Transaction::setMaxPrimaryKey(const EntityDescription& entity, std::int64_t value)
{
    auto stmt = store_->statement("UPDATE Z_PRIMARYKEY SET Z_MAX = ? WHERE Z_ENT = ?");
    if (!stmt)
        return makeUnexpected(stmt.error());
    sqlite3_bind_int64(*stmt, 1, value);
    sqlite3_bind_int(*stmt, 2, entity.entityNumber());
    int rc = sqlite3_step(*stmt);
    sqlite3_reset(*stmt);
    if (rc != SQLITE_DONE)
        return makeUnexpected(store_->error(kPersistentStoreSave, "The store's key table could not be written"));
    return {};
}

namespace {
int bindRow(sqlite3_stmt* stmt, int position, const std::vector<AttributeValue>& values,
            const std::vector<std::int64_t>& toOneKeys, const std::vector<std::size_t>& toOne)
{
    for (auto& v : values)
        bindValue(stmt, position++, v);
    for (auto i : toOne)
        bindKey(stmt, position++, toOneKeys[i]);
    return position;
}
} // namespace

Expected<void, ObjectStoreError> SqliteStore::Transaction::insertRow(const EntityDescription& entity, std::int64_t primaryKey,
                                                                    const std::vector<AttributeValue>& values,
                                                                    const std::vector<std::int64_t>& toOneKeys)
{
    const auto& sql = store_->sqlFor(entity);
    auto stmt = store_->statement(sql.insert);
    if (!stmt)
        return makeUnexpected(stmt.error());
    sqlite3_bind_int64(*stmt, 1, primaryKey);
    bindRow(*stmt, 2, values, toOneKeys, sql.toOne);
    int rc = sqlite3_step(*stmt);
    sqlite3_reset(*stmt);
    if (rc != SQLITE_DONE)
        return makeUnexpected(store_->error(kPersistentStoreSave, "The store could not save a new " + entity.name()));
    return {};
}

Expected<bool, ObjectStoreError> SqliteStore::Transaction::updateRow(const EntityDescription& entity, std::int64_t primaryKey,
                                                                    std::int64_t version,
                                                                    const std::vector<AttributeValue>& values,
                                                                    const std::vector<std::int64_t>& toOneKeys)
{
    const auto& sql = store_->sqlFor(entity);
    auto stmt = store_->statement(sql.update);
    if (!stmt)
        return makeUnexpected(stmt.error());
    int position = bindRow(*stmt, 1, values, toOneKeys, sql.toOne);
    sqlite3_bind_int64(*stmt, position++, primaryKey);
    sqlite3_bind_int64(*stmt, position, version);
    int rc = sqlite3_step(*stmt);
    sqlite3_reset(*stmt);
    if (rc != SQLITE_DONE)
        return makeUnexpected(store_->error(kPersistentStoreSave, "The store could not save a changed " + entity.name()));
    return sqlite3_changes(store_->db_) == 1;
}

Expected<void, ObjectStoreError> SqliteStore::Transaction::deleteRow(const EntityDescription& entity, std::int64_t primaryKey)
{
    auto stmt = store_->statement(store_->sqlFor(entity).remove);
    if (!stmt)
        return makeUnexpected(stmt.error());
    sqlite3_bind_int64(*stmt, 1, primaryKey);
    int rc = sqlite3_step(*stmt);
    sqlite3_reset(*stmt);
    if (rc != SQLITE_DONE)
        return makeUnexpected(store_->error(kPersistentStoreSave, "The store could not delete a " + entity.name()));
    return {};
}

Expected<void, ObjectStoreError> SqliteStore::Transaction::commit()
{
    if (sqlite3_exec(store_->db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return makeUnexpected(store_->error(kPersistentStoreSave, "The store could not finish saving"));
    open_ = false;
    return {};
}

} // namespace tarnwick::platform
