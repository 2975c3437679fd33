// get_history and export_all_data at 10,000, 50,000 and 100,000 messages, each beside two
// hand-written readers of the same rows (SQLite's C API and direct string appends) that write the
// same bytes: one asking SQLite for the app's order, one reading the messages in rowid order
// (the seed's order too). The ratios are our overhead over each floor; the cost per 1,000
// messages shows whether it stays linear.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/data_commands.hpp"
#include "command/row.hpp"
#include "db/connection.hpp"
#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "llm/conversation_commands.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

// Each fixture is built from whole conversations of this size, so message counts have to be
// multiples of it: 10,000 messages make 100 conversations.
constexpr int messages_per_conversation = 100;

// ---- the floor: rows straight into text -------------------------------------------------

// Escaping as the product's writer does for valid UTF-8 (the rows are checked on the way in).
void append_quoted(std::string& out, const unsigned char* text, int size) {
    out += '"';
    for (int i = 0; i < size; ++i) {
        // The unsigned type matters for the range test below: as a signed char, a UTF-8 byte such
        // as 0xC3 would be negative, count as less than 0x20 and be escaped as a control
        // character.
        const unsigned char c = text[i];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Writes one column of the current row as a JSON value, chosen by the type SQLite stored: null and
// integers go out bare, everything else as a quoted string of its text form. The row must still be
// current, since the text belongs to the statement until its next step.
void append_column(std::string& out, sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            out += "null";
            break;
        case SQLITE_INTEGER: {
            // The longest 64-bit integer, -9223372036854775808, takes 20 characters. to_chars
            // writes no terminator, so the append below goes by the end pointer.
            char buffer[24];
            auto end = std::to_chars(buffer, buffer + sizeof buffer,
                                     static_cast<long long>(sqlite3_column_int64(stmt, column)))
                           .ptr;
            out.append(buffer, end);
            break;
        }
        default:
            append_quoted(out, sqlite3_column_text(stmt, column),
                          sqlite3_column_bytes(stmt, column));
    }
}

// One key of an output object and where its value comes from. The column number is a position in
// the matching SELECT list, so a change to a query's columns has to be carried into both member
// tables that read it.
struct Member {
    const char* key;  // already quoted, with its colon
    int column;       // -1: the attachments of the message
};

// Writes the current row as an object with its keys in the order of the member table. The
// attachments argument is used only by a member with column -1, and a null pointer there gives an
// empty array.
void append_object(std::string& out, sqlite3_stmt* stmt, const std::vector<Member>& members,
                   const std::string* attachments) {
    out += '{';
    bool first = true;
    for (const auto& member : members) {
        if (!first) out += ',';
        first = false;
        out += member.key;
        if (member.column < 0) {
            if (attachments) {
                out += *attachments;
            } else {
                out += "[]";
            }
        } else {
            append_column(out, stmt, member.column);
        }
    }
    out += '}';
}

// The caller owns the returned statement and must finalize it before closing the connection. An
// SQL error ends the program, so a floor never gets timed on a query that did not run.
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
}

// The join leaves conversations without messages in the result with a NULL count, which COALESCE
// turns into 0. Conversations with equal times are ordered by id, descending; the seed has such
// ties as soon as there are more than 60 conversations.
constexpr const char* conversation_sql =
    "SELECT sessions.id, sessions.title, sessions.preview, sessions.updated_at, "
    "COALESCE(message_counts.message_count, 0), sessions.compaction_count, "
    "sessions.provider_thread_id, sessions.provider_thread_provider, sessions.mode "
    "FROM conversation_sessions AS sessions LEFT JOIN (SELECT conversation_id, COUNT(*) AS "
    "message_count FROM conversations GROUP BY conversation_id) AS message_counts "
    "ON message_counts.conversation_id = sessions.id "
    "ORDER BY datetime(sessions.updated_at) DESC, sessions.id DESC";
// The datetime call is worked out for every row and the result then sorted, which is the work the
// rowid query below leaves out. Rowid settles equal times.
constexpr const char* message_sql =
    "SELECT id, conversation_id, role, content, created_at, tokens FROM conversations "
    "ORDER BY datetime(created_at) ASC, rowid ASC";
// With no ORDER BY, SQL promises no order; this relies on SQLite walking the table by rowid.
// check_same_bytes compares the result with the command's before anything is timed.
constexpr const char* message_rowid_sql =
    "SELECT id, conversation_id, role, content, created_at, tokens FROM conversations";
// Columns 14 to 18 come from the joined generated_assets row and are NULL when there is none. The
// filter on message_id also protects append_messages, which builds a std::string from column 1 and
// could not do so from a null pointer.
constexpr const char* attachment_sql =
    "SELECT attachments.id, attachments.message_id, attachments.conversation_id, "
    "attachments.attachment_kind, attachments.source, attachments.status, "
    "attachments.file_name, attachments.mime_type, attachments.local_path, "
    "attachments.file_size_bytes, attachments.width, attachments.height, attachments.sha256, "
    "attachments.alt_text, generated.prompt, generated.provider, generated.model, "
    "generated.remote_url, generated.provider_file_id, attachments.created_at "
    "FROM message_attachments AS attachments "
    "LEFT JOIN generated_assets AS generated ON generated.attachment_id = attachments.id "
    "WHERE attachments.message_id IS NOT NULL "
    "ORDER BY datetime(attachments.created_at) ASC, attachments.id ASC";

// The declared tables give the key order of get_history, the sorted ones further down that of
// export_all_data. Both kinds number the same columns of the same query, so only the order of the
// keys differs.
const std::vector<Member> conversation_declared = {{"\"id\":", 0},
                                                   {"\"title\":", 1},
                                                   {"\"preview\":", 2},
                                                   {"\"updatedAt\":", 3},
                                                   {"\"messageCount\":", 4},
                                                   {"\"compactionCount\":", 5},
                                                   {"\"providerThreadId\":", 6},
                                                   {"\"providerThreadProvider\":", 7},
                                                   {"\"mode\":", 8}};
// Keys in byte order, with the column numbers unchanged: compactionCount comes first here but is
// still column 5.
const std::vector<Member> conversation_sorted = {{"\"compactionCount\":", 5},
                                                 {"\"id\":", 0},
                                                 {"\"messageCount\":", 4},
                                                 {"\"mode\":", 8},
                                                 {"\"preview\":", 2},
                                                 {"\"providerThreadId\":", 6},
                                                 {"\"providerThreadProvider\":", 7},
                                                 {"\"title\":", 1},
                                                 {"\"updatedAt\":", 3}};
// The attachments have no column in the message query; -1 makes append_object take them from the
// list that append_messages collected for the message.
const std::vector<Member> message_declared = {
    {"\"id\":", 0},        {"\"conversationId\":", 1}, {"\"role\":", 2},        {"\"content\":", 3},
    {"\"createdAt\":", 4}, {"\"tokenCount\":", 5},     {"\"attachments\":", -1}};
const std::vector<Member> message_sorted = {
    {"\"attachments\":", -1}, {"\"content\":", 3}, {"\"conversationId\":", 1},
    {"\"createdAt\":", 4},    {"\"id\":", 0},      {"\"role\":", 2},
    {"\"tokenCount\":", 5}};
const std::vector<Member> attachment_declared = {{"\"id\":", 0},
                                                 {"\"messageId\":", 1},
                                                 {"\"conversationId\":", 2},
                                                 {"\"attachmentKind\":", 3},
                                                 {"\"source\":", 4},
                                                 {"\"status\":", 5},
                                                 {"\"fileName\":", 6},
                                                 {"\"mimeType\":", 7},
                                                 {"\"localPath\":", 8},
                                                 {"\"fileSizeBytes\":", 9},
                                                 {"\"width\":", 10},
                                                 {"\"height\":", 11},
                                                 {"\"sha256\":", 12},
                                                 {"\"altText\":", 13},
                                                 {"\"prompt\":", 14},
                                                 {"\"provider\":", 15},
                                                 {"\"model\":", 16},
                                                 {"\"remoteUrl\":", 17},
                                                 {"\"providerFileId\":", 18},
                                                 {"\"createdAt\":", 19}};
// Byte order puts a key before any longer key that starts with it, so provider comes before
// providerFileId.
const std::vector<Member> attachment_sorted = {
    {"\"altText\":", 13},        {"\"attachmentKind\":", 3},
    {"\"conversationId\":", 2},  {"\"createdAt\":", 19},
    {"\"fileName\":", 6},        {"\"fileSizeBytes\":", 9},
    {"\"height\":", 11},         {"\"id\":", 0},
    {"\"localPath\":", 8},       {"\"messageId\":", 1},
    {"\"mimeType\":", 7},        {"\"model\":", 16},
    {"\"prompt\":", 14},         {"\"provider\":", 15},
    {"\"providerFileId\":", 18}, {"\"remoteUrl\":", 17},
    {"\"sha256\":", 12},         {"\"source\":", 4},
    {"\"status\":", 5},          {"\"width\":", 10}};

// Streams a whole query into one JSON array, with a comma before each row but the first, so an
// empty result gives []. It passes no attachments, so the member table must not hold a -1 column.
void append_rows(std::string& out, sqlite3* db, const char* sql,
                 const std::vector<Member>& members) {
    sqlite3_stmt* stmt = prepare(db, sql);
    out += '[';
    bool first = true;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!first) out += ',';
        first = false;
        append_object(out, stmt, members, nullptr);
    }
    out += ']';
    sqlite3_finalize(stmt);
}

// Works in two passes: the first turns all attachments into finished JSON text grouped by message
// id, the second writes the messages and looks up each one's text. That takes two queries in all
// instead of one more for each message. The sql argument chooses the order of the messages and
// must select the same six columns in either case.
void append_messages(std::string& out, sqlite3* db, const std::vector<Member>& members,
                     const std::vector<Member>& attachment_members, const char* sql) {
    std::unordered_map<std::string, std::string> attachments;
    sqlite3_stmt* stmt = prepare(db, attachment_sql);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string& list =
            attachments[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))];
        // A new map entry is an empty string, so the first attachment opens the array and later
        // ones add a comma. The closing brackets have to wait until all rows are read, because
        // rows of different messages can be interleaved.
        list += list.empty() ? '[' : ',';
        append_object(list, stmt, attachment_members, nullptr);
    }
    sqlite3_finalize(stmt);
    for (auto& [id, list] : attachments) list += ']';

    stmt = prepare(db, sql);
    out += '[';
    bool first = true;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!first) out += ',';
        first = false;
        // A message that is not in the map gets a null pointer here, which append_object writes as
        // [].
        auto found = attachments.find(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        append_object(out, stmt, members, found == attachments.end() ? nullptr : &found->second);
    }
    out += ']';
    sqlite3_finalize(stmt);
}

// The settings and the memory screens are a few small rows: they are read, and their text,
// taken once from the command, appended.
void read_small_rows(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = prepare(db, sql);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // The value is not used; this keeps the compiler from dropping the read, so the floor
        // still pays for fetching the rows.
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
}

// ---- fixture ------------------------------------------------------------------------------

struct Fixture {
    // Derived from the requested size by integer division, and it drives the seeding loop;
    // message_total keeps the requested size for the printed line.
    int conversation_count;
    std::size_t message_total;
    fs::path dir;
    fs::path db_path;
    std::string settings_text;  // "settings" of get_history
    std::string export_settings_text;
    std::string memories_text;

    // The order of the steps matters: the schema must exist before seed inserts rows, and
    // take_small_parts runs the real commands, so it needs the seeded and committed database.
    explicit Fixture(int messages)
        : conversation_count(messages / messages_per_conversation),
          message_total(static_cast<std::size_t>(messages)) {
        ::setenv("VELMORA_QA_MODE", "1", 1);  // no credential store in a benchmark
        // mkdtemp replaces the six X characters in place, which is why the pattern is a mutable
        // string and becomes the directory's path afterwards.
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        auto path = db::open_database(dir);
        if (!path) std::abort();
        db_path = *path;
        seed();
        take_small_parts();
    }
    ~Fixture() {
        // The overload with an error code reports a failed removal instead of throwing, and an
        // exception leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Fills the database with rows that depend only on the counts and the loop indexes, apart from
    // the directory in the image paths, so runs of one size read the same amount of data.
    void seed() {
        auto db = db::testing_hook::opener_at(db_path).open();
        // One transaction around all the inserts saves a commit for each row, which would make
        // seeding 100,000 messages far slower.
        if (!db || !db->exec("BEGIN")) std::abort();
        auto session = db::Statement::prepare(
            *db,
            "INSERT INTO conversation_sessions (id, title, preview, updated_at) "
            "VALUES (?1, ?2, ?3, ?4)");
        auto message = db::Statement::prepare(
            *db,
            "INSERT INTO conversations (id, conversation_id, role, content, created_at, "
            "tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        auto attachment = db::Statement::prepare(
            *db,
            "INSERT INTO message_attachments (id, message_id, conversation_id, file_name, "
            "mime_type, local_path, file_size_bytes, sha256, status, created_at) VALUES (?1, "
            "?2, ?3, 'image.png', 'image/png', ?4, 2048, 'e3b0c44298fc1c149afbf4c8996fb924', "
            "'attached', ?5)");
        if (!session || !message || !attachment) std::abort();
        // Runs on across conversations, unlike m, so that message ids stay unique and times keep
        // rising from one conversation to the next.
        int n = 0;
        for (int c = 0; c < conversation_count; ++c) {
            // The number is padded to 12 digits so that ids sort as text in the order of c, and
            // the fixed prefix is what the DELETE below recognises seeded rows by.
            const std::string cid = fmt::format("6f1c2a4e-0b7d-4c11-9e55-{:012}", c);
            (void)session->reset();
            (void)session->bind(1, std::string_view(cid));
            (void)session->bind(2, std::string_view("A conversation about the weekend"));
            (void)session->bind(3, std::string_view("Sounds like a plan, see you then."));
            (void)session->bind(
                4, std::string_view(fmt::format("2025-03-01T10:{:02}:00+00:00", c % 60)));
            if (!session->run()) std::abort();
            for (int m = 0; m < messages_per_conversation; ++m, ++n) {
                const std::string mid = fmt::format("0a9d3b2c-5e4f-4a81-b6c7-{:012}", n);
                // One message per second, so no two share a time and insertion order is also time
                // order. For example n = 99999 gives 2025-03-02T03:46:39. The day would wrap back
                // to 1 only after 28 days of seconds, at 2,419,200 messages, and the rowid floor
                // would then no longer match the sorted one.
                const std::string created =
                    fmt::format("2025-03-{:02}T{:02}:{:02}:{:02}+00:00", 1 + n / 86400 % 28,
                                n / 3600 % 24, n / 60 % 60, n % 60);
                (void)message->reset();
                (void)message->bind(1, std::string_view(mid));
                (void)message->bind(2, std::string_view(cid));
                (void)message->bind(3, std::string_view(m % 2 ? "assistant" : "user"));
                (void)message->bind(
                    4, std::string_view(fmt::format(
                           "Message {} of the conversation, with a few words of ordinary chat "
                           "text in it. \"Quoted\", a line break\nand a café ☕ too.",
                           m)));
                (void)message->bind(5, std::string_view(created));
                // Only the assistant's messages get a token count, from 19 at m = 1 to 117 at m =
                // 99. The user's stay NULL, so both the integer and the null branch of the writers
                // are used.
                if (m % 2) {
                    (void)message->bind(6, int64_t{18 + m});
                } else {
                    (void)message->bind_null(6);
                }
                if (!message->run()) std::abort();
                // Every tenth message gets one attachment, ten for each conversation, so the
                // 10,000-message case has 1,000 of them and most messages take the empty-array
                // path.
                if (n % 10 == 0) {
                    (void)attachment->reset();
                    (void)attachment->bind(1, std::string_view("att-" + mid));
                    (void)attachment->bind(2, std::string_view(mid));
                    (void)attachment->bind(3, std::string_view(cid));
                    (void)attachment->bind(
                        4, std::string_view((dir / "chat-images" / (mid + ".png")).string()));
                    (void)attachment->bind(5, std::string_view(created));
                    if (!attachment->run()) std::abort();
                }
            }
        }
        // The seeded rows alone, so that their rowid order is the app's order too.
        if (!db->exec("DELETE FROM conversations WHERE id NOT LIKE '0a9d3b2c-%'") ||
            !db->exec("DELETE FROM conversation_sessions WHERE id NOT LIKE '6f1c2a4e-%'")) {
            std::abort();
        }
        // The commit has to come before the checkpoint, which SQLite refuses while the same
        // connection has a write transaction open.
        if (!db->exec("COMMIT")) std::abort();
        // Settled as a database in use is: the seed's pages moved from the log into the file,
        // so no case pays for that checkpoint.
        if (!db->exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
    }

    // The pieces of the answers that the floor appends as they are.
    static std::string member_text(const std::string& document, std::string_view key,
                                   std::string_view next_key) {
        // Cuts out the raw text between a key and the key that follows it, so the caller must name
        // two neighbouring keys. Quotes inside JSON strings are escaped, so ordinary message text
        // cannot pass for a key.
        const auto start = document.find(fmt::format("\"{}\":", key));
        const auto end = document.find(fmt::format(",\"{}\":", next_key), start);
        if (start == std::string::npos || end == std::string::npos) std::abort();
        // The 3 stands for the two quotes and the colon: with the key settings, 8 letters long,
        // the value starts 11 characters after the opening quote.
        const auto value = start + key.size() + 3;
        return document.substr(value, end - value);
    }
    void take_small_parts() {
        // Takes the texts from the commands' own output, so the floors need no writer of their own
        // for settings and memories. plain_history and plain_export still read the rows behind
        // them, to pay for the access.
        const std::string history = history_text();
        settings_text = member_text(history, "settings", "conversations");
        const std::string exported = export_text();
        memories_text = member_text(exported, "memories", "messages");
        // In the export, settings is the last key, so there is no following key for member_text to
        // stop at. The search goes from the end, 12 is the length of the key with its comma,
        // quotes and colon, and 13 also leaves out the brace that closes the document.
        const auto settings_at = exported.rfind(",\"settings\":");
        export_settings_text =
            exported.substr(settings_at + 12, exported.size() - settings_at - 13);
    }

    // Runs the command and its JSON writer once, outside any timing, for the fixture's small parts
    // and for the byte comparison.
    std::string history_text() const {
        auto history = llm::get_history(db::testing_hook::opener_at(db_path));
        if (!history) std::abort();
        return command::to_json_text(*history);
    }
    std::string export_text() const {
        auto document = app::export_all_data(db::testing_hook::opener_at(db_path));
        if (!document) std::abort();
        return command::to_json_text(*document);
    }
};

// Has to agree with the arguments in VELMORA_SIZES. A size only in this list is checked but gets
// no ratio line, and one only in the macro would run without the byte check and without a ratio.
constexpr int sizes[] = {10000, 50000, 100000};

// Builds the fixture of a size on first use and keeps it until the program exits, so all
// benchmarks of one size read the same database file. main asks for every size before the
// benchmarks start, which keeps the slow seeding out of the run.
Fixture& fixture(int messages) {
    static std::map<int, std::unique_ptr<Fixture>> all;
    auto& slot = all[messages];
    if (!slot) slot = std::make_unique<Fixture>(messages);
    return *slot;
}

sqlite3* open_plain(const Fixture& f) {
    sqlite3* db = nullptr;
    // Without the create flag a wrong path fails here, instead of giving an empty new database
    // whose queries fail later. The caller closes the handle.
    if (sqlite3_open_v2(f.db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::abort();
    }
    return db;
}

// The hand-written counterpart of get_history. Each call opens and closes its own connection, so
// that cost is part of every timed pass, and the keys are written in the fixed order settings,
// conversations, messages.
std::string plain_history(const Fixture& f, const char* sql) {
    sqlite3* db = open_plain(f);
    std::string out;
    // 32 MiB reserved at once, so the string does not have to be copied again and again as it
    // grows up to that size.
    out.reserve(32 << 20);
    read_small_rows(db, "SELECT key, value FROM profile ORDER BY key");
    out += "{\"settings\":";
    out += f.settings_text;
    out += ",\"conversations\":";
    append_rows(out, db, conversation_sql, conversation_declared);
    out += ",\"messages\":";
    append_messages(out, db, message_declared, attachment_declared, sql);
    out += '}';
    sqlite3_close(db);
    return out;
}

// The hand-written counterpart of export_all_data, with the top-level keys in byte order. The time
// stamp is passed in because the command's own value differs from call to call, and the comparison
// needs the same one in both documents.
std::string plain_export(const Fixture& f, std::string_view exported_at, const char* sql) {
    sqlite3* db = open_plain(f);
    std::string out;
    out.reserve(32 << 20);
    // The transaction gives all the queries up to the COMMIT one view of the database, instead of
    // a new one for each statement.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    out += "{\"conversations\":";
    append_rows(out, db, conversation_sql, conversation_sorted);
    out += ",\"export_version\":1,\"exported_at\":\"";
    out += exported_at;
    out += "\",\"memories\":";
    // This sql hides the parameter of the same name, but only inside the loop; the append_messages
    // call below gets the caller's message query again.
    for (const char* sql :
         {"SELECT * FROM episodes", "SELECT * FROM semantic_facts",
          "SELECT * FROM procedural_preferences", "SELECT * FROM relationship_events",
          "SELECT * FROM relationship_state"}) {
        read_small_rows(db, sql);
    }
    out += f.memories_text;
    out += ",\"messages\":";
    append_messages(out, db, message_sorted, attachment_sorted, sql);
    read_small_rows(db, "SELECT key, value FROM profile ORDER BY key");
    out += ",\"settings\":";
    out += f.export_settings_text;
    out += '}';
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return out;
}

std::string exported_at_of(const std::string& document) {
    // 15 is the length of the key with its quotes, colon and the value's opening quote; the stamp
    // then runs to the next quote. Expects a document made by export_text.
    const auto start = document.find("\"exported_at\":\"") + 15;
    return document.substr(start, document.find('"', start) - start);
}

// The floor is only a floor if it writes what the command writes.
void check_same_bytes(const Fixture& f) {
    const std::string history = f.history_text();
    // Both floors must equal the command byte for byte, so the rowid query is also proved to give
    // the app's order on this data. The last test asks for at least one message with attachments,
    // since otherwise equal bytes would say nothing about that part.
    if (history != plain_history(f, message_sql) ||
        history != plain_history(f, message_rowid_sql) ||
        history.find("\"attachments\":[{") == std::string::npos) {
        std::fputs("get_history and its floors write different bytes\n", stderr);
        std::abort();
    }
    const std::string exported = f.export_text();
    // The stamp is taken from the command's document and handed to both floors, so the comparison
    // does not depend on the clock.
    const std::string exported_at = exported_at_of(exported);
    if (exported != plain_export(f, exported_at, message_sql) ||
        exported != plain_export(f, exported_at, message_rowid_sql)) {
        std::fputs("export_all_data and its floors write different bytes\n", stderr);
        std::abort();
    }
    std::printf("%zu messages: get_history %.1f MB, export_all_data %.1f MB\n", f.message_total,
                static_cast<double>(history.size()) / 1e6,
                static_cast<double>(exported.size()) / 1e6);
}

int size_of(const benchmark::State& state) {
    return static_cast<int>(state.range(0));
}

void BM_get_history(benchmark::State& state) {
    // The fixture is looked up before the loop, so neither the lookup nor a first build is timed.
    const db::Opener app = db::testing_hook::opener_at(fixture(size_of(state)).db_path);
    for (auto _ : state) {
        // As the command's answer takes it.
        auto history = llm::get_history(app);
        if (!history) std::abort();
        // Rendering the text belongs to the measured work, because the floors produce finished
        // text too. The result is handed over as an rvalue, since it is not needed afterwards.
        auto text = command::to_json_text(std::move(*history));
        benchmark::DoNotOptimize(text);
    }
}

void BM_plain_history(benchmark::State& state) {
    const Fixture& f = fixture(size_of(state));
    for (auto _ : state) {
        auto text = plain_history(f, message_sql);
        benchmark::DoNotOptimize(text);
    }
}

// Same work as BM_plain_history except for the sort, so the gap between the two shows what asking
// SQLite for the order costs.
void BM_rowid_history(benchmark::State& state) {
    const Fixture& f = fixture(size_of(state));
    for (auto _ : state) {
        auto text = plain_history(f, message_rowid_sql);
        benchmark::DoNotOptimize(text);
    }
}

void BM_export_all_data(benchmark::State& state) {
    const db::Opener app = db::testing_hook::opener_at(fixture(size_of(state)).db_path);
    for (auto _ : state) {
        auto document = app::export_all_data(app);
        if (!document) std::abort();
        // As in BM_get_history, the timing covers the reading, the rendering and the release of
        // both results at the end of each pass.
        auto text = command::to_json_text(std::move(*document));
        benchmark::DoNotOptimize(text);
    }
}

// A fixed stamp for the timed floors, whose output is not compared with anything; check_same_bytes
// has its own local of this name with the real value.
const std::string exported_at = "2025-03-01T10:00:00.000000000+00:00";

void BM_plain_export(benchmark::State& state) {
    const Fixture& f = fixture(size_of(state));
    for (auto _ : state) {
        auto text = plain_export(f, exported_at, message_sql);
        benchmark::DoNotOptimize(text);
    }
}

void BM_rowid_export(benchmark::State& state) {
    const Fixture& f = fixture(size_of(state));
    for (auto _ : state) {
        auto text = plain_export(f, exported_at, message_rowid_sql);
        benchmark::DoNotOptimize(text);
    }
}

// Long enough that the reported run is not the first call, which pays for the allocator's first
// growth to tens of megabytes in every case alike.
#define VELMORA_SIZES(bench) \
    BENCHMARK(bench)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1)
VELMORA_SIZES(BM_get_history);
VELMORA_SIZES(BM_plain_history);
VELMORA_SIZES(BM_rowid_history);
VELMORA_SIZES(BM_export_all_data);
VELMORA_SIZES(BM_plain_export);
VELMORA_SIZES(BM_rowid_export);

// Prints the usual table, then per size each command beside its floors: every repetition's
// figures, and with several the median (min-max) of each ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Called by the library as results come in. Aggregate rows such as mean and median are
    // skipped, so m_seconds holds only measured repetitions, each as seconds per iteration and in
    // the order they arrived.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // Keyed by function name and then by the argument as text, for example 10000, which is
            // the form print_ratios builds with std::to_string.
            m_seconds[run.run_name.function_name][run.run_name.args].push_back(
                run.real_accumulated_time / static_cast<double>(run.iterations));
        }
    }
    // Call it after the benchmarks have run. For each size it pairs the repetitions of the command
    // and its two floors by index and prints the spread of the ratios of those pairs, which is not
    // the same as the ratio of the medians.
    void print_ratios(const char* label, const char* ours_name, const char* sorted_name,
                      const char* rowid_name) {
        for (int size : sizes) {
            const std::string args = std::to_string(size);
            // Looking up a missing name or size inserts an empty list, which is why this method is
            // not const. The references stay valid through the later lookups because a std::map
            // does not move its elements.
            const auto& ours = m_seconds[ours_name][args];
            const auto& sorted = m_seconds[sorted_name][args];
            const auto& rowid = m_seconds[rowid_name][args];
            // With a filter on the command line one of the three may be missing, which makes the
            // count 0 and skips the line. Otherwise only repetitions that all three have are
            // paired.
            const std::size_t count = std::min({ours.size(), sorted.size(), rowid.size()});
            if (count == 0) continue;
            std::vector<double> to_sorted, to_rowid, per_thousand;
            for (std::size_t i = 0; i < count; ++i) {
                to_sorted.push_back(ours[i] / sorted[i]);
                to_rowid.push_back(ours[i] / rowid[i]);
                // Already in milliseconds, so it is printed with scale 1: 0.5 s for 100,000
                // messages is 500 ms over 100 thousands, or 5 ms. Similar figures at all three
                // sizes mean the cost grows linearly.
                per_thousand.push_back(ours[i] * 1e3 / (size / 1000.0));
            }
            std::printf(
                "%s, %d messages, %zu rounds: %s ms (floors: sorted %s ms, rowid order %s "
                "ms), %s ms per 1,000 messages; ratio to the sorted floor %s, to the "
                "rowid-order floor %s\n",
                label, size, count, spread(ours, 1e3).c_str(), spread(sorted, 1e3).c_str(),
                spread(rowid, 1e3).c_str(), spread(per_thousand, 1).c_str(),
                spread(to_sorted, 1).c_str(), spread(to_rowid, 1).c_str());
        }
    }

  private:
    // Formats the median with the minimum and maximum. The list is taken by value because sorting
    // the caller's would break the pairing by index, and it must not be empty. For an even count
    // the median is the mean of the middle two, so 1, 2, 3, 4 gives 2.50 (1.00-4.00).
    static std::string spread(std::vector<double> values, double scale) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
        return fmt::format("{:.2f} ({:.2f}-{:.2f})", median * scale, values.front() * scale,
                           values.back() * scale);
    }
    // Seconds per iteration by function name, then by size as text, with one entry for each
    // repetition.
    std::map<std::string, std::map<std::string, std::vector<double>>> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Comes before the fixtures are built, so a mistyped option ends the program at once and not
    // after seeding three databases.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Seeds and checks every size before the first benchmark, even those a filter leaves out. A
    // mismatch aborts here, so no ratio is printed against a floor that writes something else.
    for (int size : sizes) check_same_bytes(fixture(size));
    RatioReporter reporter;
    // The reporter takes the place of the default console output and also collects the times, so
    // the ratio lines can only be printed once this returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios("get_history", "BM_get_history", "BM_plain_history", "BM_rowid_history");
    reporter.print_ratios("export_all_data", "BM_export_all_data", "BM_plain_export",
                          "BM_rowid_export");
    benchmark::Shutdown();
    return 0;
}
