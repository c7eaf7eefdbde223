#pragma once

// Binding helpers shared by the store's reads and its transactions.

#include "platform/objectstore/AttributeValue.h"
#include "platform/objectstore/SqliteStore.h"

#include <cstdint>
#include <string>

struct sqlite3_stmt;

namespace tarnwick::platform::sqlite_detail {

int bindValue(sqlite3_stmt* stmt, int position, const AttributeValue& value);
int bindKey(sqlite3_stmt* stmt, int position, std::int64_t key);

} // namespace tarnwick::platform::sqlite_detail

namespace tarnwick::platform {

// The statements of one entity, built once.
struct SqliteStore::EntitySql {
    std::string select;    // "SELECT Z_PK, Z_OPT, <columns> FROM <table>"
    std::string insert;
    std::string update;
    std::string remove;
    std::vector<std::size_t> toOne; // relationship indices stored as columns, in column order
};

} // namespace tarnwick::platform
