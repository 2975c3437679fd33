#include "db/qa_seed.hpp"

#include <string>
#include <utility>

#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/qa_mode.hpp"
#include "db/settings_store.hpp"

namespace velmora::db {

namespace {

constexpr std::pair<std::string_view, std::string_view> seed_rows[] = {
    {"companion_name", "Zudiz"}, {"provider", qa_provider}, {"base_url", qa_base_url},
    {"model", qa_model},         {"setup_complete", "1"},   {"auto_play", "0"},
    {"memory_enabled", "1"},     {"greeting_mode", "auto"},
};

constexpr std::string_view seed_user_text = "hello from smoke qa";
constexpr std::string_view seed_reply_text =
    "QA mode reply: I heard 'hello from smoke qa'. This deterministic response confirms the "
    "local smoke-test assistant path is working.";

Result<void> insert_message(Connection& db, std::string_view sql, std::string_view conversation_id,
                            std::string_view content, int64_t tokens, std::string_view now) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return fail(stmt.error());
    const std::string id = ids::new_uuid_v4();
    if (auto r = stmt->bind(1, std::string_view(id)); !r) return r;
    if (auto r = stmt->bind(2, conversation_id); !r) return r;
    if (auto r = stmt->bind(3, content); !r) return r;
    if (auto r = stmt->bind(4, tokens); !r) return r;
    if (auto r = stmt->bind(5, now); !r) return r;
    return stmt->run();
}

// 0 when the count cannot be read: seeding then goes on.
int64_t message_count(Connection& db) {
    auto stmt = Statement::prepare(db, "SELECT COUNT(*) FROM conversations");
    if (!stmt) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->int64(0);
}

}  // namespace

Result<void> seed_qa_settings(Connection& db) {
    if (!is_qa_mode()) return {};
    const std::string now = time::now_rfc3339();
    for (const auto& [key, value] : seed_rows) {
        if (auto r = write_settings_row(db, key, value, now); !r) return r;
    }
    return {};
}

Result<void> seed_qa_conversation(Connection& db) {
    if (!is_qa_mode()) return {};
    if (message_count(db) > 0) return {};
    const std::string now = time::now_rfc3339();

    std::optional<std::string> conversation_id;
    {
        auto latest = Statement::prepare(db,
                                         "SELECT id FROM conversation_sessions WHERE mode = 'chat' "
                                         "ORDER BY datetime(updated_at) "
                                         "DESC, id DESC LIMIT 1");
        if (!latest) return fail(latest.error());
        auto row = latest->step();
        if (!row) return fail(row.error());
        if (*row) conversation_id = latest->optional_text(0);
    }
    if (conversation_id) {
        auto stmt = Statement::prepare(
            db,
            "UPDATE conversation_sessions SET title = 'New conversation', preview = 'QA mode "
            "reply: deterministic smoke chat ready.', updated_at = ?2 WHERE id = ?1");
        if (!stmt) return fail(stmt.error());
        if (auto r = stmt->bind(1, std::string_view(*conversation_id)); !r) return r;
        if (auto r = stmt->bind(2, std::string_view(now)); !r) return r;
        if (auto r = stmt->run(); !r) return r;
    } else {
        conversation_id = ids::new_uuid_v4();
        auto stmt = Statement::prepare(
            db,
            "INSERT INTO conversation_sessions (id, title, preview, mode, created_at, updated_at) "
            "VALUES (?1, 'New conversation', 'QA mode reply: deterministic smoke chat ready.', "
            "'chat', ?2, ?2)");
        if (!stmt) return fail(stmt.error());
        if (auto r = stmt->bind(1, std::string_view(*conversation_id)); !r) return r;
        if (auto r = stmt->bind(2, std::string_view(now)); !r) return r;
        if (auto r = stmt->run(); !r) return r;
    }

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
