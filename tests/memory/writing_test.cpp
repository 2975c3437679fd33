/*
 * Runs blocks of extracted memory through cleaning, storing and embedding, then reads the tables
 * back with plain SQL to see what was written. MemoryWriting feeds text blocks either to
 * process_inline_memory, which opens its own connection and also embeds, or to store, which stops
 * after the rows. SessionMemory adds the command route, where a JSON request passes through a
 * dispatch harness after the settings have been saved to the database. Both share one temporary
 * database and one fake HTTP server that stands in for the embeddings endpoint, so request counts
 * show what would have been sent. Settings are plain members that a test changes before it writes.
 */
#include "memory/writing.hpp"

#include <functional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/opener_testing.hpp"
#include "db/memory_writes.hpp"
#include "db/settings_store.hpp"
#include "memory/commands.hpp"
#include "host/hosted_testing.hpp"
#include "support/connection_counter.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_http_server.hpp"
#include "support/memory_secret_store.hpp"
#include "support/storage_db.hpp"

namespace velmora::memory {
namespace {

using nlohmann::json;
using testing::FakeReply;

// Good and bad items are mixed on purpose: padded texts to be trimmed, a fact without category or
// confidence, a fact with an empty key, an entry that is no object, a strength above 1 and a
// preference without a value. What survives is one episode, two facts, one preference and one
// event, and four of those five get a vector, since preferences are not embedded.
constexpr std::string_view full_block = R"(```json
{"episode":{"store":true,"summary":"  Sam started a new job  ","emotion":" proud ",
"importance":70},
"facts":[{"key":"job","value":"nurse","category":"work","confidence":0.9},
{"key":"city","value":"Lyon"},{"key":"","value":"skipped"},"not an object"],
"preferences":[{"key":"length","value":"short replies","strength":1.5},{"key":"tone"}],
"relationship":{"trust_delta":0.02,"warmth_delta":-0.03,"notable_event":"Shared big news",
"event_type":"milestone"}}
```)";

// Keeps the endpoint and the settings ready for embedding, so a test that expects no vectors has
// to take something away: the key, the provider, the switch or a good reply.
class MemoryWriting : public testing::StorageDb {
  protected:
    // The reply writes its numbers as 1 and -2.25e-1 while the tests expect 1.0 and -0.225 in the
    // table, which shows that the vector is parsed and written anew rather than copied as text.
    void SetUp() override {
        StorageDb::SetUp();
        m_server.on("POST", "/v1/embeddings",
                    FakeReply::json(R"({"data":[{"embedding":[0.5,1,-2.25e-1]}]})"));
        // Provider and key are both needed for a request to go out; other tests here change one of
        // them and expect none.
        m_settings.provider = "openai";
        m_settings.api_key = "sk-test";
    }

    // Flattens a row to one string, so a whole result compares against a list of literals: two
    // columns holding a and SQL NULL become "a|NULL". A stored text NULL would look the same as a
    // missing value, and a '|' inside a value is not escaped.
    std::vector<std::string> column(std::string_view sql) {
        std::vector<std::string> out;
        for (const auto& row : testing::query_rows(conn(), sql)) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i > 0) line += '|';
                line += row[i].value_or("NULL");
            }
            out.push_back(line);
        }
        return out;
    }
    // Gives 0 when the relationship row is missing, so a test can take a count before anything has
    // been written.
    int64_t total_messages() {
        auto rows = column("SELECT total_messages FROM relationship_state WHERE id = 1");
        return rows.empty() ? 0 : std::stoll(rows[0]);
    }
    // Writes over the fixture's own connection and leaves embedding out. The result carries the
    // ids of the stored items, which lets a test act between storing and embed_stored_items.
    Result<StoredMemoryItems> store(std::string_view block) {
        return store_extracted_memory(conn(), clean_extraction_block(block), m_settings);
    }

    // Must stay above m_base: members are built in declaration order, and m_base asks the server
    // for its address. Destruction runs backwards, so the redirect is lifted before the server
    // goes away.
    testing::FakeHttpServer m_server;
    // The "/v1" added here makes the request path match the "/v1/embeddings" route registered in
    // SetUp.
    host::hosted::ScopedBase m_base{host::hosted::Service::openai_api, m_server.base_url() + "/v1"};
    model::SettingsPayload m_settings;
};

// Opening marks are stripped repeatedly, and a closing mark goes even when none opened the text.
// With "JSON" in capitals just the backticks are cut, so the word stays in front and the result no
// longer parses as JSON. Words before the object are left alone too.
TEST(ExtractionBlock, FencesAreCutCaseSensitively) {
    const struct {
        std::string_view block;
        std::string_view cleaned;
    } cases[] = {
        {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
        {"  ```json```json```{}``````  ", "{}"},
        {"```JSON\n{}\n```", "JSON\n{}"},
        {"{} ``` ", "{}"},
        {"prose {}", "prose {}"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_extraction_block(c.block), c.cleaned) << c.block;
}

// The defaults show in the "city" fact, which gets category "other" and confidence 0.7, and in the
// strength 1.5, which is lowered to 1.0. Trust and warmth move from 0.5 by their deltas, giving
// 0.52 and 0.47.
TEST_F(MemoryWriting, ABlockBecomesRowsAndOneVectorPerItem) {
    process_inline_memory(full_block, db::testing_hook::opener_at(db_path()), m_settings);
    EXPECT_EQ(column("SELECT summary, emotion, importance, domain FROM episodes"),
              (std::vector<std::string>{"Sam started a new job|proud|70|chat"}));
    EXPECT_EQ(column("SELECT fact_key, fact_value, category, confidence FROM semantic_facts "
                     "ORDER BY fact_key"),
              (std::vector<std::string>{"city|Lyon|other|0.7", "job|nurse|work|0.9"}));
    EXPECT_EQ(column("SELECT preference_key, preference_value, strength, confidence FROM "
                     "procedural_preferences"),
              (std::vector<std::string>{"length|short replies|1.0|0.7"}));
    EXPECT_EQ(column("SELECT event_type, summary, emotional_intensity, permanence FROM "
                     "relationship_events"),
              (std::vector<std::string>{"milestone|Shared big news|0.8|0"}));
    EXPECT_EQ(column("SELECT round(trust_level, 6), round(warmth_level, 6), total_messages "
                     "FROM relationship_state"),
              (std::vector<std::string>{"0.52|0.47|2"}));

    // Episode, then the facts in order, then the event: one request and one row each.
    std::vector<std::string> inputs;
    // The requests are compared in the order they arrived. A fact is embedded as "key: value", the
    // episode and the event by their summary alone.
    for (const auto& request : m_server.requests()) {
        inputs.push_back(json::parse(request.body)["input"]);
        EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{"Sam started a new job", "job: nurse", "city: Lyon",
                                                "Shared big news"}));
    // The dimension column says 1536 although the reply holds three numbers, so it is not counted
    // from the reply. The two semantic_fact lines are equal, so sorting by type alone is enough
    // for a stable comparison.
    EXPECT_EQ(
        column("SELECT v.source_type, v.embedding_json, v.embedding_model, "
               "v.embedding_dims FROM memory_vectors v ORDER BY v.source_type"),
        (std::vector<std::string>{"episode|[0.5,1.0,-0.225]|text-embedding-3-small|1536",
                                  "relationship_event|[0.5,1.0,-0.225]|text-embedding-3-small|1536",
                                  "semantic_fact|[0.5,1.0,-0.225]|text-embedding-3-small|1536",
                                  "semantic_fact|[0.5,1.0,-0.225]|text-embedding-3-small|1536"}));
    // Ties the vectors to their owners: with four vectors in the table, a count of four here means
    // that no source_id points at a row that does not exist.
    EXPECT_EQ(column("SELECT COUNT(*) FROM memory_vectors v WHERE v.source_id IN (SELECT id "
                     "FROM episodes UNION SELECT id FROM semantic_facts UNION SELECT id FROM "
                     "relationship_events)"),
              (std::vector<std::string>{"4"}));

    // The same block again: the episode and the event are duplicates, the facts are
    // confirmed and embedded again into their own rows.
    process_inline_memory(full_block, db::testing_hook::opener_at(db_path()), m_settings);
    EXPECT_EQ(column("SELECT COUNT(*) FROM episodes"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM relationship_events"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM memory_vectors"), (std::vector<std::string>{"4"}));
    // Four requests from the first run and two from the second, one for each confirmed fact. The
    // duplicate episode and event cost no request.
    EXPECT_EQ(m_server.request_count(), 6u);
}

// Integers are clamped to 0..100, so 150 gives 100 and -5 gives 0. Anything else falls back to 30,
// including 75.0, which is whole but written as a fraction, and an integer too large for 64 bits,
// which is not clamped to 100.
TEST_F(MemoryWriting, ImportanceCountsOnlyAsAnInteger) {
    const struct {
        std::string_view written;
        std::string expected;
    } cases[] = {{"150", "100"},
                 {"-5", "0"},
                 {"75.0", "30"},
                 {"7.5e1", "30"},
                 {"\"80\"", "30"},
                 {"null", "30"},
                 {"99999999999999999999", "30"},
                 {"42", "42"}};
    int n = 0;
    for (const auto& c : cases) {
        // The running number keeps the summaries apart. A repeated summary would count as a
        // duplicate and add no row, and the query below would then read the row of the case
        // before. Doubled braces are fmt's way of writing a literal one.
        const std::string block =
            fmt::format(R"({{"episode":{{"store":true,"summary":"moment {}","importance":{}}}}})",
                        n++, c.written);
        ASSERT_TRUE(store(block).has_value()) << c.written;
        EXPECT_EQ(column("SELECT importance FROM episodes ORDER BY rowid DESC LIMIT 1"),
                  (std::vector<std::string>{c.expected}))
            << c.written;
    }
}

// The expected figures follow 0.5 plus ten times the larger absolute delta, with a delta first
// limited to 0.05. So 0.5 becomes 0.05 and gives 1.0, the pair 0.02 and -0.03 gives 0.8, and
// 0.0005 gives 0.505. A block counts one message, and a second one when a delta is big enough to
// be applied, which 0.0005 is not.
TEST_F(MemoryWriting, DeltasAreClampedAndSetTheEventIntensity) {
    const struct {
        std::string_view relationship;
        std::string intensity;
        int64_t messages_added;
    } cases[] = {
        {R"({"trust_delta":0.5,"notable_event":"a","event_type":"t"})", "1.0", 2},
        {R"({"trust_delta":0.02,"warmth_delta":-0.03,"notable_event":"b","event_type":"t"})", "0.8",
         2},
        {R"({"notable_event":"c","event_type":"t"})", "0.5", 1},
        {R"({"trust_delta":0.0005,"warmth_delta":0,"notable_event":"d","event_type":"t"})", "0.505",
         1},
    };
    for (const auto& c : cases) {
        // The counter keeps growing over the cases, so the difference is compared rather than the
        // total.
        const int64_t before = total_messages();
        ASSERT_TRUE(store(fmt::format(R"({{"relationship":{}}})", c.relationship)));
        EXPECT_EQ(column("SELECT emotional_intensity FROM relationship_events ORDER BY rowid "
                         "DESC LIMIT 1"),
                  (std::vector<std::string>{c.intensity}))
            << c.relationship;
        EXPECT_EQ(total_messages() - before, c.messages_added) << c.relationship;
    }
    // Starting from 0.5, the clamped 0.05 and then 0.02 are added. The 0.0005 of the last case
    // raised its event's intensity but leaves no trace here.
    EXPECT_EQ(column("SELECT trust_level FROM relationship_state"),
              (std::vector<std::string>{"0.57"}));
    // Same type and summary within three days: not again; another type: again.
    ASSERT_TRUE(store(R"({"relationship":{"notable_event":" A ","event_type":"t"}})"));
    ASSERT_TRUE(store(R"({"relationship":{"notable_event":"a","event_type":"other"}})"));
    // Four events from the table above and one of type "other". The " A " is taken as the earlier
    // "a", so the comparison ignores outer spaces and letter case.
    EXPECT_EQ(column("SELECT COUNT(*) FROM relationship_events"), (std::vector<std::string>{"5"}));
}

// Parsing comes before any write, so a block that fails leaves even the message count at 0. Text
// around the object, a second object after it and an unclosed brace all fail alike; nothing is
// rescued from them.
TEST_F(MemoryWriting, UnreadableBlocksAndSwitchedOffMemoryWriteNothing) {
    for (std::string_view block : {"```JSON\n{}\n```", "Here it is: {}", "{} {}", "{"}) {
        process_inline_memory(block, db::testing_hook::opener_at(db_path()), m_settings);
        // The same block goes through store as well, because this route hands the parse error back
        // for the test to read.
        auto stored = store(block);
        ASSERT_FALSE(stored.has_value()) << block;
        EXPECT_TRUE(stored.error().message().starts_with("Failed to parse extraction JSON: ")) << block;
    }
    EXPECT_EQ(total_messages(), 0);
    m_settings.memory_enabled = false;
    // Uses the block that fills every table elsewhere, so empty tables here can be put down to the
    // switch.
    process_inline_memory(full_block, db::testing_hook::opener_at(db_path()), m_settings);
    EXPECT_EQ(total_messages(), 0);
    EXPECT_EQ(column("SELECT COUNT(*) FROM episodes"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(m_server.request_count(), 0u);
    // A root that is not an object still touches the relationship.
    m_settings.memory_enabled = true;
    ASSERT_TRUE(store("[1,2]").has_value());
    EXPECT_EQ(total_messages(), 1);
}

// The flag must be the JSON value true. Missing, false and the string "true" are treated alike,
// and the fact beside the first episode is still stored.
TEST_F(MemoryWriting, WithoutStoreTheEpisodeIsSkippedButTheRestIsWritten) {
    ASSERT_TRUE(store(R"({"episode":{"summary":"no"},"facts":[{"key":"k","value":"v"}]})"));
    ASSERT_TRUE(store(R"({"episode":{"store":false,"summary":"no"}})"));
    ASSERT_TRUE(store(R"({"episode":{"store":"true","summary":"no"}})"));
    EXPECT_EQ(column("SELECT COUNT(*) FROM episodes"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(column("SELECT fact_key FROM semantic_facts"), (std::vector<std::string>{"k"}));
}

// Pruning runs as part of storing, so an empty block "{}" is enough to start it. An episode goes
// when it is both older than the retention and not important enough: "kept" is 900 days old but
// has importance 80, "new" has importance 10 but is an hour old, and "old" fails on both counts.
TEST_F(MemoryWriting, PruningTakesOldUnimportantEpisodesWithTheirVectors) {
    testing::exec_ok(conn(),
                     "INSERT INTO episodes (id, summary, importance, created_at) VALUES "
                     "('old', 'old', 50, datetime('now', '-2 day')), "
                     "('kept', 'kept', 80, datetime('now', '-900 day')), "
                     "('new', 'new', 10, datetime('now', '-1 hour'))");
    testing::exec_ok(conn(),
                     "INSERT INTO memory_vectors (id, source_type, source_id, "
                     "embedding_json) VALUES ('v1', 'episode', 'old', '[1.0]'), "
                     "('v2', 'episode', 'kept', '[1.0]')");
    // These values must leave all three rows in place: 0 and -1 do not prune, and no row is as old
    // as 3650 days. They come before the run with 1 day, since what that run deletes cannot be
    // checked again.
    for (int64_t days : {0, 3650, -1}) {
        m_settings.memory_retention_days = days;
        ASSERT_TRUE(store("{}").has_value());
        EXPECT_EQ(column("SELECT COUNT(*) FROM episodes"), (std::vector<std::string>{"3"}));
    }
    m_settings.memory_retention_days = 1;
    ASSERT_TRUE(store("{}").has_value());
    EXPECT_EQ(column("SELECT id FROM episodes ORDER BY id"),
              (std::vector<std::string>{"kept", "new"}));
    EXPECT_EQ(column("SELECT source_id FROM memory_vectors"), (std::vector<std::string>{"kept"}));
}

// The fixture sends OpenAI calls to m_server, so a key that went out by mistake would show in its
// request count. The three summaries differ because a repeated one would be dropped as a duplicate
// and spoil the episode count.
TEST_F(MemoryWriting, WithoutAnOpenAiKeyRowsAreWrittenWithoutVectors) {
    // A local server's key never goes to OpenAI's embeddings.
    m_settings.provider = "lmstudio";
    m_settings.base_url = "http://127.0.0.1:1234/v1";
    process_inline_memory(full_block, db::testing_hook::opener_at(db_path()), m_settings);
    m_settings.provider = "openai";
    m_settings.base_url = "https://api.openai.com/v1";
    m_settings.api_key = "   ";
    process_inline_memory(R"({"episode":{"store":true,"summary":"second"}})",
                          db::testing_hook::opener_at(db_path()), m_settings);
    // "OpenAI Compatible" at the user's own server: its key is that server's, not OpenAI's.
    m_settings.base_url = "http://127.0.0.1:1234/v1";
    m_settings.api_key = "sk-own-server";
    process_inline_memory(R"({"episode":{"store":true,"summary":"third"}})",
                          db::testing_hook::opener_at(db_path()), m_settings);
    EXPECT_EQ(column("SELECT COUNT(*) FROM episodes"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM memory_vectors"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(m_server.request_count(), 0u);
}

// Guards against a late task bringing back what the user has just removed. memory_generation is
// taken when the reply is answered; if memories are cleared or deleted afterwards, the number
// passed in is out of date and the whole block is dropped.
TEST_F(MemoryWriting, AReplysBlockStaysOutOnceMemoriesAreClearedOrDeletedAfterIt) {
    const auto opener = db::testing_hook::opener_at(db_path());
    process_inline_memory(R"({"facts":[{"key":"kept","value":"before"}]})", opener, m_settings);
    // Read before the cases run, because the first one clears the table. When the second case
    // deletes this id the row is already gone; the call must still succeed and still put the
    // earlier reply out of date.
    const auto fact_id = column("SELECT id FROM semantic_facts")[0];
    const struct {
        const char* name;
        std::function<Result<void>()> forget;
    } cases[] = {
        {"clear all memories", [&] { return clear_memories(opener); }},
        {"delete one memory", [&] { return delete_memory(opener, "fact", fact_id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answered = memory_generation();  // the reply is answered
        ASSERT_TRUE(c.forget().has_value());        // the user forgets
        // Counted after forgetting and before the late task, so the comparison holds whatever
        // number of facts is left.
        const auto after = column("SELECT COUNT(*) FROM semantic_facts");
        process_inline_memory(full_block, opener, m_settings, answered);  // its task runs late
        EXPECT_EQ(column("SELECT COUNT(*) FROM semantic_facts"), after);
        EXPECT_EQ(column("SELECT COUNT(*) FROM episodes"), (std::vector<std::string>{"0"}));
    }
    // A reply answered after the clear keeps its block.
    process_inline_memory(full_block, opener, m_settings, memory_generation());
    EXPECT_EQ(column("SELECT COUNT(*) FROM episodes"), (std::vector<std::string>{"1"}));
}

// Splits the work into its two halves to place a delete between them. The item list still names
// four things and four requests go out, but a vector is written just for an item whose row still
// exists, so one fact and the event remain.
TEST_F(MemoryWriting, AnItemDeletedWhileItWasEmbeddedGetsNoVector) {
    auto items = store(full_block);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->facts.size(), 2u);
    ASSERT_TRUE(db::delete_memory_item(conn(), "fact", items->facts[0].first));
    ASSERT_TRUE(db::delete_memory_item(conn(), "episode", items->episode->first));
    embed_stored_items(*items, m_settings, conn());
    EXPECT_EQ(m_server.request_count(), 4u) << "the deletes came while the requests were out";
    EXPECT_EQ(column("SELECT source_type FROM memory_vectors ORDER BY source_type"),
              (std::vector<std::string>{"relationship_event", "semantic_fact"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM memory_vectors WHERE source_id NOT IN (SELECT id FROM "
                     "episodes UNION SELECT id FROM semantic_facts UNION SELECT id FROM "
                     "relationship_events)"),
              (std::vector<std::string>{"0"}));
}

// The rows are stored before embedding starts, so a failure there costs vectors and not memories.
TEST_F(MemoryWriting, AFailedEmbeddingLeavesItsRowWithoutAVector) {
    // A refusal is the item's own; an endpoint out of reach ends the block's embeddings.
    const struct {
        const char* name;
        FakeReply reply;
        std::size_t requests;
    } cases[] = {
        {"status 500", FakeReply::json("nope", 500), 4},
        {"no status", FakeReply::fault_reply(FakeReply::Fault::close_before_status), 1},
    };
    for (const auto& c : cases) {
        // Takes the place of the good reply registered in SetUp.
        m_server.on("POST", "/v1/embeddings", c.reply);
        const auto before = m_server.request_count();
        process_inline_memory(full_block, db::testing_hook::opener_at(db_path()), m_settings);
        EXPECT_EQ(column("SELECT COUNT(*) FROM semantic_facts"), (std::vector<std::string>{"2"}))
            << c.name;
        EXPECT_EQ(column("SELECT COUNT(*) FROM memory_vectors"), (std::vector<std::string>{"0"}))
            << c.name;
        // In the second case the episode and event are already stored as duplicates, which leaves
        // the two facts to embed. Trying both would make 2 requests; the expected 1 shows that the
        // first lost connection ends the run.
        EXPECT_EQ(m_server.request_count() - before, c.requests) << c.name;
    }
}

// Repeats the storing checks through the record_session_memory command, whose input rules and
// defaults differ from those of a text block.
class SessionMemory : public MemoryWriting {
  protected:
    // The base SetUp has to come first, as it fills m_settings, and the save has to follow it. The
    // command works from the settings in the database and not from the fixture's member, so a
    // later change to m_settings alone does not reach it.
    void SetUp() override {
        MemoryWriting::SetUp();
        m_harness.states.manage({db_path()});
        auto saved = db::save_settings(db::testing_hook::opener_at(db_path()), m_settings);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    // As a member it is in place before SetUp runs, and so before the settings and their key are
    // saved.
    testing::ScopedMemorySecretStore m_secrets;
    // A refused request still comes back as an answer, with ok set to false and the message in the
    // body, so callers look at ok and not just at whether an answer exists.
    host::Answer record(json request) {
        auto answer = m_harness.call("record_session_memory", json{{"request", request}});
        EXPECT_TRUE(answer.has_value());
        return *answer;
    }
    testing::DispatchHarness m_harness;
};

// This route is stricter than a text block. A fact without a category is refused here but becomes
// "other" there, and an importance of 7.5 is an error here but falls back to 30 there. Leaving
// facts out is accepted while null is not, and 3000000000 fails because it exceeds the 32-bit
// maximum of 2147483647.
TEST_F(SessionMemory, RefusedRequestsWriteNothing) {
    const struct {
        json request;
        std::string error;
    } cases[] = {
        {{{"summary", "s"}, {"facts", {{{"key", "k"}, {"value", "v"}}}}},
         "invalid args `request` for command `record_session_memory`: missing field `category`"},
        {{{"summary", "s"}, {"facts", nullptr}},
         "invalid args `request` for command `record_session_memory`: invalid type: null, "
         "expected a sequence"},
        {{{"summary", "s"}, {"importance", 7.5}},
         "invalid args `request` for command `record_session_memory`: invalid type: floating "
         "point `7.5`, expected i64"},
        {{{"summary", "s"}, {"importance", 3000000000LL}},
         "invalid args `request` for command `record_session_memory`: invalid value: integer "
         "`3000000000`, expected i32"},
        {json::object(),
         "invalid args `request` for command `record_session_memory`: missing field `summary`"},
    };
    for (const auto& c : cases) {
        const auto answer = record(c.request);
        EXPECT_FALSE(answer.ok) << c.request.dump();
        // The body is JSON text, so the expected message is dumped too, which adds the quotes and
        // escapes.
        EXPECT_EQ(answer.body, json(c.error).dump()) << c.request.dump();
    }
    EXPECT_EQ(column("SELECT (SELECT COUNT(*) FROM episodes) + (SELECT COUNT(*) FROM "
                     "semantic_facts)"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(m_server.request_count(), 0u);
}

TEST_F(SessionMemory, WritesEverythingThenEmbedsIt) {
    // Created right before the command, so it does not count the connections opened during SetUp.
    testing::ConnectionCounter counter;
    // Items may be objects or plain arrays read by position. The preference array is key, value,
    // strength, confidence: null strength becomes 0.72, and confidence 2.0 is lowered to 1.0. The
    // event with a blank type is skipped.
    auto answer = record({{"summary", " A calm evening "},
                          {"facts", {{{"key", "pet"}, {"value", "cat"}, {"category", "life"}}}},
                          {"preferences", {{"tone", "gentle", nullptr, 2.0}}},
                          {"relationshipEvents",
                           {{{"eventType", "talk"}, {"summary", "Deep talk"}, {"permanence", true}},
                            {{"eventType", " "}, {"summary", "skipped"}}}},
                          {"trustDelta", 0.3}});
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(counter.opened(), 1) << "one connection for the settings, the writes and vectors";
    EXPECT_EQ(answer.body, "null");
    // Defaults on this route are emotion "warm" and importance 60, against 30 for importance in a
    // text block.
    EXPECT_EQ(column("SELECT summary, emotion, importance FROM episodes"),
              (std::vector<std::string>{"A calm evening|warm|60"}));
    EXPECT_EQ(column("SELECT fact_key, category, confidence FROM semantic_facts"),
              (std::vector<std::string>{"pet|life|0.8"}));
    EXPECT_EQ(column("SELECT preference_key, strength, confidence FROM procedural_preferences"),
              (std::vector<std::string>{"tone|0.72|1.0"}));
    EXPECT_EQ(column("SELECT summary, emotional_intensity, permanence FROM relationship_events"),
              (std::vector<std::string>{"Deep talk|0.6|1"}));
    // The delta of 0.3 is applied in full, 0.5 to 0.8, without the 0.05 limit of a text block. One
    // message is counted, where a block with such a delta counts two.
    EXPECT_EQ(column("SELECT trust_level, total_messages FROM relationship_state"),
              (std::vector<std::string>{"0.8|1"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM memory_vectors"), (std::vector<std::string>{"3"}));

    // Memory writing switched off does not stop the command; a blank summary writes no
    // episode but the rest.
    testing::exec_ok(conn(), "UPDATE relationship_state SET total_messages = 0");
    // The fact array is key, value, category, confidence, with null allowed for the last. A delta
    // of 0.0005 is too small to count, so the message total, reset just above, stays at 0.
    auto second = record({{"summary", "   "},
                          {"facts", {{"job", "nurse", "work", nullptr}}},
                          {"trustDelta", 0.0005}});
    ASSERT_TRUE(second.ok) << second.body;
    EXPECT_EQ(column("SELECT COUNT(*) FROM episodes"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM semantic_facts"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(column("SELECT total_messages FROM relationship_state"),
              (std::vector<std::string>{"0"}));
}

// Both routes share the limit, 200 by the expected texts, and differ in how the warning names the
// source. Sending 50 more makes the dropped number exact.
TEST_F(SessionMemory, ItemsOverTheLimitAreDroppedAndNamed) {
    const std::size_t sent = memory_items_limit + 50;
    json facts = json::array();
    json preferences = json::array();
    for (std::size_t i = 0; i < sent; ++i) {
        // The keys differ so that no two facts merge into one row, and the category is there
        // because the session command requires it.
        facts.push_back({{"key", fmt::format("k{}", i)}, {"value", "v"}, {"category", "c"}});
        preferences.push_back({{"key", fmt::format("p{}", i)}, {"value", "v"}});
    }
    const struct {
        const char* name;
        std::function<void()> write;
        std::string warning;
    } cases[] = {
        {"memory block",
         [&] {
             auto stored = store(json{{"facts", facts}, {"preferences", preferences}}.dump());
             ASSERT_TRUE(stored.has_value()) << stored.error();
         },
         "WARNING: a memory block holds 250 facts; the first 200 are kept, 50 dropped\n"
         "WARNING: a memory block holds 250 preferences; the first 200 are kept, 50 dropped\n"},
        {"session record",
         [&] {
             auto answer =
                 record({{"summary", "s"}, {"facts", facts}, {"preferences", preferences}});
             ASSERT_TRUE(answer.ok) << answer.body;
         },
         "WARNING: a session memory record holds 250 facts; the first 200 are kept, 50 "
         "dropped\nWARNING: a session memory record holds 250 preferences; the first 200 are "
         "kept, 50 dropped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::exec_ok(conn(), "DELETE FROM semantic_facts; DELETE FROM procedural_preferences");
        ::testing::internal::CaptureStderr();
        // An ASSERT inside the lambda leaves just the lambda, so the capture below is still ended
        // and compared.
        c.write();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
        // The key is cut after its "k" and compared as a number, since as text "k99" would sort
        // above "k199". A count of 200 with a maximum of 199 means k0 to k199 were stored.
        EXPECT_EQ(column("SELECT COUNT(*), MAX(CAST(SUBSTR(fact_key, 2) AS INTEGER)) "
                         "FROM semantic_facts"),
                  (std::vector<std::string>{"200|199"}))
            << "the first ones are kept";
        EXPECT_EQ(column("SELECT COUNT(*) FROM procedural_preferences"),
                  (std::vector<std::string>{"200"}));
    }
}

// One text of 1048576 characters is used for the episode, the fact and the event, so the limit is
// seen at three places in both routes. The limit trims a text and keeps its item, where the item
// limit drops whole items.
TEST_F(SessionMemory, LongTextsAreCutAndNamed) {
    const std::string megabyte(1 << 20, 'x');
    const std::string kept(memory_text_limit, 'x');
    const std::size_t dropped = megabyte.size() - memory_text_limit;
    const struct {
        const char* name;
        std::function<void()> write;
        std::string source;
    } cases[] = {
        {"memory block",
         [&] {
             auto stored =
                 store(json{{"episode", {{"store", true}, {"summary", megabyte}}},
                            {"facts", {{{"key", "k"}, {"value", megabyte}}}},
                            {"relationship",
                             {{"notable_event", megabyte}, {"event_type", "milestone"}}}}
                           .dump());
             ASSERT_TRUE(stored.has_value()) << stored.error();
         },
         "a memory block"},
        {"session record",
         [&] {
             auto answer = record(
                 {{"summary", megabyte},
                  {"facts", {{{"key", "k"}, {"value", megabyte}, {"category", "c"}}}},
                  {"relationshipEvents", {{{"eventType", "milestone"}, {"summary", megabyte}}}}});
             ASSERT_TRUE(answer.ok) << answer.body;
         },
         "a session memory record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case stores the same texts again, so the tables are emptied to keep duplicate
        // handling from hiding its rows.
        testing::exec_ok(conn(),
                         "DELETE FROM semantic_facts; DELETE FROM episodes; "
                         "DELETE FROM relationship_events");
        ::testing::internal::CaptureStderr();
        c.write();
        const std::string line = fmt::format(
            "WARNING: {} holds {} characters in one text; the first {} are kept, {} dropped\n",
            c.source, megabyte.size(), memory_text_limit, dropped);
        // One warning per shortened text: summary, fact value and event summary. The captured
        // output must match as a whole, so any other line on stderr would fail the test too.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line + line);
        EXPECT_EQ(column("SELECT summary FROM episodes"), (std::vector<std::string>{kept}));
        EXPECT_EQ(column("SELECT fact_value FROM semantic_facts"), (std::vector<std::string>{kept}));
        EXPECT_EQ(column("SELECT summary FROM relationship_events"),
                  (std::vector<std::string>{kept}));
    }
}

}  // namespace
}  // namespace velmora::memory
