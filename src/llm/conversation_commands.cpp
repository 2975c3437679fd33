/*
 * Answers the page's history requests as JSON text written straight into the result, and creates,
 * renames and deletes conversations. Each command opens its own database connection and returns at
 * the first failure, which discards any half-written text. The paged reads ask for one message
 * more than a page holds, and write_page turns that extra message into the olderMessages flag.
 * Deletion also keeps the process-wide set of deleted ids in step with the database.
 */
#include "llm/conversation_commands.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "core/ids.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/conversations.hpp"
#include "db/history_text.hpp"
#include "db/settings_store.hpp"
#include "keyring/key_mask.hpp"
#include "llm/context_usage.hpp"
#include "llm/deleted_conversations.hpp"
#include "model/qa_mode.hpp"

namespace velmora::llm {

namespace {

// The saved settings as the page reads them (null when never saved); stored keys never reach it.
// A dismissed keyring prompt shows as no key stored: it must not hide the history.
Result<void> write_page_settings(db::Connection& db, json::Writer& writer) {
    auto settings = db::load_settings(db, db::LockedKeys::read_as_absent);
    if (!settings) return fail(std::move(settings.error()));
    // The overrides take and return the optional itself, so they run before the null test and
    // decide, in QA mode, whether there are settings to write.
    if (model::is_qa_mode()) *settings = model::apply_qa_overrides(std::move(*settings));
    if (!*settings) {
        writer.null();
        return {};
    }
    // Masking comes after the overrides so that a key they bring in is masked too, and before the
    // text is built, since nothing later filters it.
    keyring::mask_settings_keys(**settings);
    std::string settings_text;
    model::write_settings_json(**settings, settings_text);
    writer.raw(settings_text);
    return {};
}

void write_message_list(json::Writer& writer, std::span<const model::ChatMessage> messages) {
    writer.begin_array();
    // Messages are serialised one at a time and spliced in as finished JSON, so no second tree of
    // the whole list is built.
    for (const auto& message : messages) writer.raw(json::dump(model::to_json(message)));
    writer.end_array();
}

// One page and whether more are stored before it: a page read one message longer than it is
// tells, and the extra (oldest) message is dropped.
void write_page(json::Writer& writer, std::vector<model::ChatMessage> messages) {
    // Callers read message_page_size + 1 messages, oldest first. With 61 read, the first is
    // erased, 60 are written and olderMessages is true; with 60 or fewer nothing is dropped and it
    // is false. A caller that read just 60 would never report older ones.
    const bool older = static_cast<int64_t>(messages.size()) > message_page_size;
    if (older) messages.erase(messages.begin());
    writer.key("messages");
    write_message_list(writer, messages);
    writer.key("olderMessages");
    writer.boolean(older);
}

// The stored estimate of the whole conversation (what "context-update" reports), so a page of
// a long conversation is not taken for all of it.
Result<void> write_stored_tokens(db::Connection& db, json::Writer& writer,
                                 const std::optional<std::string>& conversation_id) {
    // Without an active conversation the estimate stays 0 and no totals are read.
    int64_t tokens = 0;
    if (conversation_id) {
        auto totals = db::measure_conversation(db, *conversation_id);
        if (!totals) return fail(std::move(totals.error()));
        tokens = totals->estimated_tokens;
    }
    writer.key("estimatedTokens");
    writer.integer(tokens);
    // The limit "context-update" reports beside the estimate, by the same rule, so the meter
    // reads one limit whichever answer fed it last. Only the model is read: no key is asked of
    // the keyring, which a locked one would refuse.
    auto settings = db::load_settings_without_keys(db);
    if (!settings) return fail(std::move(settings.error()));
    if (model::is_qa_mode()) *settings = model::apply_qa_overrides(std::move(*settings));
    writer.key("modelContextLimit");
    // Settings never saved give an empty model id, which matches no known window and so yields the
    // default of 128'000.
    writer.integer(model_context_limit(*settings ? (*settings)->model : std::string()));
    return {};
}

}  // namespace

Result<json::RawJson> get_history(const db::Opener& opener) {
    auto db = opener.open(db::Access::read);
    if (!db) return fail(std::move(db.error()));

    // The message list runs to tens of megabytes: it goes from the rows into the text.
    json::RawJson out;
    json::Writer writer(out.text);
    writer.begin_object();
    writer.key("settings");
    if (auto ok = write_page_settings(*db, writer); !ok) return fail(std::move(ok.error()));
    writer.key("conversations");
    if (auto ok = db::write_conversation_list(*db, writer, json::KeyOrder::declared); !ok) {
        return fail(std::move(ok.error()));
    }
    writer.key("messages");
    if (auto ok = db::write_all_messages(*db, writer, json::KeyOrder::declared); !ok) {
        return fail(std::move(ok.error()));
    }
    writer.end_object();
    return out;
}

Result<json::RawJson> get_saved_settings(const db::Opener& opener) {
    auto db = opener.open(db::Access::read);
    if (!db) return fail(std::move(db.error()));
    json::RawJson out;
    json::Writer writer(out.text);
    if (auto ok = write_page_settings(*db, writer); !ok) return fail(std::move(ok.error()));
    return out;
}

Result<json::RawJson> get_start_history(const db::Opener& opener,
                                        std::vector<std::string> wanted_ids) {
    auto db = opener.open(db::Access::read);
    if (!db) return fail(std::move(db.error()));
    // The list is loaded, not streamed as in get_history, because the choice of the active
    // conversation has to search it first.
    auto conversations = db::load_conversation_list(*db);
    if (!conversations) return fail(std::move(conversations.error()));
    // The first wanted id that names a conversation, else the newest conversation.
    std::optional<std::string> active;
    // The order of wanted_ids decides, not that of the list: with x and b wanted and c, b, a
    // stored, x is skipped and b is taken. With none found, c is.
    for (const auto& id : wanted_ids) {
        if (std::ranges::any_of(*conversations, [&](const auto& c) { return c.id == id; })) {
            active = id;
            break;
        }
    }
    if (!active && !conversations->empty()) active = conversations->front().id;

    json::RawJson out;
    json::Writer writer(out.text);
    writer.begin_object();
    writer.key("settings");
    if (auto ok = write_page_settings(*db, writer); !ok) return fail(std::move(ok.error()));
    writer.key("conversations");
    writer.begin_array();
    for (const auto& summary : *conversations) writer.raw(json::dump(model::to_json(summary)));
    writer.end_array();
    writer.key("activeConversationId");
    if (active) {
        writer.string(*active);
    } else {
        writer.null();
    }
    // Stays empty when there is no conversation, so the page still gets an empty messages array
    // and olderMessages false.
    std::vector<model::ChatMessage> newest;
    if (active) {
        auto messages = db::load_recent_messages(*db, *active, message_page_size + 1);
        if (!messages) return fail(std::move(messages.error()));
        newest = std::move(*messages);
    }
    write_page(writer, std::move(newest));
    if (auto ok = write_stored_tokens(*db, writer, active); !ok) return fail(ok.error());
    writer.end_object();
    return out;
}

Result<json::RawJson> get_older_messages(const db::Opener& opener, std::string conversation_id,
                                         std::string before_message_id) {
    auto db = opener.open(db::Access::read);
    if (!db) return fail(std::move(db.error()));
    auto messages =
        db::load_messages_before(*db, conversation_id, before_message_id, message_page_size + 1);
    if (!messages) return fail(std::move(messages.error()));
    // The outer result tells of a failed read, the inner optional of an anchor message that is not
    // in this conversation. An empty list is neither, and is written as an empty page.
    if (!*messages) return fail("the message is not in the conversation");
    json::RawJson out;
    json::Writer writer(out.text);
    writer.begin_object();
    // No token estimate goes with an older page, unlike the two answers that open a conversation.
    write_page(writer, std::move(**messages));
    writer.end_object();
    return out;
}

Result<json::RawJson> get_conversation_messages(const db::Opener& opener,
                                                std::string conversation_id) {
    auto db = opener.open(db::Access::read);
    if (!db) return fail(std::move(db.error()));
    auto messages = db::load_recent_messages(*db, conversation_id, message_page_size + 1);
    if (!messages) return fail(std::move(messages.error()));
    json::RawJson out;
    json::Writer writer(out.text);
    writer.begin_object();
    write_page(writer, std::move(*messages));
    if (auto ok = write_stored_tokens(*db, writer, conversation_id); !ok) return fail(ok.error());
    writer.end_object();
    return out;
}

Result<model::ConversationSummary> create_conversation(const db::Opener& opener,
                                                       model::CreateConversationRequest request) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    const auto created_at = time::now_rfc3339();
    const auto id = ids::new_uuid_v4();
    // The preview follows the given message even if that is blank; whether a message is stored is
    // decided separately below.
    const std::string preview = request.initial_message
                                    ? db::remove_think_sections(*request.initial_message)
                                    : std::string(db::empty_session_preview);
    const std::string title =
        db::make_session_title(request.title ? *request.title : db::default_session_title);

    std::optional<std::string> opening;
    // Trimming serves the test alone: a message of spaces is not stored, while " hi " is handed on
    // with its spaces.
    if (request.initial_message && !text::trim(*request.initial_message).empty()) {
        opening = *request.initial_message;
    }
    if (auto stored = db::insert_conversation(*db, {id, title, preview, created_at, opening});
        !stored) {
        return fail(std::move(stored.error()));
    }

    // The answer repeats the values just inserted, so no read back is needed. The initialisers are
    // positional and must follow the field order of ConversationSummary.
    return model::ConversationSummary{id, title,        preview,      created_at, 0,
                                      0,  std::nullopt, std::nullopt, "chat"};
}

Result<void> rename_conversation(const db::Opener& opener, std::string conversation_id,
                                 std::string new_title) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    return db::rename_session(*db, conversation_id, new_title);
}

Result<void> delete_conversation(const db::Opener& opener, std::string conversation_id) {
    auto db = opener.open();
    if (!db) return fail(std::move(db.error()));
    // Set only once the database is open, so a failed open leaves no mark to take back.
    mark_conversation_deleted(opener.db_path(), conversation_id);
    auto deleted = db::delete_conversation_data(*db, conversation_id);
    // A failed delete takes the mark back under the same path and id; otherwise sends to a
    // conversation that still exists would be taken for late ones.
    if (!deleted) unmark_conversation_deleted(opener.db_path(), conversation_id);
    return deleted;
}

}  // namespace velmora::llm
