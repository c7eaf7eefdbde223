#pragma once
// How to load one store: where, of which type, and with which migration options.
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::platform {

struct StoreDescription {
    static constexpr const char* kSQLiteType = "SQLite";

    // The store file; "/dev/null" keeps the store in memory, as Core Data does.
    std::optional<std::filesystem::path> url;
    std::string type = kSQLiteType;
    // Accepted for the shape of the load call. This store knows one model version, so a store
    // written by another version has no source model to migrate from and is refused as
    // incompatible (code 134100) whatever these say.
    bool shouldMigrateStoreAutomatically = true;
    bool shouldInferMappingModelAutomatically = true;

    bool isInMemory() const { return url && *url == "/dev/null"; }
};

} // namespace tarnwick::platform
