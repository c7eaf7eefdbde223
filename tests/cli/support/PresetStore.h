#pragma once
// Preset stores for the command-line tool's tests, at the store file of the current HOME
// (paths::storeFile()): one written by the object store, as the application writes it, and one
// written by hand through the sqlite3 program in the same table layout, for contents the object
// store would never produce.
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct StoredItem {
    std::optional<std::string> itemType{}, path{}, displayAs{}, showAs{}, sortOrder{}, url{}, label{};
    std::int16_t order = 0;
};

struct StoredPreset {
    std::optional<std::string> name{};
    std::optional<platform::Uuid> id = platform::Uuid::generate();
    // The JSON text of the application list; none leaves the attribute empty.
    std::optional<std::string> apps{};
    std::int16_t order = 0;
    // Seconds since 2001-01-01.
    double createdAt = 0;
    std::vector<StoredItem> items{};
};

// The JSON array text of a list of entries.
std::string appsJSON(const std::vector<std::string>& entries);

// Saves the presets through the object store (creating the store when needed) and returns their
// store keys, in the order given. Throws on failure.
std::vector<std::int64_t> writeStore(const std::vector<StoredPreset>& presets);

// Runs SQL on the store file with the sqlite3 program, creating the folder; throws on failure.
void runStoreSQL(const std::string& sql);
// The store's preset and item tables as the object store lays them out, for hand-written stores.
std::string storeTablesSQL();
// An SQL text literal ('it''s'), or NULL.
std::string sqlText(const std::optional<std::string>& value);

} // namespace tarnwick::testing
