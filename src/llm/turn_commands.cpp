#include "llm/turn_commands.hpp"

#include <algorithm>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/warning.hpp"
#include "db/attachments.hpp"
#include "db/conversations.hpp"
#include "db/settings_store.hpp"
#include "llm/chat_core.hpp"
#include "llm/context_usage.hpp"
#include "llm/deleted_conversations.hpp"
#include "llm/title.hpp"
#include "memory/writing.hpp"
#include "model/qa_mode.hpp"

namespace velmora::llm {

namespace {

constexpr int64_t history_limit = 20;
// A conversation of more messages than this gets no title task.
constexpr int64_t title_message_limit = 3;
constexpr std::string_view conversation_deleted = "This conversation was deleted.";

// Trimmed, with every line feed turned into a space.
std::string single_line(std::string_view text) {
    std::string out(text::trim(text));
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

struct TurnFinish {
    const db::Opener& opener;
    db::Connection& db;  // the turn's own, opened when it began
    host::AppHandle& app;
    const std::string& conversation_id;
    const model::SettingsPayload& settings;
    int64_t compaction_count_before;
    const ChatTurnOutput& output;
    std::optional<std::string> replaced_id;  // the reply a regeneration replaces
    core::Runtime& runtime;                  // where the memory task runs
};

// Stores the reply and reports the turn: compaction event, memory task, context usage.
// `before_events` runs after the reply is stored (the message count and title task of a send).
template <class BeforeEvents>
Result<SendMessageResponse> finish_turn(const TurnFinish& turn, BeforeEvents&& before_events) {
    db::Connection& db = turn.db;
    auto reply = turn.replaced_id ? db::replace_message(db, *turn.replaced_id, turn.conversation_id,
                                                        "assistant", turn.output.reply)
                                  : db::insert_reply(db, turn.conversation_id, turn.output.reply);
    if (!reply) return fail(reply.error());
    // Deleted while the model answered: no reply, title or memory brings it back.
    if (!*reply) return fail(std::string(conversation_deleted));
    auto attachments = db::load_attachments(db, (*reply)->id);
    if (!attachments) return fail(attachments.error());
    (*reply)->attachments = std::move(*attachments);
    before_events(db);
    if (auto r =
            emit_compaction_event(turn.app, db, turn.conversation_id, turn.compaction_count_before);
        !r) {
        return fail(r.error());
    }
    spawn_inline_memory_task(turn.runtime, turn.app, turn.opener, turn.settings,
                             turn.output.memory_block);
    if (auto r = estimate_context_usage(turn.app, db, turn.conversation_id, turn.settings); !r) {
        return fail(r.error());
    }
    return SendMessageResponse{std::move(**reply)};
}

// After a conversation's first exchange is stored: its title task, while the title is still the
// one the first message gave (or the default) and the conversation is that short.
void start_title_task(db::Connection& db, core::Runtime& runtime, host::AppHandle& app,
                      const db::Opener& opener, const std::string& conversation_id,
                      const std::string& user_text, const model::SettingsPayload& settings) {
    auto counted = db::count_messages_up_to(db, conversation_id, title_message_limit + 1);
    if (!counted) core::warn("failed to count the messages", counted.error());
    if (counted.value_or(0) > title_message_limit) return;
    // A title already chosen needs no task, nor its connection.
    auto provisional = db::session_title_is_provisional(db, conversation_id);
    if (provisional && !*provisional) return;
    runtime.spawn_background([&app, opener, id = conversation_id, user_text, copy = settings]() mutable {
        generate_conversation_title(app, opener, std::move(id), std::move(user_text),
                                    std::move(copy));
    });
}

}  // namespace

Result<model::SettingsPayload> load_turn_settings(db::Connection& db) {
    auto loaded = db::load_settings_with_chat_key(db);
    if (!loaded) return fail(loaded.error());
    if (model::is_qa_mode()) return model::apply_qa_overrides(std::move(*loaded));
    if (!*loaded) return fail("No saved settings found yet. Run setup first.");
    return std::move(**loaded);
}

int64_t count_user_turns(const std::vector<model::ChatMessage>& messages) {
    return std::count_if(messages.begin(), messages.end(),
                         [](const model::ChatMessage& m) { return m.role == "user"; });
}

std::string qa_smoke_reply(std::string_view text) {
    return "QA mode reply: I heard '" + single_line(text) +
           "'. This deterministic response confirms the local smoke-test assistant path is "
           "working.";
}

std::string qa_regenerate_reply(std::string_view text) {
    return "QA mode regenerated response for: '" + single_line(text) +
           "'. This confirms the deterministic regenerate path is working.";
}

void spawn_inline_memory_task(core::Runtime& runtime, host::AppHandle& app,
                              const db::Opener& opener, const model::SettingsPayload& settings,
                              const std::optional<std::string>& memory_block) {
    if (!memory_block || text::trim(*memory_block).empty()) return;
    // Read now: a clear or delete after this reply is answered keeps its block out.
    const auto generation = memory::memory_generation();
    runtime.spawn_background([&app, block = *memory_block, opener, copy = settings, generation] {
        memory::process_inline_memory(block, opener, copy, generation);
        // The page's memory counts are read when the work is stored, not a turn later.
        app.emit("memory-updated", json::OrderedJson::object());
    });
}

Result<SendMessageResponse> send_message(const db::Opener& opener,
                                         model::SendMessageRequest request, host::AppHandle& app,
                                         core::Runtime& runtime) {
    const bool blank = text::trim(request.content).empty();
    if (blank && request.attachment_ids.empty()) return fail("Message cannot be empty.");
    if (request.attachment_ids.size() >= 4) {
        return fail("You can attach up to 3 images per message.");
    }
    const std::string user_text = blank ? "Please look at the attached image." : request.content;

    // One connection serves the turn's steps in order, the model call between them included.
    auto db = opener.open();
    if (!db) return fail(db.error());
    model::SettingsPayload settings;
    std::vector<model::ChatMessage> history;
    bool first_turn = false;
    int64_t compaction_before = 0;
    {
        auto loaded = load_turn_settings(*db);
        if (!loaded) return fail(loaded.error());
        settings = std::move(*loaded);
        settings.thinking_level = request.thinking_level;

        // Checked in the write that would bring the conversation back, so a delete is either
        // seen here or comes after the message and takes it along.
        auto write = db::Transaction::begin(*db, db::Transaction::Mode::immediate);
        if (!write) return fail(write.error());
        if (conversation_was_deleted(opener.db_path(), request.conversation_id)) {
            return fail(std::string(conversation_deleted));
        }
        auto stored = db::insert_message(*db, request.conversation_id, "user", user_text);
        if (!stored) return fail(stored.error());
        if (auto committed = write->commit(); !committed) return fail(committed.error());
        if (auto linked = db::link_staged_attachments(*db, request.conversation_id, stored->id,
                                                      request.attachment_ids);
            !linked) {
            return fail(linked.error());
        }
        // Ends with this turn's message: another send or a regeneration may store theirs
        // meanwhile.
        auto recent =
            db::load_messages_through(*db, request.conversation_id, stored->id, history_limit);
        if (!recent) return fail(recent.error());
        if (!*recent) return fail(std::string(conversation_deleted));
        history = std::move(**recent);
        first_turn = count_user_turns(history) == 1;
        auto count = db::load_compaction_count(*db, request.conversation_id);
        if (!count) return fail(count.error());
        compaction_before = *count;
    }

    const db::CallScope scope{*db, settings, time::wall_clock(), opener.db_path()};
    ChatTurnOutput output;
    if (model::is_qa_mode()) {
        output.reply = qa_smoke_reply(user_text);
    } else {
        auto produced = run_chat_completion({app, scope, request.conversation_id, history});
        if (!produced) return fail(produced.error());
        output = std::move(*produced);
    }

    return finish_turn({opener, *db, app, request.conversation_id, settings, compaction_before,
                        output, std::nullopt, runtime},
                       [&](db::Connection& db) {
                           if (first_turn) {
                               start_title_task(db, runtime, app, opener, request.conversation_id,
                                                user_text, settings);
                           }
                       });
}

Result<SendMessageResponse> regenerate_response(const db::Opener& opener,
                                                model::RegenerateResponseRequest request,
                                                host::AppHandle& app, core::Runtime& runtime) {
    auto db = opener.open();
    if (!db) return fail(db.error());
    model::SettingsPayload settings;
    std::vector<model::ChatMessage> history;
    int64_t compaction_before = 0;
    bool first_turn = false;
    // No reply named: the turn runs again for the user's last message, whose reply failed, so a
    // retry stores no second copy of it.
    const bool retry = request.assistant_id.empty();
    {
        auto loaded = load_turn_settings(*db);
        if (!loaded) return fail(loaded.error());
        settings = std::move(*loaded);
        settings.thinking_level = request.thinking_level;

        // Only a reply of this conversation is replaced, and it stays until its successor exists.
        if (!retry) {
            auto role = db::load_message_role(*db, request.conversation_id, request.assistant_id);
            if (!role) return fail(role.error());
            if (*role != "assistant") return fail("No assistant reply to regenerate.");
        }

        if (auto cleared = db::clear_provider_thread(*db, request.conversation_id); !cleared) {
            core::warn("failed to clear the provider thread", cleared.error());
        }
        if (retry) {
            auto recent = db::load_recent_messages(*db, request.conversation_id, history_limit);
            if (!recent) return fail(recent.error());
            history = std::move(*recent);
        } else {
            // A reply with a later exchange after it has nothing left to answer.
            auto later = db::has_reply_after(*db, request.conversation_id, request.assistant_id);
            if (!later) return fail(later.error());
            if (*later) return fail("No user message available to regenerate.");
            // What came before the reply it replaces, not what a send stored meanwhile.
            auto recent = db::load_messages_before(*db, request.conversation_id,
                                                   request.assistant_id, history_limit);
            if (!recent) return fail(recent.error());
            if (*recent) history = std::move(**recent);
        }
        if (history.empty() || history.back().role != "user") {
            return fail("No user message available to regenerate.");
        }
        // A retried first message gets the title its send would have started.
        first_turn = retry && count_user_turns(history) == 1;
        auto count = db::load_compaction_count(*db, request.conversation_id);
        if (!count) return fail(count.error());
        compaction_before = *count;
    }

    const db::CallScope scope{*db, settings, time::wall_clock(), opener.db_path()};
    ChatTurnOutput output;
    if (model::is_qa_mode()) {
        output.reply = qa_regenerate_reply(history.back().content);
    } else {
        auto produced = run_chat_completion({app, scope, request.conversation_id, history});
        if (!produced) return fail(produced.error());
        output = std::move(*produced);
    }

    std::optional<std::string> replaced;
    if (!retry) replaced = request.assistant_id;
    return finish_turn({opener, *db, app, request.conversation_id, settings, compaction_before,
                        output, std::move(replaced), runtime},
                       [&](db::Connection& db) {
                           if (first_turn) {
                               start_title_task(db, runtime, app, opener, request.conversation_id,
                                                history.back().content, settings);
                           }
                       });
}

Result<std::string> generate_conversation_opening(const db::Opener& opener,
                                                  std::string conversation_id,
                                                  host::AppHandle& app) {
    auto db = opener.open();
    if (!db) return fail(db.error());
    model::SettingsPayload settings;
    {
        auto loaded = load_turn_settings(*db);
        if (!loaded) return fail(loaded.error());
        settings = std::move(*loaded);
    }
    {
        auto recent = db::load_recent_messages(*db, conversation_id, 8);
        if (!recent) return fail(recent.error());
        for (const auto& m : *recent) {
            if (m.role == "assistant") return m.content;
        }
    }
    auto existed = db::conversation_exists(*db, conversation_id);
    if (!existed) return fail(existed.error());

    const std::string_view trimmed_name = text::trim(settings.user_name);
    const std::string user_label = trimmed_name.empty() ? "there" : std::string(trimmed_name);
    const std::string_view greeting = text::trim(settings.starter_greeting);
    const std::string fallback =
        !greeting.empty()
            ? std::string(greeting)
            : "Hi " + user_label + "! I'm " + settings.companion_name + ". What's on your mind?";

    model::ChatMessage bootstrap;
    bootstrap.id = "opening-bootstrap";
    bootstrap.conversation_id = conversation_id;
    bootstrap.role = "user";
    bootstrap.content = "Start the conversation naturally with " + user_label +
                        " in 1-2 warm sentences. Sound like an ongoing companion, not a setup "
                        "screen.";
    bootstrap.created_at = time::now_rfc3339();
    const std::vector<model::ChatMessage> history = {bootstrap};

    const db::CallScope scope{*db, settings, time::wall_clock(), opener.db_path()};
    auto produced = run_chat_completion({app, scope, conversation_id, history});
    // A failed call and a blank opening both fall back to the greeting.
    std::string reply =
        produced && !text::trim(produced->reply).empty() ? std::move(produced->reply) : fallback;

    // A conversation that existed before the call and is gone now was deleted meanwhile.
    if (*existed) {
        auto stored = db::insert_reply(*db, conversation_id, reply);
        if (!stored) return fail(stored.error());
        if (!*stored) return fail(std::string(conversation_deleted));
    } else if (auto stored = db::insert_message(*db, conversation_id, "assistant", reply);
               !stored) {
        return fail(stored.error());
    }
    return reply;
}

}  // namespace velmora::llm
