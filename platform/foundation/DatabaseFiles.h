#pragma once
// The files SQLite opens beside a database: its rollback journal ("-journal"), its write-ahead
// log ("-wal") and that log's shared-memory index ("-shm"). SQLite reads a journal it finds
// before it reads the database itself, so whatever lies at those names is opened as surely as
// the database: a FIFO there blocks the first read for ever (and every program that waits on
// it), a folder or a device is no journal. They must be regular files or absent, as the
// database must; SQLite's guidance is to leave such files where they are, never to delete them,
// so a program that finds one of another kind reports the store as unreadable and touches
// nothing.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwick::platform {

inline constexpr std::array<std::string_view, 3> kDatabaseCompanionSuffixes{"-journal", "-wal", "-shm"};

// The first companion of `database` that exists and is not a regular file (links followed; a
// link that leads nowhere counts as not regular), none when each is a regular file or absent.
// They are looked for beside the file the database's own links lead to, where SQLite looks.
std::optional<std::filesystem::path> irregularDatabaseCompanion(const std::filesystem::path& database);

} // namespace tarnwick::platform
