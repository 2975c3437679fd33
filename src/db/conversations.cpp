/*
 * Stores conversations and their messages in SQLite and keeps the figures derived from them
 * (title, preview, token estimates, compaction state) in step. New messages go through
 * insert_message, which makes sure a session row exists, writes the message and then has
 * refresh_session_preview derive the session's title, preview and time again. Reads sort by
 * datetime(created_at) and then rowid, so paging, reply checks and the choice of first and newest
 * message agree on one order. Functions that must check and write together take an immediate
 * transaction; the others run in whatever transaction the caller holds. Attachment files are
 * removed only after the rows naming them are gone and committed.
 */
#include "db/conversations.hpp"

#include <algorithm>

#include "core/ids.hpp"
#include "core/tag_sections.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/asset_files.hpp"
#include "db/attachments.hpp"
#include "db/columns.hpp"
#include "db/history_queries.hpp"
#include "db/memory_writes.hpp"
#include "db/settings_store.hpp"
#include "db/sql.hpp"

namespace velmora::db {
namespace {

// Also the length in the SUBSTR of refresh_session_preview, which spells it out as 48. The two
// must stay equal, or a title set there no longer matches the one session_title_is_provisional
// computes.
constexpr std::size_t title_chars = 48;
constexpr std::size_t preview_chars = 120;

// Columns are read by position, so the order here must match message_columns. The reads are not
// checked one by one; status() reports a failed one before the message is handed on. The token
// count alone may be NULL, and measure_conversation then estimates it.
Result<model::ChatMessage> read_message(const Statement& row) {
    RowReader r(row);
    model::ChatMessage message;
    message.id = r.text();
    message.conversation_id = r.text();
    message.role = r.text();
    message.content = r.text();
    message.created_at = r.text();
    message.token_count = r.optional_int64();
    if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
    return message;
}

Result<std::string> read_first_text(const Statement& row) {
    return read_text(row, 0);
}

// For a column that may be NULL. Through query_row the result has two layers: the outer one is
// empty when there is no row, the inner one when the value is NULL.
Result<std::optional<std::string>> read_first_optional_text(const Statement& row) {
    return read_optional_text(row, 0);
}

Result<int64_t> read_first_int64(const Statement& row) {
    return read_int64(row, 0);
}

// SUM over no rows gives NULL rather than 0, so the sum in measure_conversation needs this reader
// and not the plain one.
Result<std::optional<int64_t>> read_first_optional_int64(const Statement& row) {
    return read_optional_int64(row, 0);
}

// The SQL must return the path as its first column and take the id as ?1. Callers run it before
// their deletes, because afterwards no row is left to tell which files belonged to the message or
// conversation.
Result<std::vector<std::string>> collect_paths(Connection& db, std::string_view sql,
                                               std::string_view id) {
    return query_records(db, sql, read_first_text, id);
}

// The rows of a message and of its attachments, on the caller's transaction.
Result<void> delete_message_rows(Connection& db, std::string_view message_id) {
    if (auto ok = execute(db, "DELETE FROM conversations WHERE id = ?1", message_id); !ok) {
        return ok;
    }
    return execute(db, "DELETE FROM message_attachments WHERE message_id = ?1", message_id);
}

constexpr std::string_view message_paths_sql =
    "SELECT local_path FROM message_attachments WHERE message_id = ?1";

// Call it only after the deleting transaction has committed: a rollback brings rows back but not
// files. It hands no error to the caller, whose database change already stands by then.
void remove_files(Connection& db, const std::vector<std::string>& paths) {
    const auto folder = database_folder(db);
    for (const auto& path : paths) db::remove_asset_file(folder, path);
}

}  // namespace

// White space is collapsed before the cut, so runs of spaces or line breaks don't use up the 48
// characters. Text of nothing but white space collapses to empty and gets the default title, so a
// stored title is never blank.
std::string make_session_title(std::string_view text) {
    const std::string collapsed = text::collapse_white_space(text);
    if (collapsed.empty()) return std::string(default_session_title);
    return std::string(text::take_chars(collapsed, title_chars));
}

std::string remove_think_sections(std::string_view text) {
    std::string kept;
    std::size_t at = 0;
    // Copies the text between the sections and moves past each one. For "Hi <think>x</think>
    // there" it keeps "Hi ", jumps to the end of the closing tag and later appends " there";
    // collapsing turns the double space into one, giving "Hi there".
    for (const auto& section : text::find_tag_sections(text, "<think>", "</think>")) {
        kept.append(text.substr(at, section.begin - at));
        at = section.end;
    }
    // An unclosed section runs to the end.
    const auto unclosed = text::find_tag(text, "<think>", at);
    // Without an unclosed tag the count is npos and the whole rest is kept. With one, the text
    // stops just before the tag, so a reply cut off in the middle of its reasoning shows none of
    // it in the preview.
    kept.append(text.substr(at, unclosed ? unclosed->begin - at : std::string_view::npos));
    // The limit applies after the sections are gone, so long reasoning can't push the visible
    // answer out of the 120 characters. A message that was only reasoning gets the same preview as
    // an empty conversation.
    const std::string collapsed = text::collapse_white_space(kept);
    if (collapsed.empty()) return std::string(empty_session_preview);
    return std::string(text::take_chars(collapsed, preview_chars));
}

bool is_default_title(std::string_view title) {
    const auto trimmed = text::trim(title);
    return trimmed.empty() || text::equals_ignoring_ascii_case(trimmed, default_session_title);
}

// Counts a quarter of the bytes, rounded down but at least 1: 3 bytes give 1, 10 bytes give 2.
// Text outside ASCII takes several bytes a character, so it counts more than the LENGTH / 4 that
// measure_conversation uses for rows without a stored count.
int64_t message_token_count(std::string_view content) {
    return std::max<int64_t>(1, static_cast<int64_t>(content.size() / 4));
}

// Rounds up, so 10 bytes give 13 / 4 = 3, and only an empty summary gives 0. That zero matters:
// measure_conversation takes it as having no summary and counts all the messages instead.
int64_t summary_token_count(std::string_view summary) {
    return static_cast<int64_t>((summary.size() + 3) / 4);
}

// Runs several statements without a transaction of its own, so a caller that needs all or nothing
// must hold one, as insert_reply, replace_message and insert_conversation do. It creates a missing
// session, so a caller that must not revive a deleted conversation has to check
// conversation_exists first, inside the same transaction.
Result<model::ChatMessage> insert_message(Connection& db, std::string_view conversation_id,
                                          std::string_view role, std::string_view content) {
    const std::string created = time::now_rfc3339();
    // An existing session is left as it is, title included. A new one starts with the default
    // title, which lets refresh_session_preview below replace it when this message is the first
    // from the user.
    if (auto ok = execute(db,
                          "INSERT INTO conversation_sessions (id, title, preview, created_at, "
                          "updated_at) VALUES (?1, ?2, 'No messages yet', ?3, ?3) "
                          "ON CONFLICT(id) DO NOTHING",
                          conversation_id, default_session_title, created);
        !ok) {
        return fail(std::move(ok.error()));
    }
    std::string now_text = time::now_rfc3339();

    // A clock that was once ahead left a time later than now: the new message takes that time,
    // so it still sorts after everything stored before it (same second: by rowid).
    auto ahead = query_row(db,
                           "SELECT created_at FROM conversations WHERE conversation_id = ?1 "
                           "AND datetime(created_at) > datetime(?2) "
                           "ORDER BY datetime(created_at) DESC, rowid DESC LIMIT 1",
                           read_first_text, conversation_id, now_text);
    if (!ahead) return fail(std::move(ahead.error()));

    model::ChatMessage message;
    message.id = ids::new_uuid_v4();
    message.conversation_id = std::string(conversation_id);
    message.role = std::string(role);
    message.content = std::string(content);
    // For example, with the clock at 10:00:05 and a stored message at 10:03:00, the new one also
    // gets 10:03:00 and follows it by its higher rowid. With 10:00:05 it would land before a
    // message it answers.
    message.created_at = *ahead ? std::move(**ahead) : std::move(now_text);
    message.token_count = message_token_count(content);
    if (auto ok = execute(db,
                          "INSERT INTO conversations (id, conversation_id, role, content, "
                          "created_at, tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          message.id, message.conversation_id, message.role, message.content,
                          message.created_at, *message.token_count);
        !ok) {
        return fail(std::move(ok.error()));
    }
    // Must follow the insert, because the refresh reads the conversation's stored messages and
    // would otherwise miss this one.
    if (auto ok = refresh_session_preview(db, conversation_id); !ok) {
        return fail(std::move(ok.error()));
    }
    return message;
}

// Derives everything from the stored rows rather than from the message just written, so running it
// again gives the same result. It changes only the session row, and none when the id is unknown.
Result<void> refresh_session_preview(Connection& db, std::string_view conversation_id) {
    std::optional<std::string> title;
    std::optional<std::string> preview;
    std::optional<std::string> newest_time;
    {
        // Finalised before the update, so its read snapshot cannot turn a concurrent writer's
        // commit into an immediate "database is locked".
        auto statement = prepare(db,
                                 "SELECT "
                                 "(SELECT SUBSTR(content, 1, 48) FROM conversations "
                                 "WHERE conversation_id = ?1 AND role = 'user' "
                                 "ORDER BY datetime(created_at) ASC, rowid ASC LIMIT 1), "
                                 "(SELECT content FROM conversations WHERE conversation_id = ?1 "
                                 "ORDER BY datetime(created_at) DESC, rowid DESC LIMIT 1), "
                                 "(SELECT MAX(created_at) FROM conversations "
                                 "WHERE conversation_id = ?1), "
                                 "(SELECT title FROM conversation_sessions WHERE id = ?1)",
                                 conversation_id);
        if (!statement) return fail(std::move(statement.error()));
        auto row = statement->step();
        if (!row) return fail(std::move(row.error()));
        // A select of nothing but subqueries gives a row even for a conversation without messages,
        // with NULL in the places that found nothing.
        if (!*row) return {};

        RowReader r(*statement);
        const auto first_user = r.optional_text();
        const auto newest = r.optional_text();
        newest_time = r.optional_text();
        // Checked before the title is read, since a failure in the first three columns ends the
        // refresh, while an unreadable title does not. That is why the title is read by its own
        // index and not through the same reader.
        if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
        // A title the user or the title task gave is kept; only a default one follows the first
        // user message. A stored title that is not text counts as default.
        const auto stored_title = read_optional_text(*statement, 3);
        const bool title_is_default =
            !stored_title || !*stored_title || is_default_title(**stored_title);

        // The query has already cut the content to 48 characters, so this gives the same title
        // that session_title_is_provisional later computes from the message.
        if (first_user && title_is_default) title = first_message_title(*first_user);
        if (newest) preview = remove_think_sections(*newest);
    }

    // Values left empty above are bound as NULL, and COALESCE then keeps what is stored: a chosen
    // title stays, and a session without messages keeps its preview and time. Otherwise updated_at
    // becomes the newest message's time, not the time of this call.
    return execute(db,
                   "UPDATE conversation_sessions SET title = COALESCE(?2, title), "
                   "preview = COALESCE(?3, preview), updated_at = COALESCE(?4, updated_at) "
                   "WHERE id = ?1",
                   conversation_id, title, preview, newest_time);
}

// The title passes through make_session_title, so a blank one stores the default title, and the
// next refresh may then replace it from the first user message. An unknown id changes no row and
// is not an error.
Result<void> rename_session(Connection& db, std::string_view conversation_id,
                            std::string_view title) {
    return execute(db, "UPDATE conversation_sessions SET title = ?2, updated_at = ?3 WHERE id = ?1",
                   conversation_id, make_session_title(title), time::now_rfc3339());
}

namespace {

// A page read newest first, handed back oldest first with its attachments.
Result<std::vector<model::ChatMessage>> oldest_first(Connection& db, Result<Statement> statement) {
    // Takes the result of prepare as it is, so callers can pass it on unchecked and a failed
    // prepare comes back from here.
    if (!statement) return fail(std::move(statement.error()));
    auto messages = collect_rows(*statement, read_message);
    if (!messages) return fail(std::move(messages.error()));
    // The limit has to cut off the oldest messages, so the query must run newest first. With ten
    // messages and a limit of 3 it reads 10, 9, 8, and the reversal returns 8, 9, 10.
    std::reverse(messages->begin(), messages->end());
    if (auto ok = attach_listed_attachments(db, *messages); !ok) {
        return fail(std::move(ok.error()));
    }
    return messages;
}

}  // namespace

Result<std::vector<model::ChatMessage>> load_recent_messages(Connection& db,
                                                             std::string_view conversation_id,
                                                             int64_t limit) {
    auto statement = prepare(db,
                             std::string(message_columns) +
                                 " WHERE conversation_id = ?1 "
                                 "ORDER BY datetime(created_at) DESC, rowid DESC LIMIT ?2",
                             conversation_id, limit);
    return oldest_first(db, std::move(statement));
}

namespace {

// Shared by load_messages_before and load_messages_through, which differ only in whether the
// anchor itself belongs to the page. The anchor also counts towards the limit when it is included.
Result<std::optional<std::vector<model::ChatMessage>>> load_messages_up_to(
    Connection& db, std::string_view conversation_id, std::string_view anchor_id, int64_t limit,
    bool with_anchor) {
    auto anchored = query_int64(db,
                                "SELECT COUNT(*) FROM conversations "
                                "WHERE id = ?1 AND conversation_id = ?2",
                                anchor_id, conversation_id);
    if (!anchored) return fail(std::move(anchored.error()));
    // Tells an unknown anchor from one with nothing before it: the first gives none, the second an
    // empty list. Without this check a missing id would make the comparison below NULL and look
    // like the start of the conversation. It also turns away an anchor from another conversation,
    // since the subquery finds it by id alone.
    if (*anchored == 0) return std::optional<std::vector<model::ChatMessage>>();
    // The same order as every other read: datetime(created_at), then rowid.
    auto statement = prepare(db,
                             std::string(message_columns) +
                                 " WHERE conversation_id = ?1 AND (datetime(created_at), rowid) " +
                                 (with_anchor ? "<=" : "<") +
                                 " (SELECT datetime(created_at), rowid FROM conversations "
                                 "WHERE id = ?2) "
                                 "ORDER BY datetime(created_at) DESC, rowid DESC LIMIT ?3",
                             conversation_id, anchor_id, limit);
    // Time and rowid are compared as a pair, so messages from the same second are neither skipped
    // nor repeated between pages. If rowids 7 and 8 share a second and 8 is the anchor, "<"
    // returns 7 and "<=" returns both.
    auto messages = oldest_first(db, std::move(statement));
    if (!messages) return fail(std::move(messages.error()));
    return std::optional(std::move(*messages));
}

}  // namespace

Result<std::optional<std::vector<model::ChatMessage>>> load_messages_before(
    Connection& db, std::string_view conversation_id, std::string_view before_id, int64_t limit) {
    return load_messages_up_to(db, conversation_id, before_id, limit, false);
}

// Compares the same pair of time and rowid as the paging reads, so a reply stored within the
// message's own second still counts as later. An unknown message id makes the comparison NULL,
// which matches no row and answers false.
Result<bool> has_reply_after(Connection& db, std::string_view conversation_id,
                             std::string_view message_id) {
    auto found = query_int64(db,
                             "SELECT EXISTS (SELECT 1 FROM conversations WHERE conversation_id = ?1 "
                             "AND role = 'assistant' AND (datetime(created_at), rowid) > "
                             "(SELECT datetime(created_at), rowid FROM conversations "
                             "WHERE id = ?2))",
                             conversation_id, message_id);
    if (!found) return fail(std::move(found.error()));
    return *found != 0;
}

Result<std::optional<std::vector<model::ChatMessage>>> load_messages_through(
    Connection& db, std::string_view conversation_id, std::string_view last_id, int64_t limit) {
    return load_messages_up_to(db, conversation_id, last_id, limit, true);
}

// Reads the running total instead of counting rows. A conversation without a row in the totals
// table has 0 messages, not an error.
Result<int64_t> count_messages(Connection& db, std::string_view conversation_id) {
    return query_int64(db,
                       "SELECT COALESCE((SELECT message_count FROM conversation_totals "
                       "WHERE conversation_id = ?1), 0)",
                       conversation_id);
}

// The inner LIMIT stops the scan, so a conversation of 900 messages with a cap of 4 answers 4. A
// result equal to the cap therefore means "at least that many". Pass no negative cap: SQLite takes
// a negative LIMIT as no limit.
Result<int64_t> count_messages_up_to(Connection& db, std::string_view conversation_id,
                                     int64_t cap) {
    return query_int64(db,
                       "SELECT COUNT(*) FROM (SELECT 1 FROM conversations "
                       "WHERE conversation_id = ?1 LIMIT ?2)",
                       conversation_id, cap);
}

Result<bool> conversation_exists(Connection& db, std::string_view conversation_id) {
    auto count = query_int64(db, "SELECT COUNT(*) FROM conversation_sessions WHERE id = ?1",
                             conversation_id);
    if (!count) return fail(std::move(count.error()));
    return *count > 0;
}

Result<std::optional<model::ChatMessage>> insert_reply(Connection& db,
                                                       std::string_view conversation_id,
                                                       std::string_view content) {
    // Immediate mode takes the write lock before the check, so no other connection can delete the
    // conversation between the check and the insert.
    auto transaction = Transaction::begin(db, Transaction::Mode::immediate);
    if (!transaction) return fail(std::move(transaction.error()));
    auto exists = conversation_exists(db, conversation_id);
    if (!exists) return fail(std::move(exists.error()));
    // Without this return insert_message would create the session again and bring a deleted
    // conversation back with a lone reply in it.
    if (!*exists) return std::optional<model::ChatMessage>{};
    auto message = insert_message(db, conversation_id, "assistant", content);
    if (!message) return fail(std::move(message.error()));
    if (auto ok = transaction->commit(); !ok) return fail(std::move(ok.error()));
    return std::optional<model::ChatMessage>(std::move(*message));
}

Result<std::optional<model::ChatMessage>> replace_message(Connection& db,
                                                          std::string_view message_id,
                                                          std::string_view conversation_id,
                                                          std::string_view role,
                                                          std::string_view content) {
    std::vector<std::string> paths;
    // A placeholder, declared here because the result must outlive the transaction's block. Each
    // path that reaches the end has replaced it with the stored message.
    Result<model::ChatMessage> message = fail("");
    {
        auto transaction = Transaction::begin(db, Transaction::Mode::immediate);
        if (!transaction) return fail(std::move(transaction.error()));
        auto exists = conversation_exists(db, conversation_id);
        if (!exists) return fail(std::move(exists.error()));
        if (!*exists) return std::optional<model::ChatMessage>{};
        // The paths must be read before the delete below removes the rows that hold them. An id
        // that is already gone gives an empty list, the deletes match nothing, and the new message
        // is still stored.
        auto found = collect_paths(db, message_paths_sql, message_id);
        if (!found) return fail(std::move(found.error()));
        paths = std::move(*found);
        // The old message goes first, so the refresh inside insert_message sees only the messages
        // that remain and the successor. The successor gets a new id and a current time, so it
        // goes to the end of the conversation and not into the old one's place.
        if (auto ok = delete_message_rows(db, message_id); !ok) return fail(std::move(ok.error()));
        message = insert_message(db, conversation_id, role, content);
        if (!message) return fail(std::move(message.error()));
        if (auto ok = transaction->commit(); !ok) return fail(std::move(ok.error()));
    }
    // Reached only after the commit. On each earlier return the old message's files are still in
    // place, matching the rows that were kept.
    remove_files(db, paths);
    return std::optional<model::ChatMessage>(std::move(*message));
}

Result<std::optional<std::string>> load_message_role(Connection& db,
                                                     std::string_view conversation_id,
                                                     std::string_view message_id) {
    return query_row(db, "SELECT role FROM conversations WHERE id = ?1 AND conversation_id = ?2",
                     read_first_text, message_id, conversation_id);
}

Result<void> delete_conversation_data(Connection& db, std::string_view conversation_id) {
    auto paths =
        collect_paths(db, "SELECT local_path FROM message_attachments WHERE conversation_id = ?1",
                      conversation_id);
    if (!paths) return fail(std::move(paths.error()));

    // The order matters: the first two deletes find their rows through message_attachments, so
    // they must run before the attachments go. Reversed, their subqueries would be empty and the
    // artifact and asset rows would stay behind. Each statement takes the conversation id as ?1,
    // which lets one loop run them all.
    static constexpr std::string_view deletes[] = {
        "DELETE FROM provider_artifacts WHERE attachment_id IN "
        "(SELECT id FROM message_attachments WHERE conversation_id = ?1)",
        "DELETE FROM generated_assets WHERE attachment_id IN "
        "(SELECT id FROM message_attachments WHERE conversation_id = ?1)",
        "DELETE FROM message_attachments WHERE conversation_id = ?1",
        "DELETE FROM conversations WHERE conversation_id = ?1",
        "DELETE FROM conversation_sessions WHERE id = ?1",
    };
    {
        auto transaction = Transaction::begin(db, Transaction::Mode::immediate);
        if (!transaction) return fail(std::move(transaction.error()));
        for (auto sql : deletes) {
            if (auto ok = execute(db, sql, conversation_id); !ok)
                return fail(std::move(ok.error()));
        }
        if (auto ok = transaction->commit(); !ok) return fail(std::move(ok.error()));
    }
    remove_files(db, *paths);
    return {};
}

Result<std::vector<model::ConversationSummary>> load_conversation_list(Connection& db) {
    auto statement = prepare(db, conversation_list_sql);
    if (!statement) return fail(std::move(statement.error()));
    // The reads follow the column order of conversation_list_sql, so a column added or moved there
    // needs the same change here. Only the two provider thread columns may be NULL; a NULL in one
    // of the others fails the whole list.
    return collect_rows(*statement, [](Statement& row) -> Result<model::ConversationSummary> {
        RowReader r(row);
        model::ConversationSummary summary;
        summary.id = r.text();
        summary.title = r.text();
        summary.preview = r.text();
        summary.updated_at = r.text();
        summary.message_count = r.int64();
        summary.compaction_count = r.int64();
        summary.provider_thread_id = r.optional_text();
        summary.provider_thread_provider = r.optional_text();
        summary.mode = r.text();
        if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
        return summary;
    });
}

Result<std::vector<model::ChatMessage>> load_all_messages(Connection& db) {
    // The shared order clause already returns oldest first and there is no limit, so unlike the
    // paged reads nothing is reversed afterwards.
    auto statement = prepare(db, std::string(message_columns) + std::string(all_messages_order));
    if (!statement) return fail(std::move(statement.error()));
    auto messages = collect_rows(*statement, read_message);
    if (!messages) return fail(std::move(messages.error()));
    if (auto ok = attach_message_attachments(db, *messages); !ok) {
        return fail(std::move(ok.error()));
    }
    return messages;
}

// A plain insert, so an id already in use fails instead of being ignored as in insert_message. The
// session row must come before the opening message, or insert_message would create it with the
// default title and this insert would then collide with it.
Result<void> insert_conversation(Connection& db, const NewConversation& conversation) {
    auto transaction = Transaction::begin(db, Transaction::Mode::immediate);
    if (!transaction) return fail(std::move(transaction.error()));
    if (auto ok = execute(db,
                          "INSERT INTO conversation_sessions (id, title, preview, created_at, "
                          "updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
                          conversation.id, conversation.title, conversation.preview,
                          conversation.created_at);
        !ok) {
        return ok;
    }
    // With an opening message, the refresh inside insert_message replaces the given preview and
    // time with that message's own. The given title stays, because a title is taken only from a
    // user message and this one is the assistant's.
    if (conversation.opening_message) {
        auto stored =
            insert_message(db, conversation.id, "assistant", *conversation.opening_message);
        if (!stored) return fail(std::move(stored.error()));
    }
    if (auto ok = count_new_conversation(db); !ok) return ok;
    return transaction->commit();
}

Result<std::optional<std::string>> load_session_title(Connection& db,
                                                      std::string_view conversation_id) {
    return query_row(db, "SELECT title FROM conversation_sessions WHERE id = ?1", read_first_text,
                     conversation_id);
}

// Cuts to 48 characters before collapsing white space, which can leave a shorter title than
// make_session_title alone would. The order is needed because the queries fetch only the first 48
// characters: both the full message and that excerpt must give the same title.
std::string first_message_title(std::string_view first_user_message) {
    return make_session_title(text::take_chars(first_user_message, title_chars));
}

Result<bool> session_title_is_provisional(Connection& db, std::string_view conversation_id) {
    struct Titles {
        std::optional<std::string> title;
        std::optional<std::string> first_user;
    };
    // The excerpt length is bound from title_chars, and one statement reads the title and the
    // first user message, so both come from the same state of the database.
    auto titles = query_row(
        db,
        "SELECT title, (SELECT SUBSTR(content, 1, ?2) FROM conversations "
        "WHERE conversation_id = ?1 AND role = 'user' "
        "ORDER BY datetime(created_at) ASC, rowid ASC LIMIT 1) "
        "FROM conversation_sessions WHERE id = ?1",
        [](const Statement& row) -> Result<Titles> {
            RowReader r(row);
            Titles t{r.optional_text(), r.optional_text()};
            if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
            return t;
        },
        conversation_id, static_cast<int64_t>(title_chars));
    if (!titles) return fail(std::move(titles.error()));
    // No row, or a title that is not text: nothing real to keep.
    if (!*titles || !(*titles)->title) return true;
    const auto& [title, first_user] = **titles;
    // If the first user message is "Plan   a trip", its derived title is "Plan a trip"; a stored
    // title equal to that is provisional, while "Summer plans" is not. Without a user message only
    // a default title counts.
    return is_default_title(*title) || (first_user && *title == first_message_title(*first_user));
}

Result<bool> rename_session_if_provisional(Connection& db, std::string_view conversation_id,
                                           std::string_view title) {
    // Taking the write lock before the title is read keeps a rename on another connection from
    // slipping in between and being overwritten.
    auto transaction = Transaction::begin(db, Transaction::Mode::immediate);
    if (!transaction) return fail(std::move(transaction.error()));
    auto provisional = session_title_is_provisional(db, conversation_id);
    if (provisional && !*provisional) return false;
    if (auto ok = rename_session(db, conversation_id, title); !ok) {
        return fail(std::move(ok.error()));
    }
    if (auto ok = transaction->commit(); !ok) return fail(std::move(ok.error()));
    return true;
}

Result<std::optional<std::string>> load_provider_thread(Connection& db,
                                                        std::string_view conversation_id,
                                                        std::string_view provider) {
    struct Thread {
        std::optional<std::string> id;
        std::optional<std::string> provider;
    };
    auto thread = query_row(
        db,
        "SELECT provider_thread_id, provider_thread_provider FROM conversation_sessions "
        "WHERE id = ?1",
        [](const Statement& row) -> Result<Thread> {
            RowReader r(row);
            Thread t{r.optional_text(), r.optional_text()};
            if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
            return t;
        },
        conversation_id);
    if (!thread) return fail(std::move(thread.error()));
    // A thread id means something only to the provider that issued it, so one stored for another
    // provider counts as none. A cleared session has a NULL provider, which differs from the text
    // asked for and ends here too.
    if (!*thread || (*thread)->provider != provider) return std::optional<std::string>{};
    return std::move((*thread)->id);
}

// Writes the id and the provider in one statement, so load_provider_thread can't pair an id with
// the wrong provider. It replaces whatever thread was stored, as a session holds just one.
Result<void> save_provider_thread(Connection& db, std::string_view conversation_id,
                                  std::string_view thread_id, std::string_view provider) {
    return execute(db,
                   "UPDATE conversation_sessions SET provider_thread_id = ?2, "
                   "provider_thread_provider = ?3, updated_at = ?4 WHERE id = ?1",
                   conversation_id, thread_id, provider, time::now_rfc3339());
}

// Leaves updated_at alone, unlike saving, so dropping a thread doesn't make the conversation look
// recently active.
Result<void> clear_provider_thread(Connection& db, std::string_view conversation_id) {
    return execute(db,
                   "UPDATE conversation_sessions SET provider_thread_id = NULL, "
                   "provider_thread_provider = NULL WHERE id = ?1",
                   conversation_id);
}

Result<std::optional<std::string>> load_compaction_summary(Connection& db,
                                                           std::string_view conversation_id) {
    auto summary = query_row(db, "SELECT summary_text FROM conversation_sessions WHERE id = ?1",
                             read_first_optional_text, conversation_id);
    if (!summary) return fail(std::move(summary.error()));
    // Flattens the two layers: no such conversation and a conversation without a summary both
    // answer none.
    return summary->value_or(std::nullopt);
}

// One statement, so a raised count never stands without its summary.
Result<void> record_compaction(Connection& db, std::string_view conversation_id,
                               std::string_view summary) {
    // The summary's size and time are what measure_conversation works from: once stored, messages
    // older than that second drop out of the estimate and the summary's size stands in for them.
    // An earlier summary is overwritten, so the new text has to cover what the old one did.
    return execute(db,
                   "UPDATE conversation_sessions SET summary_text = ?2, summary_token_count = ?3, "
                   "last_compacted_at = ?4, compaction_count = compaction_count + 1, "
                   "updated_at = ?4 WHERE id = ?1",
                   conversation_id, summary, summary_token_count(summary), time::now_rfc3339());
}

Result<int64_t> load_compaction_count(Connection& db, std::string_view conversation_id) {
    auto count = query_row(db, "SELECT compaction_count FROM conversation_sessions WHERE id = ?1",
                           read_first_int64, conversation_id);
    if (!count) return fail(std::move(count.error()));
    return count->value_or(0);
}

// Kept as a thin wrapper so that the estimate and the figure in ContextTotals can't drift apart.
Result<int64_t> estimate_conversation_tokens(Connection& db, std::string_view conversation_id) {
    auto totals = measure_conversation(db, conversation_id);
    if (!totals) return fail(std::move(totals.error()));
    return totals->estimated_tokens;
}

Result<ContextTotals> measure_conversation(Connection& db, std::string_view conversation_id) {
    struct Compaction {
        int64_t summary_tokens = 0;
        std::optional<std::string> at;
    };
    auto compaction = query_row(
        db,
        "SELECT COALESCE(summary_token_count, 0), last_compacted_at FROM conversation_sessions "
        "WHERE id = ?1",
        [](const Statement& row) -> Result<Compaction> {
            RowReader r(row);
            Compaction c{r.int64(), r.optional_text()};
            if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
            return c;
        },
        conversation_id);
    if (!compaction) return fail(std::move(compaction.error()));
    // An unknown conversation becomes a compaction with no time and no tokens, falls through to
    // the running totals, finds no row there either and ends as 0 tokens and 0 messages.
    const Compaction found = compaction->value_or(Compaction{});

    // A message without a stored count is estimated from its length in characters.
    ContextTotals totals;
    // Needs both a time and a size above zero; with either missing, all the messages are counted
    // through the totals below. The running totals can't serve this branch, because they also
    // include the messages the summary replaced.
    if (found.at && found.summary_tokens > 0) {
        auto sum = query_row(db,
                             "SELECT SUM(COALESCE(tokens, LENGTH(content) / 4)) FROM conversations "
                             "WHERE conversation_id = ?1 AND datetime(created_at) >= datetime(?2)",
                             read_first_optional_int64, conversation_id, *found.at);
        if (!sum) return fail(std::move(sum.error()));
        auto count = count_messages(db, conversation_id);
        if (!count) return fail(std::move(count.error()));
        // With a 200-token summary and two later messages, one stored as 30 tokens and one of 40
        // characters without a count, the result is 200 + 30 + 10 = 240. Messages from the very
        // second of the compaction are included. With none since then the sum is NULL and adds 0.
        totals.estimated_tokens = found.summary_tokens + sum->value_or(std::nullopt).value_or(0);
        // Covers the whole conversation, also the messages before the compaction, so after one the
        // two figures describe different sets of messages.
        totals.message_count = *count;
        return totals;
    }
    // Kept by triggers as messages come and go, so the figure costs the same at any length.
    struct Sums {
        int64_t count = 0;
        int64_t tokens = 0;
    };
    auto sums = query_row(
        db, "SELECT message_count, token_total FROM conversation_totals WHERE conversation_id = ?1",
        [](const Statement& row) -> Result<Sums> {
            RowReader r(row);
            Sums out{r.int64(), r.int64()};
            if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
            return out;
        },
        conversation_id);
    if (!sums) return fail(std::move(sums.error()));
    const Sums found_sums = sums->value_or(Sums{});
    totals.estimated_tokens = found_sums.tokens;
    totals.message_count = found_sums.count;
    return totals;
}

}  // namespace velmora::db
