#include "db/connection.hpp"

#include <glib.h>
#include <sqlite3.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/quiesce.hpp"
#include "db/connection_gate.hpp"
#include "db/opener.hpp"

namespace velmora::db {

namespace {

constexpr int open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int busy_timeout_ms = 5000;
constexpr const char* connection_settings =
    "PRAGMA journal_mode = WAL;PRAGMA foreign_keys = ON;PRAGMA synchronous = NORMAL;";

// Failures of the file itself, whose bare text ("disk I/O error") hides what the user can fix.
bool is_file_failure(int code) {
    switch (code & 0xff) {
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return true;
        default:
            return false;
    }
}

// What a caller can do about a result code: wait for the lock, free space, restore the file, or
// use it read-only. A write that failed for lack of space shows as an I/O error with ENOSPC.
ErrorKind kind_of(int code, int system) {
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ErrorKind::busy;
        case SQLITE_FULL:
            return ErrorKind::full;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ErrorKind::corrupt;
        case SQLITE_READONLY:
            return ErrorKind::read_only;
        case SQLITE_IOERR:
            return system == ENOSPC || system == EDQUOT ? ErrorKind::full : ErrorKind::io;
        default:
            return ErrorKind::other;
    }
}

// SQLite's text, and for a failure of the file the system's cause and the file's path:
// "disk I/O error (No space left on device): /home/sam/.local/share/.../velmora.sqlite3".
std::string message_of(sqlite3* handle) {
    if (handle == nullptr) return "out of memory";
    std::string message = sqlite3_errmsg(handle);
    const int code = sqlite3_extended_errcode(handle);
    if (!is_file_failure(code)) return message;
    const int system = sqlite3_system_errno(handle);
    const int primary = code & 0xff;
    if (system != 0 && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) {
        message += " (" + core::error_text(system) + ")";
    }
    const char* file = sqlite3_db_filename(handle, "main");
    if (file != nullptr && *file != '\0') message += fmt::format(": {}", file);
    return message;
}

// The handle's last failure, of the kind its result code names.
Error error_of(sqlite3* handle) {
    if (handle == nullptr) return Error(message_of(handle));
    return Error(kind_of(sqlite3_extended_errcode(handle), sqlite3_system_errno(handle)),
                 message_of(handle));
}

// The handles the connection recipe opened and that are still open, so deleting all data can
// tell when none is left.
struct OpenHandles {
    std::mutex mutex;
    std::condition_variable none;
    std::unordered_set<sqlite3*> open;
    // Held shared while a connection opens, so once the bar is up no opening is under way.
    std::shared_mutex opening;
    bool barred = false;
};

OpenHandles& open_handles() {
    static OpenHandles* const handles = new OpenHandles();
    return *handles;
}

// One connection kept open between commands and otherwise unused. While it holds the file, a
// command's connection is never the last to close, so closing one neither checkpoints the log nor
// deletes it: the next command finds the log and its index in place, and a turn's writes cost
// no sync until an automatic checkpoint. Not counted among the open connections: barring new
// ones closes it first.
struct IdleConnection {
    std::mutex mutex;
    std::string path;
    sqlite3* handle = nullptr;
};

IdleConnection& idle_connection() {
    static IdleConnection* const idle = new IdleConnection();
    return *idle;
}

void close_idle_locked(IdleConnection& idle) {
    if (idle.handle == nullptr) return;
    sqlite3_close_v2(std::exchange(idle.handle, nullptr));
    idle.path.clear();
}

// After a read-write connection to `native` opened. One file at a time: another one replaces it.
void keep_idle_connection(const std::string& native) {
    auto& idle = idle_connection();
    std::lock_guard lock(idle.mutex);
    if (idle.handle != nullptr && idle.path == native) return;
    close_idle_locked(idle);
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(native.c_str(), &handle, open_flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return;
    }
    sqlite3_busy_timeout(handle, busy_timeout_ms);
    // A read opens the log and its index, which the connection then keeps.
    if (sqlite3_exec(handle, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(handle);
        return;
    }
    idle.handle = handle;
    idle.path = native;
}

void count_open(sqlite3* handle) {
    auto& handles = open_handles();
    std::lock_guard lock(handles.mutex);
    handles.open.insert(handle);
}

void close_counted(sqlite3* handle) {
    auto& handles = open_handles();
    {
        std::lock_guard lock(handles.mutex);
        if (handles.open.erase(handle) > 0 && handles.open.empty()) handles.none.notify_all();
    }
    sqlite3_close_v2(handle);
}

// A full disk shows as SQLITE_FULL, or as an I/O error whose cause is the missing space (the
// WAL index cannot grow).
bool is_out_of_space(sqlite3* handle) {
    if (handle == nullptr) return false;
    const int code = sqlite3_extended_errcode(handle) & 0xff;
    if (code == SQLITE_FULL) return true;
    const int system = sqlite3_system_errno(handle);
    return code == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT);
}

// The path as a "file:" URI: every byte but the plainest ones escaped, so none of them can start
// a query or end the name.
std::string file_uri(std::string_view path) {
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (g_ascii_isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += c;
        } else {
            uri += fmt::format("%{:02X}", byte);
        }
    }
    return uri;
}

// Reads without writing a byte: read-only, and the WAL index is not written either (SQLite keeps
// a private copy of it in memory when it cannot use the shared one). Nothing when this fails too,
// so the caller reports the read-write failure, the one the user can mend.
std::optional<Connection> open_read_only(const std::string& native) {
    const std::string uri = file_uri(native) + "?mode=ro&readonly_shm=1";
    sqlite3* handle = nullptr;
    const int rc =
        sqlite3_open_v2(uri.c_str(), &handle,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return std::nullopt;
    }
    count_open(handle);
    Connection db(handle);
    sqlite3_busy_timeout(handle, busy_timeout_ms);
    // Reading the schema here shows at once whether the file can be read this way.
    if (!db.exec("PRAGMA foreign_keys = ON;SELECT count(*) FROM sqlite_schema;")) {
        return std::nullopt;
    }
    return db;
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (m_handle != nullptr) close_counted(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

// close_v2 defers the close until statements that outlive the connection are finalized.
Connection::~Connection() {
    if (m_handle != nullptr) close_counted(m_handle);
}

Result<void> Connection::exec(std::string_view sql) {
    std::string owned(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_handle, owned.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    Error error = message != nullptr && !is_file_failure(rc)
                      ? Error(kind_of(rc, sqlite3_system_errno(m_handle)), message)
                      : error_of(m_handle);
    sqlite3_free(message);
    return fail(std::move(error));
}

std::string Connection::last_error() const {
    return m_handle != nullptr ? message_of(m_handle) : "";
}

int64_t Connection::changes() const {
    return m_handle != nullptr ? sqlite3_changes64(m_handle) : 0;
}

bool Connection::in_transaction() const {
    return m_handle != nullptr && sqlite3_get_autocommit(m_handle) == 0;
}

Result<Statement> Statement::prepare(Connection& db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(error_of(db.get()));
    }
    return Statement(db.get(), stmt);
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

namespace {

Result<void> check_bind(sqlite3* db, int rc) {
    if (rc == SQLITE_OK) return {};
    return fail(error_of(db));
}

}  // namespace

Result<void> Statement::bind(int index, std::string_view text) {
    // A null data pointer would bind SQL NULL; an empty text must stay an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    return check_bind(
        m_db, sqlite3_bind_text64(m_stmt, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, int64_t value) {
    return check_bind(m_db, sqlite3_bind_int64(m_stmt, index, value));
}

Result<void> Statement::bind(int index, double value) {
    return check_bind(m_db, sqlite3_bind_double(m_stmt, index, value));
}

Result<void> Statement::bind_null(int index) {
    return check_bind(m_db, sqlite3_bind_null(m_stmt, index));
}

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
    if (!text) return bind_null(index);
    return bind(index, std::string_view(*text));
}

Result<bool> Statement::step() {
    // SQL of only comments or white space prepares to no statement: nothing to do.
    if (m_stmt == nullptr) return false;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error_of(m_db));
}

Result<void> Statement::run() {
    while (true) {
        auto row = step();
        if (!row) return fail(row.error());
        if (!*row) return {};
    }
}

// sqlite3_reset repeats the error of the last step, which step() has already reported; the
// statement is reset either way.
Result<void> Statement::reset() {
    sqlite3_reset(m_stmt);
    return {};
}

Result<Transaction> Transaction::begin(Connection& db, Mode mode) {
    if (mode == Mode::deferred) {
        if (auto r = db.exec("BEGIN DEFERRED"); !r) return fail(r.error());
        return Transaction(&db, WriterLock{});
    }
    auto writer = WriterLock::acquire();
    if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return fail(r.error());
    return Transaction(&db, std::move(writer));
}

Transaction::~Transaction() {
    (void)rollback();
}

// A COMMIT can fail on a busy database and leave the transaction open.
Result<void> Transaction::commit() {
    if (m_db == nullptr) return {};
    if (auto r = m_db->exec("COMMIT"); !r) return r;
    m_db = nullptr;
    m_writer.release();
    return {};
}

// SQLite may already have rolled back on its own after some errors (full disk, I/O); only
// an open transaction is rolled back here.
Result<void> Transaction::rollback() {
    // The writer lock goes only once SQLite's write lock is gone too.
    const WriterLock writer = std::move(m_writer);
    Connection* db = std::exchange(m_db, nullptr);
    if (db == nullptr || !db->in_transaction()) return {};
    return db->exec("ROLLBACK");
}

namespace {

Result<Connection> open_with_recipe(const std::filesystem::path& db_path, Access access) {
    const std::string& native = db_path.native();
    // SQLite would stop at a NUL and open a different file.
    if (native.find('\0') != std::string::npos ||
        !g_utf8_validate_len(native.data(), native.size(), nullptr)) {
        return fail("failed to open sqlite database: the path is not valid text");
    }
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(native.c_str(), &handle, open_flags, nullptr);
    if (rc != SQLITE_OK) {
        Error cause = error_of(handle);
        if (cause.message().find(native) == std::string::npos) cause = cause.context("", ": " + native);
        const bool full = is_out_of_space(handle);
        sqlite3_close_v2(handle);
        if (full && access == Access::read) {
            if (auto reader = open_read_only(native)) return std::move(*reader);
        }
        return fail(std::move(cause).context("failed to open sqlite database: "));
    }
    count_open(handle);
    Connection db(handle);
    sqlite3_busy_timeout(handle, busy_timeout_ms);
    // The first statements read the file: a corrupt one, or a folder we may not write, shows here.
    if (auto r = db.exec(connection_settings); !r) {
        if (access == Access::read && is_out_of_space(handle)) {
            db = Connection();
            if (auto reader = open_read_only(native)) return std::move(*reader);
        }
        return fail(std::move(r.error()).context("failed to open sqlite database: "));
    }
    return db;
}

}  // namespace

Result<Connection> Opener::open(Access access) const {
    auto& handles = open_handles();
    std::shared_lock opening(handles.opening);
    // A file made now would be an empty one in place of the removed database.
    if (handles.barred) return fail(ErrorKind::cancelled, std::string(core::restarting_message));
    auto db = open_with_recipe(m_db_path, access);
    // Under the opening lock, so no idle connection opens once the bar is up.
    if (db && sqlite3_db_readonly(db->get(), "main") == 0) keep_idle_connection(m_db_path.native());
    return db;
}

Result<Connection> Opener::open_exclusive() const {
    return open_with_recipe(m_db_path, Access::read_write);
}

void bar_new_connections() {
    auto& handles = open_handles();
    std::unique_lock opening(handles.opening);
    handles.barred = true;
    close_idle_connection();
}

void close_idle_connection() {
    auto& idle = idle_connection();
    std::lock_guard lock(idle.mutex);
    close_idle_locked(idle);
}

void allow_new_connections() {
    auto& handles = open_handles();
    std::unique_lock opening(handles.opening);
    handles.barred = false;
}

std::size_t open_connection_count() {
    auto& handles = open_handles();
    std::lock_guard lock(handles.mutex);
    return handles.open.size();
}

bool wait_until_no_connection(std::chrono::steady_clock::time_point deadline) {
    auto& handles = open_handles();
    std::unique_lock lock(handles.mutex);
    return handles.none.wait_until(lock, deadline, [&] { return handles.open.empty(); });
}

}  // namespace velmora::db
