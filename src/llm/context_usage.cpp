#include "llm/context_usage.hpp"

#include <array>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "db/conversations.hpp"

namespace velmora::llm {

namespace {

Result<int64_t> sum_tokens(db::Connection& db, std::string_view conversation_id,
                           const std::optional<std::string>& since) {
    const char* sql = since
                          ? "SELECT SUM(COALESCE(tokens, LENGTH(content) / 4)) FROM conversations "
                            "WHERE conversation_id = ?1 AND datetime(created_at) >= datetime(?2)"
                          : "SELECT SUM(COALESCE(tokens, LENGTH(content) / 4)) FROM conversations "
                            "WHERE conversation_id = ?1";
    auto stmt = db::Statement::prepare(db, sql);
    if (!stmt) return fail(stmt.error());
    if (auto r = stmt->bind(1, conversation_id); !r) return fail(r.error());
    if (since) {
        if (auto r = stmt->bind(2, std::string_view(*since)); !r) return fail(r.error());
    }
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return 0;
    return stmt->optional_int64(0).value_or(0);
}

}  // namespace

int64_t model_context_limit(std::string_view model) {
    static constexpr std::array<std::pair<std::string_view, int64_t>, 5> windows = {{
        {"gpt-5", 1'000'000},
        {"gpt-4o", 128'000},
        {"gpt-4-turbo", 128'000},
        {"gpt-3.5", 16'385},
        {"claude", 200'000},
    }};
    const std::string lowered = text::unicode_lower(model);
    for (const auto& [needle, window] : windows) {
        if (lowered.find(needle) != std::string::npos) return window;
    }
    return 128'000;
}

Result<ContextUsage> measure_context_usage(db::Connection& db, std::string_view conversation_id,
                                           const model::SettingsPayload& settings) {
    ContextUsage usage;
    {
        auto stmt = db::Statement::prepare(
            db,
            "SELECT COALESCE(summary_token_count, 0), last_compacted_at FROM conversation_sessions "
            "WHERE id = ?1");
        if (!stmt) return fail(stmt.error());
        if (auto r = stmt->bind(1, conversation_id); !r) return fail(r.error());
        auto row = stmt->step();
        if (!row) return fail(row.error());
        int64_t summary_tokens = 0;
        std::optional<std::string> compacted_at;
        if (*row) {
            summary_tokens = stmt->int64(0);
            compacted_at = stmt->optional_text(1);
        }
        if (compacted_at && summary_tokens > 0) {
            auto sum = sum_tokens(db, conversation_id, compacted_at);
            if (!sum) return fail(sum.error());
            usage.estimated_tokens = summary_tokens + *sum;
        } else {
            auto sum = sum_tokens(db, conversation_id, std::nullopt);
            if (!sum) return fail(sum.error());
            usage.estimated_tokens = *sum;
        }
    }
    {
        auto stmt = db::Statement::prepare(
            db, "SELECT COUNT(*) FROM conversations WHERE conversation_id = ?1");
        if (!stmt) return fail(stmt.error());
        if (auto r = stmt->bind(1, conversation_id); !r) return fail(r.error());
        auto row = stmt->step();
        if (!row) return fail(row.error());
        usage.message_count = *row ? stmt->int64(0) : 0;
    }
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
    if (*count <= compaction_count_before) return {};
    auto summary = db::load_compaction_summary(db, conversation_id);
    if (!summary) return fail(summary.error());
    const std::string text = summary->value_or("");
    app.emit("compaction-event", json::OrderedJson{
                                     {"conversationId", std::string(conversation_id)},
                                     {"compactionCount", *count},
                                     {"summaryPreview", std::string(text::take_chars(text, 100))},
                                 });
    return {};
}

}  // namespace velmora::llm
