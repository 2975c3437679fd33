/*
 * Checks the exact text of the memory block for the prompt and of the learning line that can be
 * part of it. Most tests build model values by hand and pass them to format_memory_block, which
 * needs no database. A non-empty block holds the sections that have content and ends with the
 * fixed rules, while a block with nothing to tell is an empty string without rules. The learning
 * line is counted from tables, so its tests use a storage fixture and insert progress rows first.
 */
#include "memory/memory_block.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/storage_db.hpp"

namespace velmora::memory {
namespace {

// Must equal the formatter's closing text word for word, because the expected blocks are built
// from it. A change of wording there has to be repeated here.
constexpr std::string_view rules =
    "Memory rules: Reference naturally, never as a list. If uncertain, say 'I think' not fact. "
    "If no memories, get to know them naturally.";

// A count of 0 hides the whole relationship part of the block, so tests of other sections pass
// state_of(0).
model::RelationshipState state_of(int64_t conversations, double trust = 0.5, double warmth = 0.5) {
    model::RelationshipState state;
    state.total_conversations = conversations;
    state.trust_level = trust;
    state.warmth_level = warmth;
    return state;
}

model::SemanticFact fact(std::string key, std::string value, double confidence) {
    model::SemanticFact f;
    f.fact_key = std::move(key);
    f.fact_value = std::move(value);
    f.confidence = confidence;
    return f;
}

// The preference appears by its value alone, without the key "length". The empty event list and
// the absent learning line leave neither a heading nor an extra blank line.
TEST(MemoryBlock, WorkedExample) {
    auto state = state_of(3, 0.62, 0.55);
    state.current_arc = "getting closer";
    model::ProceduralPreference preference;
    preference.preference_key = "length";
    preference.preference_value = "short replies";
    // The arguments are the name, episodes, facts, preferences, events, state and learning line.
    // Several are passed as bare braces, so their order is easy to mix up.
    const auto block =
        format_memory_block("Sam", {{"e1", "Talked about the move", "2025-01-01 00:00:00"}},
                            {fact("job", "nurse", 0.9)}, {preference}, {}, state, std::nullopt);
    EXPECT_EQ(block,
              "Relationship state: Trust 62% | Warmth 55% | 3 conversations together\n"
              "Current arc: getting closer\n"
              "\n"
              "What you know about Sam:\n"
              "- (90% confidence) job: nurse\n"
              "\n"
              "How they like to interact:\n"
              "- short replies\n"
              "\n"
              "Memories worth referencing:\n"
              "- Talked about the move\n"
              "\n" +
                  std::string(rules));
}

TEST(MemoryBlock, PercentagesRoundToNearestWithTiesToEven) {
    // 0.005 is half a percent and goes to the even 0, where rounding halves up would give 1. 0.015
    // is 1.5 percent and goes to the even 2. 0.999 shows as 100, so a shown 100 need not mean a
    // full value.
    const struct {
        double fraction;
        std::string_view expected;
    } cases[] = {{0.62, "62"}, {0.555, "56"},  {1.0, "100"}, {0.005, "0"},
                 {0.015, "2"}, {0.999, "100"}, {0.0, "0"},   {0.35, "35"}};
    for (const auto& c : cases) EXPECT_EQ(format_percent(c.fraction), c.expected) << c.fraction;
}

TEST(MemoryBlock, StaysWithinItsLimitAndSaysWhatItDropped) {
    // Rows stored before texts were bounded: many ordinary facts, then one of a megabyte.
    std::vector<model::SemanticFact> facts;
    // These lines are about 30 characters each, roughly 12,300 in all, which stays below the limit
    // of 16000. The huge fact is what takes the block over it.
    for (int i = 0; i < 400; ++i) facts.push_back(fact("k" + std::to_string(i), "value", 0.5));
    facts.push_back(fact("huge", std::string(1 << 20, 'x'), 0.5));
    ::testing::internal::CaptureStderr();
    const std::string block = format_memory_block("Sam", {}, facts, {}, {}, state_of(0), {});
    const std::string warning = ::testing::internal::GetCapturedStderr();

    // The rules are added after the cut, so an overlong memory cannot push them out.
    EXPECT_TRUE(block.ends_with("\n\n" + std::string(rules)));
    // The limit covers the memories alone. The two line feeds and the rules come on top, and the
    // rules are plain ASCII, so their byte size equals their character count.
    EXPECT_EQ(text::char_count(block), memory_prompt_limit + 2 + rules.size());
    EXPECT_TRUE(block.starts_with("\nWhat you know about Sam:\n- (50% confidence) k0: value"));
    EXPECT_TRUE(warning.starts_with("WARNING: the memory block of the prompt holds ")) << warning;
    EXPECT_TRUE(warning.find("characters; the first 16000 are kept, ") != std::string::npos)
        << warning;

    ::testing::internal::CaptureStderr();
    const std::string small =
        format_memory_block("Sam", {}, {fact("k", "v", 0.5)}, {}, {}, state_of(0), {});
    // A block within the limit must not write any warning.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(small, "\nWhat you know about Sam:\n- (50% confidence) k: v\n\n" + std::string(rules));
}

TEST(MemoryBlock, SectionsAndTheirAbsence) {
    model::RelationshipEvent recent;
    recent.summary = "First real talk";
    recent.emotional_intensity = 0.35;
    // The event type must not reach the text, which shows permanence, intensity and summary.
    recent.event_type = "hidden";
    // Copied from the recent event, so the two lines can differ only in permanence and intensity.
    model::RelationshipEvent lasting = recent;
    lasting.permanence = true;
    lasting.emotional_intensity = 1.0;
    auto threads = state_of(2, 0.5, 0.5);
    threads.current_arc = "   ";
    // Blank entries are skipped, so only the interview is listed. The arc of three spaces likewise
    // yields no line.
    threads.unresolved_threads = {"", "  ", "the job interview"};
    // Arc and thread are filled in, yet zero conversations suppress both and the block stays
    // empty.
    auto hidden = state_of(0);
    hidden.current_arc = "an arc";
    hidden.unresolved_threads = {"a thread"};

    // An empty expected text means that even the rules are left out. Without a relationship state
    // the block opens with a line feed, and a line feed inside a fact's value is kept as it is.
    const struct {
        const char* name;
        std::vector<model::SemanticFact> facts;
        std::vector<model::RelationshipEvent> events;
        model::RelationshipState state;
        std::optional<std::string> learning;
        std::string expected;
    } cases[] = {
        {"nothing at all", {}, {}, state_of(0), std::nullopt, ""},
        {"state without conversations hides arc and threads", {}, {}, hidden, std::nullopt, ""},
        {"blank arc and blank threads",
         {},
         {},
         threads,
         std::nullopt,
         "Relationship state: Trust 50% | Warmth 50% | 2 conversations together\n"
         "Unresolved: the job interview\n\n" +
             std::string(rules)},
        {"facts only start with a line feed",
         {fact("pet", "a cat\nnamed Io", 0.8)},
         {},
         state_of(0),
         std::nullopt,
         "\nWhat you know about Ana:\n- (80% confidence) pet: a cat\nnamed Io\n\n" +
             std::string(rules)},
        {"events",
         {},
         {recent, lasting},
         state_of(0),
         std::nullopt,
         "\nRelationship moments worth carrying forward:\n"
         "- (recent, 35% intensity) First real talk\n"
         "- (lasting, 100% intensity) First real talk\n\n" +
             std::string(rules)},
        {"only a learning line",
         {},
         {},
         state_of(0),
         "Spanish learning: 3 lessons completed",
         "\nSpanish learning: 3 lessons completed\n\n" + std::string(rules)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_memory_block("Ana", {}, c.facts, {}, c.events, c.state, c.learning),
                  c.expected)
            << c.name;
    }
}

class LearningLine : public testing::StorageDb {
  protected:
    // Only the counted columns matter here, not the course's catalogue.
    void lessons(int n) {
        // Lets rows name profiles and lessons that are not in the tables. The setting stays with
        // the connection, so it also covers the words a test adds afterwards.
        testing::exec_ok(conn(), "PRAGMA foreign_keys = OFF");
        for (int i = 0; i < n; ++i) {
            testing::exec_ok(conn(),
                             "INSERT INTO language_lessons (id, profile_id, lesson_id, "
                             "language_code, cefr_level, completed_at) VALUES ('l" +
                                 std::to_string(i) +
                                 "', 'spanish-a1', 'x', 'es', 'A1', '2025-01-01')");
        }
        // A French lesson that must not be counted: lessons(3) writes four rows and the line still
        // says 3.
        testing::exec_ok(conn(),
                         "INSERT INTO language_lessons (id, profile_id, lesson_id, "
                         "language_code, cefr_level, completed_at) VALUES ('other', "
                         "'french-a1', 'x', 'fr', 'A1', '2025-01-01')");
    }
    // The due time is pasted in as SQL, so the caller passes either a quoted time or a bare NULL.
    void word(int i, int mastery, std::string_view due) {
        testing::exec_ok(conn(),
                         "INSERT INTO language_vocabulary_progress (id, profile_id, "
                         "vocabulary_id, mastery_level, due_at) VALUES ('w" +
                             std::to_string(i) + "', 'spanish-a1', 'v" + std::to_string(i) + "', " +
                             std::to_string(mastery) + ", " + std::string(due) + ")");
    }
};

TEST_F(LearningLine, CountsLessonsWordsAndDueReviews) {
    // With no progress at all there is no line, rather than one full of zeros.
    EXPECT_EQ(format_learning_progress(conn()), std::nullopt);
    lessons(3);
    EXPECT_EQ(format_learning_progress(conn()), "Spanish learning: 3 lessons completed");
    // Mastery 5 and 7 count as strong and 1 does not, which gives 2 strong of 3. Only the word due
    // in 2000 is up for review: 2999 lies ahead, and NULL means no review is due.
    word(1, 5, "'2000-01-01 00:00:00'");
    word(2, 7, "'2999-01-01 00:00:00'");
    word(3, 1, "NULL");
    EXPECT_EQ(format_learning_progress(conn()),
              "Spanish learning: 3 lessons completed, 3 words studied (2 strong), 1 due for "
              "review");
}

}  // namespace
}  // namespace velmora::memory
