/*
 * Puts the stored token and message counts of a conversation beside the context window looked up
 * from the model id, and reports them as events through the app handle. measure_context_usage
 * gathers the figures and estimate_context_usage emits them; emit_compaction_event compares a
 * count the caller took earlier with the stored one. A failed read is returned before an event
 * goes out, so no partial figures are emitted.
 */
#include "llm/context_usage.hpp"

#include <array>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "db/conversations.hpp"

namespace velmora::llm {

int64_t model_context_limit(std::string_view model) {
    static constexpr std::array<std::pair<std::string_view, int64_t>, 5> windows = {{
        {"gpt-5", 1'000'000},
        {"gpt-4o", 128'000},
        {"gpt-4-turbo", 128'000},
        {"gpt-3.5", 16'385},
        {"claude", 200'000},
    }};
    const std::string lowered = text::unicode_lower(model);
    // The first row whose needle occurs anywhere in the lowercased id wins, so prefixes and
    // suffixes do not matter: "openai-codex/GPT-4o-mini" gives 128'000. An id holding two needles
    // takes the earlier row.
    for (const auto& [needle, window] : windows) {
        if (lowered.find(needle) != std::string::npos) return window;
    }
    // An id that matches no row, such as plain "gpt-4" or an empty one, gets this default, so the
    // limit is never zero.
    return 128'000;
}

Result<ContextUsage> measure_context_usage(db::Connection& db, std::string_view conversation_id,
                                           const model::SettingsPayload& settings) {
    ContextUsage usage;
    auto totals = db::measure_conversation(db, conversation_id);
    if (!totals) return fail(totals.error());
    usage.estimated_tokens = totals->estimated_tokens;
    usage.message_count = totals->message_count;
    auto count = db::load_compaction_count(db, conversation_id);
    if (!count) return fail(count.error());
    usage.compaction_count = *count;
    usage.model_context_limit = model_context_limit(settings.model);
    return usage;
}

Result<void> estimate_context_usage(host::AppHandle& app, db::Connection& db,
                                    std::string_view conversation_id,
                                    const model::SettingsPayload& settings) {
    auto usage = measure_context_usage(db, conversation_id, settings);
    if (!usage) return fail(usage.error());
    app.emit("context-update", json::OrderedJson{
                                   {"conversationId", std::string(conversation_id)},
                                   {"estimatedTokens", usage->estimated_tokens},
                                   {"modelContextLimit", usage->model_context_limit},
                                   {"messageCount", usage->message_count},
                                   {"compactionCount", usage->compaction_count},
                               });
    return {};
}

Result<void> emit_compaction_event(host::AppHandle& app, db::Connection& db,
                                   std::string_view conversation_id,
                                   int64_t compaction_count_before) {
    auto count = db::load_compaction_count(db, conversation_id);
    if (!count) return fail(count.error());
    // Equal counts mean nothing was compacted in between: 2 before and 2 now emits nothing and
    // still succeeds, while 2 and 3 goes on to emit.
    if (*count <= compaction_count_before) return {};
    auto summary = db::load_compaction_summary(db, conversation_id);
    if (!summary) return fail(summary.error());
    // A conversation without a summary still gets its event, with an empty preview.
    const std::string text = summary->value_or("");
    app.emit("compaction-event", json::OrderedJson{
                                     {"conversationId", std::string(conversation_id)},
                                     {"compactionCount", *count},
                                     {"summaryPreview", std::string(text::take_chars(text, 100))},
                                 });
    return {};
}

}  // namespace velmora::llm
