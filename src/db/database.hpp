#pragma once

// Creating and migrating the database file.

#include <filesystem>

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

inline constexpr const char* database_file_name = "velmora.sqlite3";

// Creates the data directory (mode 0700) and the database file (mode 0600), creates or migrates
// the schema, runs the smoke-test seeds, closes its connection and answers the file's path.
// Makes the data directory, private to the user (only the final directory is made private;
// existing directories keep their mode).
Result<void> create_data_directory(const std::filesystem::path& dir);

Result<std::filesystem::path> open_database(const Result<std::filesystem::path>& app_data_dir);

// Exposed for tests of crafted databases.
Result<bool> migration_applied(Connection& db, std::string_view key);
Result<void> record_migration(Connection& db, std::string_view key);
Result<bool> column_exists(Connection& db, std::string_view table, std::string_view column);
Result<bool> pass_a_columns_present(Connection& db);
Result<bool> compaction_columns_present(Connection& db);
Result<bool> profile_key_exists(Connection& db);
Result<void> apply_migration(Connection& db, std::string_view key, std::string_view script,
                             std::string_view failure_message);

}  // namespace velmora::db
