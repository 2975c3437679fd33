/*
 * Tests the database layer on real files: opening connections, running statements, ending
 * transactions, and two connections competing for one file. Failures are provoked with bad paths,
 * a garbage file, a simulated full disk and held locks, and are checked by message and often by
 * error kind as well. The last tests open the same file more than once, since locking and foreign
 * keys show their effect between connections.
 */
#include "db/connection.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "db/columns.hpp"
#include "db/opener_testing.hpp"
#include "support/full_disk_vfs.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::db {
namespace {

using testing::connect;
using testing::exec_ok;
using testing::query_column;
using testing::query_rows;
using testing::query_text;
using testing::TempDir;

// WAL mode is recorded in the database file, but the other three settings belong to the connection
// and have to be applied at each open. The busy timeout is in milliseconds, so a blocked writer
// waits up to five seconds.
TEST(OpenConnection, AppliesTheConnectionRecipe) {
    TempDir tmp;
    auto db = connect(tmp / "recipe.sqlite3");
    EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_text(db, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(query_text(db, "PRAGMA synchronous"), "1");  // NORMAL
    EXPECT_EQ(query_text(db, "PRAGMA busy_timeout"), "5000");
}

// On a full disk a read still opens, read-only; a write, or a fault other than the missing
// space, fails as before with the cause the user can mend.
TEST(OpenConnection, AReadOpensReadOnlyWhenTheDiskIsFull) {
    struct Case {
        const char* label;
        int error;
        Access access;
        bool opens;
        const char* cause;
        ErrorKind kind;  // of the failed open, or of the refused write of a read-only one
    };
    // Lack of space, whether a full disk or a used-up quota, is forgiven for a read only. EIO with
    // the same read access shows that other faults are not.
    const Case cases[] = {
        {"a read, no space", ENOSPC, Access::read, true, "", ErrorKind::read_only},
        {"a read, over the quota", EDQUOT, Access::read, true, "", ErrorKind::read_only},
        {"a write, no space", ENOSPC, Access::read_write, false,
         "disk I/O error (No space left on device): ", ErrorKind::full},
        {"a read, another fault", EIO, Access::read, false,
         "disk I/O error (Input/output error): ", ErrorKind::io},
    };
    TempDir tmp;
    const auto path = tmp / "full.sqlite3";
    // The app's other connection: the WAL index exists, as it does while the app runs.
    auto holder = connect(path);
    exec_ok(holder, "CREATE TABLE t (a TEXT);INSERT INTO t VALUES ('kept')");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Lives for one iteration, so the open after the loop meets a disk with room. Being
        // declared before db, it also outlives that connection.
        testing::FullDiskVfs full(c.error);
        auto db = db::testing_hook::opener_at(path).open(c.access);
        if (!c.opens) {
            ASSERT_FALSE(db.has_value());
            // The message is built from a fixed prefix, the cause with the system's reason, and
            // the path.
            EXPECT_EQ(db.error().message(),
                      "failed to open sqlite database: " + std::string(c.cause) + path.string());
            EXPECT_EQ(db.error().kind(), c.kind);
            continue;
        }
        ASSERT_TRUE(db.has_value()) << db.error();
        EXPECT_EQ(query_text(*db, "SELECT a FROM t"), "kept");
        // The read-only fallback must still apply the connection settings, not just open the file.
        EXPECT_EQ(query_text(*db, "PRAGMA foreign_keys"), "1");
        auto write = db->exec("INSERT INTO t VALUES ('more')");
        ASSERT_FALSE(write.has_value());
        // Only the start is compared, so text may follow SQLite's own message.
        EXPECT_TRUE(write.error().message().starts_with("attempt to write a readonly database"))
            << write.error();
        EXPECT_EQ(write.error().kind(), c.kind);
    }
    // With room again, a read opens read-write as before.
    auto db = db::testing_hook::opener_at(path).open(Access::read);
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_TRUE(db->exec("INSERT INTO t VALUES ('more')").has_value());
}

TEST(OpenConnection, UnopenablePathsFailWithOneMessage) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "a-directory");
    struct Case {
        const char* label;
        std::filesystem::path path;
    };
    // The length 11 keeps the NUL inside the third path. A C string would end there and name a
    // file "db" in the working directory.
    const Case cases[] = {
        {"missing parent directory", tmp / "missing" / "db.sqlite3"},
        {"path is a directory", tmp / "a-directory"},
        {"path holds a NUL", std::filesystem::path(std::string("db\0.sqlite3", 11))},
        {"path is not UTF-8", tmp / std::string("bad\xff.sqlite3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto db = db::testing_hook::opener_at(c.path).open();
        ASSERT_FALSE(db.has_value());
        // The cause follows: the system's reason and the file, or why the path is refused.
        EXPECT_TRUE(db.error().message().starts_with("failed to open sqlite database: ")) << db.error();
    }
    // Shows that the path with the NUL was refused rather than cut short and opened.
    EXPECT_FALSE(std::filesystem::exists("db"));
}

TEST(OpenConnection, AFileThatIsNoDatabaseFailsAsCorrupt) {
    TempDir tmp;
    const auto path = tmp / "garbage.sqlite3";
    // The file has a plausible size, but its first bytes are not SQLite's header.
    std::ofstream(path) << std::string(4096, 'x');
    auto db = db::testing_hook::opener_at(path).open();
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().message(),
              "failed to open sqlite database: file is not a database: " + path.string());
    EXPECT_EQ(db.error().kind(), ErrorKind::corrupt);
}

TEST(Statement, ErrorsCarrySqliteMessages) {
    TempDir tmp;
    auto db = connect(tmp / "errors.sqlite3");
    exec_ok(db, "CREATE TABLE t (a TEXT NOT NULL UNIQUE)");

    // An unknown table is reported when the statement is prepared, before anything runs.
    auto missing = Statement::prepare(db, "SELECT * FROM missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "no such table: missing");
    EXPECT_EQ(missing.error().kind(), ErrorKind::other);

    // The batch compiles and runs one statement at a time, so the first insert has taken effect
    // when the second fails.
    auto batch = db.exec("INSERT INTO t VALUES ('x'); INSERT INTO nope VALUES (1)");
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().message(), "no such table: nope");
    // Statements of a batch before the failing one stay committed.
    EXPECT_EQ(query_column(db, "SELECT a FROM t"), std::vector<std::string>{"x"});

    auto insert = Statement::prepare(db, "INSERT INTO t VALUES (?1)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->bind_null(1));
    auto null_run = insert->run();
    ASSERT_FALSE(null_run.has_value());
    EXPECT_EQ(null_run.error().message(), "NOT NULL constraint failed: t.a");

    // SQLite's own reset hands back the code of a run that failed. Here the reset must succeed
    // after the refused NULL, so that a prepared statement can be used again and an error is
    // reported once.
    ASSERT_TRUE(insert->reset());
    ASSERT_TRUE(insert->bind(1, std::string_view("x")));
    auto duplicate = insert->run();
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().message(), "UNIQUE constraint failed: t.a");
    // A broken constraint has no kind of its own, so callers can tell it from other errors by
    // message only.
    EXPECT_EQ(duplicate.error().kind(), ErrorKind::other);
}

// Writes rows through one prepared insert and reads them back through one prepared select, using
// values that are easily damaged: empty against NULL text, an embedded NUL, the limits of int64
// and doubles that must return bit for bit.
TEST(Statement, BindsAndReadsValuesWithoutLoss) {
    TempDir tmp;
    auto db = connect(tmp / "values.sqlite3");
    exec_ok(db, "CREATE TABLE v (label TEXT, t TEXT, i INTEGER, r REAL)");
    auto insert = Statement::prepare(db, "INSERT INTO v VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(insert.has_value());

    const std::string with_nul("a\0b", 3);
    struct Case {
        const char* label;
        std::optional<std::string> text;
        int64_t integer;
        double real;
    };
    const Case cases[] = {
        {"empty", std::string(), 0, 0.0},
        {"null", std::nullopt, std::numeric_limits<int64_t>::min(), -1.5},
        {"nul byte", with_nul, std::numeric_limits<int64_t>::max(), 0.1},
        {"non-ascii", std::string("h\xc3\xa9llo \xf0\x9f\x98\x80"), 42, 1e300},
    };
    for (const auto& c : cases) {
        // SQLite refuses new bindings on a statement that has run and not been reset. A reset
        // keeps the old bindings, so the four values are bound anew for each row.
        ASSERT_TRUE(insert->reset());
        ASSERT_TRUE(insert->bind(1, std::string_view(c.label)));
        ASSERT_TRUE(insert->bind(2, c.text));
        ASSERT_TRUE(insert->bind(3, c.integer));
        ASSERT_TRUE(insert->bind(4, c.real));
        ASSERT_TRUE(insert->run());
    }

    auto select = Statement::prepare(db, "SELECT t, i, r FROM v WHERE label = ?1");
    ASSERT_TRUE(select.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(select->reset());
        ASSERT_TRUE(select->bind(1, std::string_view(c.label)));
        auto row = select->step();
        // The outer value says the step worked, the inner one that it produced a row.
        ASSERT_TRUE(row.has_value() && *row);
        EXPECT_EQ(read_optional_text(*select, 0).value(), c.text);
        // For the row with NULL the strict read has to fail where the optional read gives nullopt;
        // for the empty string both succeed.
        EXPECT_EQ(read_text(*select, 0).has_value(), c.text.has_value());
        EXPECT_EQ(read_int64(*select, 1), c.integer);
        EXPECT_EQ(read_optional_int64(*select, 1).value(), std::optional<int64_t>(c.integer));
        EXPECT_EQ(read_double(*select, 2), c.real);
        // Labels are unique, so the second step reports the end, which is false and not an error.
        auto done = select->step();
        ASSERT_TRUE(done.has_value());
        EXPECT_FALSE(*done);
    }
}

TEST(Transaction, RollsBackUnlessCommitted) {
    TempDir tmp;
    auto db = connect(tmp / "tx.sqlite3");
    exec_ok(db, "CREATE TABLE t (a TEXT)");
    {
        // Left without a commit, so the destructor has to roll the insert back.
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx.has_value()) << tx.error();
        exec_ok(db, "INSERT INTO t VALUES ('dropped')");
    }
    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx.has_value()) << tx.error();
        exec_ok(db, "INSERT INTO t VALUES ('kept')");
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(query_column(db, "SELECT a FROM t"), std::vector<std::string>{"kept"});
    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx.has_value()) << tx.error();
        exec_ok(db, "INSERT INTO t VALUES ('rolled back')");
        // The explicit rollback takes effect at once, as the query inside the scope shows, and
        // does not wait for the destructor.
        ASSERT_TRUE(tx->rollback());
        EXPECT_EQ(query_column(db, "SELECT a FROM t"), std::vector<std::string>{"kept"});
        // Once ended, neither a second end nor the destructor touches a later transaction.
        EXPECT_TRUE(tx->rollback());
        EXPECT_TRUE(tx->commit());
    }
    EXPECT_EQ(query_column(db, "SELECT a FROM t"), std::vector<std::string>{"kept"});
    // The connection is back in autocommit mode: a new transaction can start.
    auto again = Transaction::begin(db);
    EXPECT_TRUE(again.has_value()) << again.error();
}

// An immediate transaction holds the write lock from its start, so a second one waits for it
// instead of failing at its first write after reading.
TEST(Transaction, ImmediateTakesTheWriteLockAtOnce) {
    TempDir tmp;
    const auto path = tmp / "immediate.sqlite3";
    auto first = connect(path);
    auto second = connect(path);
    exec_ok(first, "CREATE TABLE t (a TEXT)");
    // Replaces the five-second wait, so a blocked write fails at once and the test can observe it.
    exec_ok(second, "PRAGMA busy_timeout = 0");

    struct Case {
        const char* label;
        Transaction::Mode mode;
        bool second_can_write;
    };
    // A deferred transaction takes no lock until its first statement, so the other connection can
    // still write. An immediate one has the write lock from the start.
    const Case cases[] = {
        {"deferred", Transaction::Mode::deferred, true},
        {"immediate", Transaction::Mode::immediate, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto tx = Transaction::begin(first, c.mode);
        ASSERT_TRUE(tx.has_value()) << tx.error();
        auto write = second.exec("INSERT INTO t VALUES ('second')");
        EXPECT_EQ(write.has_value(), c.second_can_write);
        if (!write) {
            EXPECT_EQ(write.error().message(), "database is locked");
            EXPECT_EQ(write.error().kind(), ErrorKind::busy);
        }
        // Ends the transaction and frees the lock, so the next case can begin its own on the same
        // connection.
        ASSERT_TRUE(tx->commit());
    }
}

// The first connection holds the write lock while a thread with its own connection tries to
// insert. The test watches that thread through /proc until it sleeps, commits, and then expects
// both rows.
TEST(Connections, SecondWriterWaitsForTheFirstToCommit) {
    TempDir tmp;
    const auto path = tmp / "busy.sqlite3";
    auto first = connect(path);
    exec_ok(first, "CREATE TABLE t (a TEXT)");

    auto tx = Transaction::begin(first);
    ASSERT_TRUE(tx.has_value()) << tx.error();
    exec_ok(first, "INSERT INTO t VALUES ('first')");  // holds the write lock from here

    // Polled by the main thread while the second one runs, hence atomic. Zero means that no id has
    // been published.
    std::atomic<pid_t> second_thread = 0;
    // Written by the second thread and read only after the join, so it needs no lock.
    Result<void> second_result;
    std::thread second([&] {
        auto db = db::testing_hook::opener_at(path).open();
        // Published after the open, so a sleep seen from then on belongs to the insert and not to
        // opening the file.
        second_thread = static_cast<pid_t>(::syscall(SYS_gettid));
        if (!db) {
            second_result = fail(db.error());
            return;
        }
        second_result = db->exec("INSERT INTO t VALUES ('second')");
    });
    // The commit comes only once the second writer sleeps in SQLite's busy wait, so the test
    // shows it waited rather than failing at once; nothing else on that thread sleeps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string seen = "no thread yet";
    while (std::chrono::steady_clock::now() < deadline) {
        if (const pid_t tid = second_thread) {
            // For a blocked thread this Linux file starts with the number of the system call it is
            // in. It can no longer be read once the thread is gone, which would mean the insert
            // ended without being seen to wait.
            std::ifstream syscall_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
            std::string first_word;
            if (!(syscall_file >> first_word)) {
                seen = "the second writer ended";
                break;
            }
            // A thread on the processor shows "running" instead of a system call number.
            seen = first_word == "running" ? "running" : "system call " + first_word;
            // Either call may carry the sleep, depending on the C library.
            if (first_word == std::to_string(SYS_nanosleep) ||
                first_word == std::to_string(SYS_clock_nanosleep)) {
                break;
            }
        }
        std::this_thread::yield();
    }
    // A non-fatal check, so the commit and the join below still run and the second writer is
    // released.
    EXPECT_TRUE(seen == "system call " + std::to_string(SYS_nanosleep) ||
                seen == "system call " + std::to_string(SYS_clock_nanosleep))
        << "the second writer never waited for the lock; last seen: " << seen;
    ASSERT_TRUE(tx->commit());
    second.join();

    ASSERT_TRUE(second_result.has_value()) << second_result.error();
    // Row ids grow with insertion, so this order shows that the second write landed after the
    // first.
    EXPECT_EQ(query_column(first, "SELECT a FROM t ORDER BY rowid"),
              (std::vector<std::string>{"first", "second"}));
}

// SQLite does not store the enforcement of foreign keys in the file. The first connection creates
// the tables and closes, so a second one must have switched enforcement on for itself.
TEST(Connections, ForeignKeysAreEnforcedOnEveryConnection) {
    TempDir tmp;
    const auto path = tmp / "fk.sqlite3";
    {
        auto db = connect(path);
        exec_ok(db,
                "CREATE TABLE parent (id TEXT PRIMARY KEY);"
                "CREATE TABLE child (id TEXT PRIMARY KEY, "
                "parent_id TEXT REFERENCES parent (id) ON DELETE CASCADE);"
                "INSERT INTO parent VALUES ('p');"
                "INSERT INTO child VALUES ('c', 'p');");
    }
    auto db = connect(path);
    auto orphan = db.exec("INSERT INTO child VALUES ('o', 'missing')");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().message(), "FOREIGN KEY constraint failed");
    // With enforcement off, the cascade would not run either and the child row would remain.
    exec_ok(db, "DELETE FROM parent");
    EXPECT_TRUE(query_rows(db, "SELECT * FROM child").empty());
}

}  // namespace
}  // namespace velmora::db
