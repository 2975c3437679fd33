#include "llm/conversation_commands.hpp"

#include "core/ids.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/conversations.hpp"
#include "db/qa_mode.hpp"
#include "db/secrets/key_mask.hpp"

namespace velmora::llm {

Result<json::RawJson> get_history(const host::AppState& state) {
    auto db = db::open_connection(state.db_path);
    if (!db) return fail(std::move(db.error()));
    auto history = db::load_history(*db);
    if (!history) return fail(std::move(history.error()));
    if (db::is_qa_mode()) history->settings = db::apply_qa_overrides(std::move(history->settings));
    // Stored keys never reach the page.
    if (history->settings) db::secrets::mask_settings_keys(*history->settings);
    json::RawJson out;
    model::write_history_json(*history, out.text);
    return out;
}

Result<model::ConversationSummary> create_conversation(const host::AppState& state,
                                                       model::CreateConversationRequest request) {
    auto db = db::open_connection(state.db_path);
    if (!db) return fail(std::move(db.error()));
    const auto created_at = time::now_rfc3339();
    const auto id = ids::new_uuid_v4();
    const std::string preview = request.initial_message
                                    ? db::remove_think_sections(*request.initial_message)
                                    : std::string(db::empty_session_preview);
    const std::string title =
        db::make_session_title(request.title ? *request.title : db::default_session_title);

    std::optional<std::string> opening;
    if (request.initial_message && !text::trim(*request.initial_message).empty()) {
        opening = *request.initial_message;
    }
    if (auto stored = db::insert_conversation(*db, {id, title, preview, created_at, opening});
        !stored) {
        return fail(std::move(stored.error()));
    }

    return model::ConversationSummary{id, title,        preview,      created_at, 0,
                                      0,  std::nullopt, std::nullopt, "chat"};
}

Result<void> rename_conversation(const host::AppState& state, std::string conversation_id,
                                 std::string new_title) {
    auto db = db::open_connection(state.db_path);
    if (!db) return fail(std::move(db.error()));
    return db::rename_session(*db, conversation_id, new_title);
}

Result<void> delete_conversation(const host::AppState& state, std::string conversation_id) {
    auto db = db::open_connection(state.db_path);
    if (!db) return fail(std::move(db.error()));
    return db::delete_conversation_data(*db, conversation_id);
}

}  // namespace velmora::llm
