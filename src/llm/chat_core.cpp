/*
 * Runs one chat turn from history to filtered reply. Remembered facts go into the system prompt
 * first, because the fitting step counts that prompt when it decides whether to compact the
 * history. A summary that comes back is appended to the prompt and stored before the model is
 * called, so it outlasts a failed call. Lost memory or a lost earlier summary only makes the
 * prompt poorer; after that, a failed model route ends the turn with an error.
 */
#include "llm/chat_core.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "db/conversations.hpp"
#include "llm/compaction.hpp"
#include "llm/reply_tags.hpp"
#include "llm/routes.hpp"
#include "llm/system_prompt.hpp"
#include "memory/embeddings.hpp"
#include "memory/retrieval.hpp"

namespace velmora::llm {

namespace {

// Searches from the newest message back; a history without a user message gives no query.
std::optional<std::string> latest_user_text(const std::vector<model::ChatMessage>& history) {
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->role == "user") return it->content;
    }
    return std::nullopt;
}

// Every failure here only costs the turn its memory block (or its vector ranking).
std::optional<std::string> gather_memory_context(const ChatTurnInput& input) {
    if (input.recall == Recall::none) return std::nullopt;
    db::Connection& db = input.scope.db;
    const model::SettingsPayload& settings = input.scope.settings;
    const std::string_view trimmed_name = text::trim(settings.user_name);
    // A blank user name becomes "there", so the memory text has a word to address the user by.
    const std::string label = trimmed_name.empty() ? "there" : std::string(trimmed_name);
    const std::optional<std::string> query = latest_user_text(input.history);
    if (query && !text::trim(*query).empty() && memory::embeddings_available(settings)) {
        auto vector =
            memory::generate_embedding(*query, settings, memory::turn_embedding_time_limit);
        if (vector) {
            // A failed embedding or retrieval falls through to the build below, which takes the
            // same query without a vector.
            if (auto block = memory::retrieve_memories(db, label, settings, query, *vector)) {
                return std::move(*block);
            }
        }
    }
    auto block = memory::build_memory_context(db, label, settings, query);
    if (!block) return std::nullopt;
    return std::move(*block);
}

std::optional<std::string> load_previous_summary(const ChatTurnInput& input) {
    if (!input.conversation_id) return std::nullopt;
    auto summary = db::load_compaction_summary(input.scope.db, *input.conversation_id);
    // A failed load is treated like a conversation that has no summary yet.
    if (!summary) return std::nullopt;
    return std::move(*summary);
}

}  // namespace

Result<ChatTurnOutput> run_chat_completion(const ChatTurnInput& input) {
    const std::optional<std::string> memory_context = gather_memory_context(input);
    const std::optional<std::string> previous_summary = load_previous_summary(input);
    const model::SettingsPayload& settings = input.scope.settings;
    std::string system_prompt = build_system_prompt(settings, memory_context);

    CompactionOutcome fitted =
        fit_history_to_context(settings, input.history, system_prompt, previous_summary);
    // The system prompt travels in its own field, so system messages left in the history are taken
    // out of the list sent beside it.
    std::erase_if(fitted.messages, [](const model::ChatMessage& m) { return m.role == "system"; });

    if (!text::trim(fitted.summary).empty()) {
        system_prompt = append_summary(system_prompt, fitted.summary);
        if (input.conversation_id) {
            store_compaction(input.scope.db, *input.conversation_id, fitted.summary);
        }
    }

    auto raw = call_model_route({settings, input.conversation_id, input.scope, system_prompt,
                                 fitted.messages, memory_context});
    if (!raw) return fail(raw.error());
    // Reasoning is stripped first, so the memory block is looked for only in the text that
    // remains.
    auto extracted = extract_memory_block(strip_think_tags(*raw));
    return ChatTurnOutput{std::move(extracted.visible), std::move(extracted.memory_block)};
}

}  // namespace velmora::llm
