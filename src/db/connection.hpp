#pragma once

// SQLite connections, statements and transactions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "db/writer_lock.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::db {

// One open SQLite connection, owned by the command step that opened it; closed on destruction.
class Connection {
  public:
    Connection() = default;
    explicit Connection(sqlite3* handle) : m_handle(handle) {}
    Connection(Connection&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Runs a batch of statements, each committing on its own. Errors are SQLite's message. It
    // takes no writer lock: it serves the connection recipe and scripts inside a transaction.
    Result<void> exec(std::string_view sql);
    // The connection's current error message.
    std::string last_error() const;
    int64_t changes() const;
    // Whether an explicit transaction is open on this connection.
    bool in_transaction() const;

  private:
    sqlite3* m_handle = nullptr;
};

// A prepared statement with bound parameters; values are never formatted into SQL.
class Statement {
  public:
    static Result<Statement> prepare(Connection& db, std::string_view sql);

    Statement(Statement&& other) noexcept
        : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are 1-based, as in SQL ("?1").
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, int64_t value);
    Result<void> bind(int index, double value);
    Result<void> bind_null(int index);
    Result<void> bind(int index, const std::optional<std::string>& text);

    // true when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to completion, for statements that return no rows.
    Result<void> run();
    Result<void> reset();

    // Columns are read through db/columns.hpp, which refuses a value of another storage class.
    sqlite3_stmt* get() const { return m_stmt; }

  private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// A transaction that rolls back unless committed. Every transaction that writes is immediate:
// it takes the process's writer lock and then SQLite's write lock at once, so neither a writer
// of this process nor a read-then-write can fail midway on another writer. Deferred is for read
// snapshots only; it takes no lock and must not write.
class Transaction {
  public:
    enum class Mode { deferred, immediate };

    static Result<Transaction> begin(Connection& db, Mode mode = Mode::deferred);
    Transaction(Transaction&& other) noexcept
        : m_db(std::exchange(other.m_db, nullptr)), m_writer(std::move(other.m_writer)) {}
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // A commit that succeeds, or a rollback, ends the transaction; later calls do nothing. A
    // failed commit leaves it open for rollback() or the destructor.
    Result<void> commit();
    Result<void> rollback();

  private:
    Transaction(Connection* db, WriterLock writer) : m_db(db), m_writer(std::move(writer)) {}
    Connection* m_db = nullptr;
    WriterLock m_writer;
};

// What the caller will do with the connection.
enum class Access {
    read_write,
    // Reads alone: where a read-write open fails for lack of space, the file is opened read-only
    // instead, so history and export still work on a full disk.
    read,
};

// Connections are opened through a `db::Opener` (db/opener.hpp).

}  // namespace velmora::db
