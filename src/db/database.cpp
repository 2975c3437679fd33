/*
 * Brings the database file into being and up to date before the rest of the program uses it.
 * open_database drives the sequence: directory, leftover companion files, private file,
 * connection, schema_migrations table, the ordered migrations, then the seeds, stopping at the
 * first error. Progress is held in the schema_migrations table, so a script recorded there is not
 * run again. Guarded migrations also look at the columns themselves, which covers databases that
 * have the change but no record of it. Statements run on one connection, and each script gets its
 * own transaction.
 */
#include "db/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/embedded.hpp"
#include "core/process.hpp"
#include "db/opener.hpp"
#include "db/qa_seed.hpp"
#include "db/sql.hpp"

namespace velmora::db {

namespace {

// Run on every start, hence IF NOT EXISTS. The primary key on name is what lets record_migration
// ignore a second record of the same script.
constexpr const char* create_schema_migrations =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "name TEXT PRIMARY KEY, "
    "applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)";

// Which columns to look for before running a script. apply_guarded treats every value but
// pass_a_columns as the compaction check, so a new guard needs its own branch there.
enum class Guard { none, pass_a_columns, compaction_columns };

struct Migration {
    // Both the embedded script's name and the name stored in schema_migrations. Renaming one makes
    // existing databases see it as not yet applied.
    std::string_view key;
    std::string_view failure_message;
    Guard guard;
};

// Order of application; the two 0005 scripts run memory settings first.
constexpr std::array<Migration, 16> migrations{{
    {"0001_initial.sql", "failed to apply initial migration", Guard::none},
    {"0002_conversation_sessions.sql", "failed to apply conversation session migration",
     Guard::none},
    {"0003_memory_enabled_setting.sql", "failed to apply memory enabled setting migration",
     Guard::none},
    {"0004_full_memory_schema.sql", "failed to apply full memory schema migration", Guard::none},
    {"0005_memory_settings.sql", "failed to apply memory settings migration", Guard::none},
    {"0005_pass_a.sql", "failed to apply pass a migration", Guard::pass_a_columns},
    {"0006_compaction_columns.sql", "failed to apply compaction columns migration",
     Guard::compaction_columns},
    {"0007_embedding_columns.sql", "failed to apply embedding columns migration", Guard::none},
    {"0008_companion_features.sql", "failed to apply companion features migration", Guard::none},
    {"0009_language_learning.sql", "failed to apply language learning migration", Guard::none},
    {"0010_mode_runtime.sql", "failed to apply mode runtime migration", Guard::none},
    {"0011_message_order_and_totals.sql", "failed to apply message order and totals migration",
     Guard::none},
    {"0012_memory_fact_key_index.sql", "failed to apply memory fact key index migration",
     Guard::none},
    {"0013_memory_vector_stamps.sql", "failed to apply memory vector stamps migration",
     Guard::none},
    {"0014_course_digest_row.sql", "failed to apply course digest row migration", Guard::none},
    {"0015_history_order_index.sql", "failed to apply history order index migration", Guard::none},
}};

// Matches the whole name exactly. A null answer makes open_database stop with that migration's
// failure message.
const embedded::EmbeddedFile* find_script(std::string_view key) {
    for (const auto& file : embedded::embedded_migrations()) {
        if (file.name == key) return &file;
    }
    return nullptr;
}

// The answer is whether the first step yields a row; the selected value is never read.
Result<bool> query_has_row(Connection& db, std::string_view sql, std::string_view param) {
    auto statement = prepare(db, sql, param);
    if (!statement) return fail(std::move(statement.error()));
    return statement->step();
}

// The script and its record commit together, so a failure part-way leaves neither behind.
Result<void> run_and_record(Connection& db, std::string_view key, std::string_view script,
                            std::string_view failure_message) {
    // Immediate mode takes SQLite's write lock at the start, so a busy database shows up here and
    // not halfway through the script.
    auto tx = Transaction::begin(db, Transaction::Mode::immediate);
    if (!tx) return fail(tx.error());
    // The cause goes with it: a full disk and a broken script need different help.
    if (auto r = db.exec(script); !r) {
        return fail(std::move(r.error()).context(fmt::format("{}: ", failure_message)));
    }
    if (auto r = record_migration(db, key); !r) return r;
    if (auto r = tx->commit(); !r) {
        return fail(std::move(r.error()).context(fmt::format("{}: ", failure_message)));
    }
    return {};
}

// Runs the script only if it is neither recorded nor already reflected in the columns. With 0006
// unrecorded and its three columns present, only the record is written; with two of the three
// present, the script runs.
Result<void> apply_guarded(Connection& db, const Migration& migration, std::string_view script) {
    auto applied = migration_applied(db, migration.key);
    if (!applied) return fail(applied.error());
    if (!*applied) {
        auto present = migration.guard == Guard::pass_a_columns ? pass_a_columns_present(db)
                                                                : compaction_columns_present(db);
        if (!present) return fail(present.error());
        if (!*present) return run_and_record(db, migration.key, script, migration.failure_message);
    }
    // Reached both when the record exists and when only the columns do. In the first case the
    // insert is ignored and changes nothing.
    return record_migration(db, migration.key);
}

Result<bool> all_columns_present(Connection& db, std::string_view table,
                                 std::initializer_list<std::string_view> columns) {
    for (auto column : columns) {
        auto exists = column_exists(db, table, column);
        // Stops at the first missing column or failed query and hands that result on, so false and
        // an error stay distinct. An empty list would answer true.
        if (!exists || !*exists) return exists;
    }
    return true;
}

}  // namespace

Result<void> create_data_directory(const std::filesystem::path& dir) {
    const auto fail_create = [&](const std::string& cause) {
        return fail(fmt::format("failed to create app data directory: {}: {}", cause,
                                dir.string()));
    };
    // c_str() would end at an embedded NUL and mkdir would then make a different, shorter path.
    if (dir.empty() || dir.native().find('\0') != std::string::npos) {
        return fail("failed to create app data directory");
    }
    // A trailing slash leaves no filename: "/a/b/" becomes "/a/b". Otherwise its parent would be
    // "/a/b" itself, created below with ordinary permissions, and mkdir would find it already
    // there.
    std::filesystem::path target = dir.has_filename() ? dir : dir.parent_path();
    std::error_code ec;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail_create(ec.message());
    }
    // A plain mkdir for the last step tells whether this call made the directory; only then is its
    // mode set.
    if (::mkdir(target.c_str(), 0700) == 0) {
        // mkdir's mode is narrowed by the umask but never widened; chmod makes it exact.
        if (::chmod(target.c_str(), 0700) != 0) return fail_create(core::error_text(errno));
        return {};
    }
    // Kept before is_directory, whose own system calls may change errno. EEXIST also arises for a
    // regular file, so the path must prove to be a directory, or a link to one.
    const int error = errno;
    if (error == EEXIST && std::filesystem::is_directory(target, ec)) return {};
    return fail_create(core::error_text(error));
}

namespace {

// SQLite creates a new file with the process umask; create it private first. The journal
// companions take the database file's mode.
Result<void> create_private_file(const std::filesystem::path& path) {
    const auto failed = [&](int error) {
        return fail(fmt::format("failed to open sqlite database: {}: {}", core::error_text(error),
                                path.string()));
    };
    // Neither O_EXCL nor O_TRUNC is given, so an existing database is opened with its contents
    // intact.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return failed(errno);
    // Sets the mode on an existing file too, not just on a new one whose mode the umask may have
    // narrowed.
    int rc = ::fchmod(fd, 0600);
    // Saved because close may overwrite errno; it has meaning only when rc is not zero.
    const int error = errno;
    ::close(fd);
    if (rc != 0) return failed(error);
    return {};
}

// A log or index of a database that is gone (a delete cut short between its removals) would be
// read into the new file and fail every start; it holds nothing of a database that exists.
void remove_stray_companions(const std::filesystem::path& path) {
    std::error_code error;
    // The link itself is examined, so a dangling symlink still counts as a database and its
    // companions stay.
    const auto status = std::filesystem::symlink_status(path, error);
    // Any other error leaves it unknown whether the database exists, and then nothing is removed.
    if (error && error != std::errc::no_such_file_or_directory) return;
    if (std::filesystem::exists(status)) return;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::filesystem::path companion = path.string() + suffix;
        std::error_code ignored;
        if (!std::filesystem::exists(std::filesystem::symlink_status(companion, ignored))) continue;
        if (std::filesystem::remove(companion, error)) {
            std::fprintf(stderr, "WARNING: removed %s: no database beside it\n", companion.c_str());
        } else {
            std::fprintf(stderr, "WARNING: could not remove %s (no database beside it): %s\n",
                         companion.c_str(), error.message().c_str());
        }
        std::fflush(stderr);
    }
}

}  // namespace

// Needs the schema_migrations table; without it the query fails instead of answering false.
Result<bool> migration_applied(Connection& db, std::string_view key) {
    return query_has_row(db, "SELECT 1 FROM schema_migrations WHERE name = ?1", key);
}

// A repeated key keeps its first applied_at.
Result<void> record_migration(Connection& db, std::string_view key) {
    return execute(db,
                   "INSERT OR IGNORE INTO schema_migrations (name, applied_at) VALUES (?1, "
                   "CURRENT_TIMESTAMP)",
                   key);
}

// The table name is bound rather than spliced into PRAGMA text.
Result<bool> column_exists(Connection& db, std::string_view table, std::string_view column) {
    // A table that does not exist gives no rows, so the answer is false and not an error.
    auto statement =
        prepare(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table, column);
    if (!statement) return fail(std::move(statement.error()));
    return statement->step();
}

// True only if the session columns, the domain column in all four tables and the thinking_level
// profile row are all there. Unlike the column checks, the last query fails if the profile table
// is missing.
Result<bool> pass_a_columns_present(Connection& db) {
    auto sessions = all_columns_present(
        db, "conversation_sessions",
        {"mode", "provider_thread_id", "provider_thread_provider", "compaction_count"});
    if (!sessions || !*sessions) return sessions;
    for (auto table :
         {"episodes", "semantic_facts", "procedural_preferences", "relationship_events"}) {
        auto domain = column_exists(db, table, "domain");
        if (!domain || !*domain) return domain;
    }
    return profile_key_exists(db);
}

Result<bool> compaction_columns_present(Connection& db) {
    return all_columns_present(db, "conversation_sessions",
                               {"summary_text", "summary_token_count", "last_compacted_at"});
}

Result<bool> profile_key_exists(Connection& db) {
    return query_has_row(db, "SELECT 1 FROM profile WHERE key = ?1 LIMIT 1", "thinking_level");
}

Result<void> apply_migration(Connection& db, std::string_view key, std::string_view script,
                             std::string_view failure_message) {
    auto applied = migration_applied(db, key);
    if (!applied) return fail(applied.error());
    // Only the key is compared, so editing a script has no effect on databases that already
    // recorded it.
    if (*applied) return {};
    return run_and_record(db, key, script, failure_message);
}

Result<std::filesystem::path> open_database(const Result<std::filesystem::path>& app_data_dir) {
    if (!app_data_dir) return fail("failed to resolve app data directory");
    if (auto r = create_data_directory(*app_data_dir); !r) return fail(r.error());

    std::filesystem::path path = *app_data_dir / database_file_name;
    // Has to come before create_private_file: once the new file exists, the check would take it
    // for a live database and leave the stale companions.
    remove_stray_companions(path);
    if (auto r = create_private_file(path); !r) return fail(r.error());

    auto db = Opener(path).open();
    if (!db) return fail(db.error());
    if (auto r = db->exec(create_schema_migrations); !r) return fail(r.error());

    // Each script commits separately. If 0008 fails, 0001 to 0007 stay recorded and the next start
    // resumes at 0008.
    for (const auto& migration : migrations) {
        const auto* script = find_script(migration.key);
        if (script == nullptr) return fail(std::string(migration.failure_message));
        auto applied =
            migration.guard == Guard::none
                ? apply_migration(*db, migration.key, script->contents, migration.failure_message)
                : apply_guarded(*db, migration, script->contents);
        if (!applied) return fail(applied.error());
    }

    // The seeds are called on every open, after the last migration, so they find the full schema.
    if (auto r = seed_qa_settings(*db); !r) return fail(r.error());
    if (auto r = seed_qa_conversation(*db); !r) return fail(r.error());
    return path;
}

}  // namespace velmora::db
