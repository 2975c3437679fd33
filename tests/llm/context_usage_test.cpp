/*
 * Covers the lookup of a model's context window, the token estimate built from database rows, and
 * the two events sent to the app. CraftedDatabase writes rows with chosen token counts, times and
 * compaction fields directly in SQL. measure_context_usage turns such rows into numbers,
 * estimate_context_usage also sends them as an event, and emit_compaction_event compares the
 * stored compaction count with an earlier one. m_app records what was sent, so a test can also
 * assert that nothing was.
 */
#include "llm/context_usage.hpp"

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "support/recording_app_handle.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::llm {
namespace {

using nlohmann::json;

TEST(ContextUsage, ModelContextLimits) {
    // Case is ignored and a family name may stand anywhere in the model name. In "claude-gpt-5"
    // the GPT-5 window wins over the Claude one, so the order of the checks matters. Unknown and
    // empty names fall back to 128,000.
    struct Case {
        const char* model;
        int64_t window;
    } cases[] = {
        {"GPT-5", 1'000'000},
        {"gpt-5-mini", 1'000'000},
        {"chatgpt-4o-latest", 128'000},
        {"GPT-4o-Mini", 128'000},
        {"gpt-3.5-turbo-16k", 16'385},
        {"Claude-Opus", 200'000},
        {"gpt-4", 128'000},
        {"gpt-4-32k", 128'000},
        {"llama3", 128'000},
        {"", 128'000},
        {"claude-gpt-5", 1'000'000},
        {"GPT-4-TURBO", 128'000},
        {"\u00c9CLAIR-CLAUDE", 200'000},
    };
    for (const auto& c : cases) EXPECT_EQ(model_context_limit(c.model), c.window) << c.model;
}

class CraftedDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        m_db = testing::connect(*path);
    }

    // tokens is placed in the statement as bare SQL, so "NULL" stores a null and "40" a number.
    // The other values are quoted but not escaped, so they must not contain a single quote.
    void add_message(const std::string& id, const std::string& conversation,
                     const std::string& content, const char* tokens, const std::string& at) {
        testing::exec_ok(m_db,
                         "INSERT INTO conversations (id, conversation_id, role, content, "
                         "created_at, tokens) VALUES ('" +
                             id + "', '" + conversation + "', 'user', '" + content + "', '" + at +
                             "', " + tokens + ")");
    }

    // Declared before m_db so that the connection closes before the directory is removed: members
    // are destroyed in reverse order.
    testing::TempDir m_dir;
    db::Connection m_db;
    testing::RecordingAppHandle m_app;
    model::SettingsPayload m_settings;
};

TEST_F(CraftedDatabase, EmptyConversationStillReports) {
    m_settings.model = "claude-3";
    ASSERT_TRUE(estimate_context_usage(m_app, m_db, "none", m_settings).has_value());
    auto events = m_app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "context-update");
    EXPECT_EQ(events[0].payload, nlohmann::ordered_json({{"conversationId", "none"},
                                                         {"estimatedTokens", 0},
                                                         {"modelContextLimit", 200000},
                                                         {"messageCount", 0},
                                                         {"compactionCount", 0}}));
}

TEST_F(CraftedDatabase, NullTokensCountCharactersNotBytes) {
    add_message("m1", "c", "abcdefg", "NULL", "2026-01-01T10:00:00+00:00");  // 7 chars: 1
    add_message("m2", "c", "abc", "NULL", "2026-01-01T10:00:01+00:00");      // 3 chars: 0
    // Four characters outside the Basic Multilingual Plane, 16 bytes: 1.
    add_message("m3", "c", "\U0001F600\U0001F601\U0001F602\U0001F603", "NULL",
                "2026-01-01T10:00:02+00:00");
    add_message("m4", "c", "stored", "40", "2026-01-01T10:00:03+00:00");
    add_message("m5", "other", "elsewhere", "99", "2026-01-01T10:00:03+00:00");
    auto usage = measure_context_usage(m_db, "c", m_settings);
    ASSERT_TRUE(usage.has_value()) << usage.error();
    // A message without a stored count is estimated at a quarter of its characters, rounded down:
    // 7 / 4 = 1, 3 / 4 = 0, 4 / 4 = 1. Counting bytes would give 16 / 4 = 4 for m3. The stored 40
    // is used as it is, and m5 is left out because it belongs to another conversation.
    EXPECT_EQ(usage->estimated_tokens, 1 + 0 + 1 + 40);
    EXPECT_EQ(usage->message_count, 4);
    EXPECT_EQ(usage->model_context_limit, 1'000'000);
}

TEST_F(CraftedDatabase, CompactionTimeLimitsTheSum) {
    testing::exec_ok(m_db,
                     "INSERT INTO conversation_sessions (id, title, preview, created_at, "
                     "updated_at, compaction_count, summary_text, summary_token_count, "
                     "last_compacted_at) VALUES ('c', 't', 'p', 'x', 'x', 2, 's', 300, "
                     "'2026-01-01T10:00:00.500+00:00')");
    add_message("m1", "c", "old", "50", "2026-01-01T09:59:59+00:00");
    // datetime() drops the fraction, so a message in the compaction's second counts.
    add_message("m2", "c", "same second", "7", "2026-01-01T10:00:00+00:00");
    add_message("m3", "c", "later", "NULL", "2026-01-01T12:00:00+02:00");  // 10:00 UTC
    add_message("m4", "c", "new", "5", "2026-01-01T11:00:00+00:00");
    auto usage = measure_context_usage(m_db, "c", m_settings);
    ASSERT_TRUE(usage.has_value()) << usage.error();
    // The summary's 300 stands in for m1, which is older than the compaction. Added to it are 7
    // for m2, 5 / 4 = 1 for the text "later" and 5 for m4, 313 in total.
    EXPECT_EQ(usage->estimated_tokens, 300 + 7 + 1 + 5);
    // Unlike the token sum, the message count is not cut at the compaction time.
    EXPECT_EQ(usage->message_count, 4);
    EXPECT_EQ(usage->compaction_count, 2);

    // A compaction time with a zero summary size sums everything and adds nothing.
    testing::exec_ok(m_db, "UPDATE conversation_sessions SET summary_token_count = 0");
    usage = measure_context_usage(m_db, "c", m_settings);
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->estimated_tokens, 50 + 7 + 1 + 5);
}

TEST_F(CraftedDatabase, CompactionEventOnlyWhenTheCountRose) {
    std::string summary;
    // 250 characters in 375 bytes: with the widths alternating, a cut by bytes and a cut by
    // characters end in different places.
    for (int i = 0; i < 250; ++i) summary += (i % 2 == 0) ? "\u00e9" : "x";
    testing::exec_ok(m_db,
                     "INSERT INTO conversation_sessions (id, title, preview, created_at, "
                     "updated_at, compaction_count, summary_text) VALUES ('c', 't', 'p', 'x', "
                     "'x', 3, '" +
                         summary + "')");
    // The stored count is 3, so an earlier count of 3 or 4 means no rise and no event. The call
    // with 2 below sends one.
    for (int64_t before : {3, 4}) {
        ASSERT_TRUE(emit_compaction_event(m_app, m_db, "c", before).has_value());
    }
    EXPECT_TRUE(m_app.events().empty());
    ASSERT_TRUE(emit_compaction_event(m_app, m_db, "c", 2).has_value());
    auto events = m_app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "compaction-event");
    EXPECT_EQ(events[0].payload["compactionCount"], 3);
    EXPECT_EQ(events[0].payload["conversationId"], "c");
    const std::string preview = events[0].payload["summaryPreview"];
    EXPECT_EQ(preview, summary.substr(0, 150));  // 50 two-byte and 50 one-byte characters
}

TEST_F(CraftedDatabase, StatementFailuresAreTheDatabaseText) {
    testing::exec_ok(m_db, "DROP TABLE conversation_totals");
    auto usage = measure_context_usage(m_db, "c", m_settings);
    ASSERT_FALSE(usage.has_value());
    EXPECT_EQ(usage.error().message(), "no such table: conversation_totals");
    // The failed measurement is passed on before any event goes out.
    EXPECT_FALSE(estimate_context_usage(m_app, m_db, "c", m_settings).has_value());
    EXPECT_TRUE(m_app.events().empty());
}

}  // namespace
}  // namespace velmora::llm
