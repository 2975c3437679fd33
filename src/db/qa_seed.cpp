/*
 * Seeds fixed settings and one short chat for smoke tests. The settings are written on each run in
 * that mode, the chat only while no message is stored. Both functions stop at the first failed
 * write and open no transaction, so undoing earlier rows is up to the caller.
 */
#include "db/qa_seed.hpp"

#include <string>
#include <utility>

#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/settings_store.hpp"
#include "db/sql.hpp"
#include "model/qa_mode.hpp"

namespace velmora::db {

namespace {

constexpr std::pair<std::string_view, std::string_view> seed_rows[] = {
    {"companion_name", "Zudiz"}, {"provider", model::qa_provider}, {"base_url", model::qa_base_url},
    {"model", model::qa_model},  {"setup_complete", "1"},          {"auto_play", "0"},
    {"memory_enabled", "1"},     {"greeting_mode", "auto"},
};

constexpr std::string_view seed_user_text = "hello from smoke qa";
// Quotes seed_user_text word for word; change the two together.
constexpr std::string_view seed_reply_text =
    "QA mode reply: I heard 'hello from smoke qa'. This deterministic response confirms the "
    "local smoke-test assistant path is working.";

// The statement fixes the role, and its parameters must be in this order: ?1 new id, ?2
// conversation, ?3 content, ?4 tokens, ?5 time.
Result<void> insert_message(Connection& db, std::string_view sql, std::string_view conversation_id,
                            std::string_view content, int64_t tokens, std::string_view now) {
    return execute(db, sql, ids::new_uuid_v4(), conversation_id, content, tokens, now);
}

// 0 when the count cannot be read: seeding then goes on.
int64_t message_count(Connection& db) {
    return query_int64(db, "SELECT COUNT(*) FROM conversations").value_or(0);
}

}  // namespace

Result<void> seed_qa_settings(Connection& db) {
    if (!model::is_qa_mode()) return {};
    const std::string now = time::now_rfc3339();
    for (const auto& [key, value] : seed_rows) {
        if (auto r = write_settings_row(db, key, value, now); !r) return r;
    }
    return {};
}

Result<void> seed_qa_conversation(Connection& db) {
    if (!model::is_qa_mode()) return {};
    // Counts messages of every conversation, so a single one anywhere stops the seeding, while
    // sessions without messages do not.
    if (message_count(db) > 0) return {};
    const std::string now = time::now_rfc3339();

    // Takes the chat session updated last. datetime() compares whole seconds, so the id settles
    // ties and the choice stays the same between runs.
    auto latest = query_row(db,
                            "SELECT id FROM conversation_sessions WHERE mode = 'chat' "
                            "ORDER BY datetime(updated_at) DESC, id DESC LIMIT 1",
                            [](const Statement& row) { return read_text(row, 0); });
    if (!latest) return fail(std::move(latest.error()));
    std::optional<std::string> conversation_id = std::move(*latest);
    // An existing session is given the seed's title and preview and keeps its id and creation
    // time; without one, a new session is made. Either way conversation_id is set for the messages
    // below.
    if (conversation_id) {
        if (auto r = execute(db,
                             "UPDATE conversation_sessions SET title = 'New conversation', "
                             "preview = 'QA mode reply: deterministic smoke chat ready.', "
                             "updated_at = ?2 WHERE id = ?1",
                             *conversation_id, now);
            !r) {
            return r;
        }
    } else {
        conversation_id = ids::new_uuid_v4();
        if (auto r = execute(db,
                             "INSERT INTO conversation_sessions (id, title, preview, mode, "
                             "created_at, updated_at) VALUES (?1, 'New conversation', 'QA mode "
                             "reply: deterministic smoke chat ready.', 'chat', ?2, ?2)",
                             *conversation_id, now);
            !r) {
            return r;
        }
    }

    // The user's message goes in before the reply, and both carry the same time.
    if (auto r = insert_message(db,
                                "INSERT INTO conversations (id, conversation_id, role, content, "
                                "tokens, created_at) VALUES (?1, ?2, 'user', ?3, ?4, ?5)",
                                *conversation_id, seed_user_text, 4, now);
        !r) {
        return r;
    }
    return insert_message(db,
                          "INSERT INTO conversations (id, conversation_id, role, content, tokens, "
                          "created_at) VALUES (?1, ?2, 'assistant', ?3, ?4, ?5)",
                          *conversation_id, seed_reply_text, 24, now);
}

}  // namespace velmora::db
