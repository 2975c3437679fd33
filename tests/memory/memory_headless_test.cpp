// Long-term memory through the built binary: replies carrying memory blocks are stored, the next
// turns' system prompts rank them, and the memory commands browse, search, delete and clear.
// The provider "openai" reads its key from the Secret Service, so that case runs only inside the
// private keyring of tests/scripts/memory_headless.sh.

#include <gtest/gtest.h>

#include <cstdlib>

#include "db/columns.hpp"
#include "db/opener_testing.hpp"
#include "db/sql.hpp"
#include "model/settings.hpp"
#include "support/fake_http_server.hpp"
#include "support/headless.hpp"
#include "support/sqlite_helpers.hpp"

namespace velmora {
namespace {

using nlohmann::json;
using testing::FakeReply;
using testing::HeadlessApp;
using testing::HeadlessRun;

// Two replies' blocks: the older episode matters less, so the plain ranking puts it second.
constexpr std::string_view cat_block =
    R"({"episode":{"store":true,"summary":"Sam adopted a cat named Miso","importance":40},)"
    R"("facts":[{"key":"pet","value":"cat Miso","category":"other","confidence":0.8}]})";
// Holds no facts, so this turn adds one vector where the cat turn adds two. The vector counts the
// tests wait for, 2 and then 3, follow from that.
constexpr std::string_view bakery_block =
    R"({"episode":{"store":true,"summary":"Sam started a job at the bakery","importance":95}})";

// The line feed belongs to the constant because memories_section() keeps it, so an expected order
// can be written by joining the two lines.
constexpr std::string_view cat_line = "- Sam adopted a cat named Miso\n";
constexpr std::string_view bakery_line = "- Sam started a job at the bakery\n";

// The extra pair of braces around an object makes the JSON library build an array of one element,
// as the output and content lists need.
std::string responses_reply(std::string_view text) {
    return json{{"id", "resp_1"},
                {"output",
                 {{{"type", "message"},
                   {"content", {{{"type", "output_text"}, {"text", std::string(text)}}}}}}}}
        .dump();
}

std::string completion_reply(std::string_view text) {
    return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

// The block follows the spoken text between memory tags. Both reply shapes carry it the same way,
// inside their text.
std::string with_block(std::string_view text, std::string_view block) {
    return std::string(text) + " <memory>" + std::string(block) + "</memory>";
}

// The vector is spliced in as JSON text, which lets a test compare the stored embedding_json with
// the same characters.
std::string embedding(std::string_view vector) {
    return R"({"data":[{"embedding":)" + std::string(vector) + "}]}";
}

// Gives one request on one line, since dump() without an indent writes no line breaks. The id is
// what a test later passes to answer() to find the result.
std::string command(int id, std::string_view name, json args = json::object()) {
    return json{{"id", id}, {"cmd", name}, {"args", std::move(args)}}.dump();
}

// Every turn goes to conversation c1, so separate runs continue the same chat.
std::string send(int id, std::string_view content) {
    return command(id, "send_message",
                   {{"request",
                     {{"conversationId", "c1"},
                      {"content", content},
                      {"thinkingLevel", "off"},
                      {"attachmentIds", json::array()}}}});
}

// Each run starts the binary again on the same data directory, so settings, messages and memories
// carry over from run to run. The fake server lives as long as the test and keeps its list of
// requests, so counts and prompt searches span all the runs so far.
class MemoryHeadless : public ::testing::Test {
  protected:
    std::filesystem::path db_path() const { return m_app.data_dir() / "velmora.sqlite3"; }

    // Starts from the default settings and overrides what the tests need, so the payload is a full
    // one. Providers other than "openai" get the fake server's address here, while "openai" has no
    // base URL in its settings and is redirected through the environment by its test.
    std::string save_settings(int id, std::string_view provider, std::string_view api_key,
                              bool memory_enabled = true) {
        auto payload = json::parse(model::settings_response_value(model::default_settings()));
        payload["provider"] = provider;
        payload["apiKey"] = api_key;
        payload["userName"] = "Sam";
        payload["memoryEnabled"] = memory_enabled;
        if (provider == "openai") {
            payload["model"] = "gpt-5.4";
        } else {
            payload["baseUrl"] = m_server.base_url() + "/v1";
            payload["model"] = "local";
        }
        return command(id, "save_settings", {{"payload", payload}});
    }

    // Runs the lines and asserts that every request succeeded.
    HeadlessRun run_ok(const std::vector<std::string>& lines, testing::RunOptions options = {}) {
        // Output lines without an "ok" field are passed over. A test that expects a refusal has to
        // call m_app.run itself, because this helper would report the refusal as a failure.
        HeadlessRun run = m_app.run(lines, std::move(options));
        EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
        for (const auto& line : run.lines) {
            if (line.contains("ok")) {
                EXPECT_TRUE(line["ok"].get<bool>()) << line.dump();
            }
        }
        return run;
    }

    // Ends the input only once the memory task has stored this many vectors: input's end
    // cancels the HTTP requests still in flight.
    testing::RunOptions until_vectors(int count) {
        testing::RunOptions options;
        // Path and count are captured by value because the callback runs after this function has
        // returned.
        options.also = [path = db_path(), count] {
            auto db = db::testing_hook::opener_at(path).open();
            // A database that cannot be opened counts as "not yet", as does a failed query below,
            // so neither ends the wait.
            if (!db) return false;
            auto n = db::query_row(*db, "SELECT COUNT(*) FROM memory_vectors",
                                   [](const db::Statement& s) { return db::read_int64(s, 0); });
            // The two checks cover a failed query and an absent row before the count is read. A
            // count above the expected one also ends the wait, so a surplus vector shows up in the
            // test's own comparison rather than as a hang.
            return n && *n && **n >= count;
        };
        return options;
    }

    // The system prompt of the chat turn whose user message was `content`.
    std::string prompt_of(std::string_view path, std::string_view content) {
        std::string prompt;
        // There is no early exit, so the latest matching request wins. If none matches the result
        // is empty, and tests that look for the absence of a text must first assert that the
        // prompt is not empty.
        for (const auto& request : m_server.requests()) {
            if (request.path != path) continue;
            const auto body = json::parse(request.body);
            if (path == "/v1/responses") {
                const auto& input = body["input"];
                // This looks for the message anywhere in the input, so a later request that
                // repeats it would match as well. Ask for a turn's prompt before sending the next
                // one. The text must not hold characters that JSON escapes, such as quotes.
                if (input.dump().find(content) == std::string::npos) continue;
                const std::string system = input[0]["content"][0]["text"];
                // Requests whose system text lacks this heading are not chat turns and leave the
                // prompt found so far untouched.
                if (system.find("=== THE APP: VELMORA ===") != std::string::npos) prompt = system;
            } else {
                const auto& messages = body["messages"];
                // Here the last message must equal the text exactly, so earlier messages of the
                // conversation cannot match.
                if (messages.back()["content"] != content) continue;
                prompt = messages[0]["content"];
            }
        }
        return prompt;
    }

    std::size_t requests_to(std::string_view path) {
        std::size_t n = 0;
        for (const auto& request : m_server.requests()) n += request.path == path;
        return n;
    }

    std::vector<std::string> column(std::string_view sql) {
        // Opens a new connection for each query, so it reads what the finished run left in the
        // file.
        auto db = testing::connect(db_path());
        return testing::query_column(db, sql);
    }

    // Declared before the app so that it is destroyed after it, and the address the app was given
    // stays served until then.
    testing::FakeHttpServer m_server;
    HeadlessApp m_app;
};

// The memory lines of a prompt, from "Memories worth referencing:" to the next blank line.
std::string memories_section(const std::string& prompt) {
    // The leading line feed makes the heading match only at the start of a line.
    const std::string heading = "\nMemories worth referencing:\n";
    const auto start = prompt.find(heading);
    if (start == std::string::npos) return "";
    const auto begin = start + heading.size();
    const auto end = prompt.find("\n\n", begin);
    // The extra 1 keeps the line feed that ends the last memory. For "- x" followed by a blank
    // line, the end is found 3 characters in and 4 are returned. Without a blank line the section
    // runs to the end of the prompt.
    return prompt.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
}

TEST_F(MemoryHeadless, OpenAiStoresVectorsRanksByThemAndTheCommandsManageThem) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Both variables are needed: one says that the private keyring is set up, the other tells
    // where its bus is. Otherwise the test is skipped rather than failed.
    if (std::getenv("VELMORA_TEST_SECRET_SERVICE") == nullptr || bus == nullptr) {
        GTEST_SKIP() << "needs the private keyring of tests/scripts/memory_headless.sh";
    }
    m_app.env()["DBUS_SESSION_BUS_ADDRESS"] = bus;
    // Sends the hosted provider's requests to the fake server, so no real service is called.
    m_app.env()["VELMORA_TEST_HOSTED_BASES"] = "openai_api=" + m_server.base_url() + "/v1";

    // Turn 1: the cat. The user's message, the episode and the fact get the first direction.
    m_server.on("POST", "/v1/embeddings", FakeReply::json(embedding("[1.0,0.0,0.0]")));
    m_server.on("POST", "/v1/responses",
                FakeReply::json(responses_reply(with_block("How lovely!", cat_block))));
    // Waits for two vectors, one for the episode and one for the fact. Ending the input earlier
    // could cancel their embedding requests.
    run_ok({save_settings(1, "openai", "sk-mem"), send(2, "I adopted a cat!")}, until_vectors(2));
    // The user's message is embedded for the search but not stored, so three requests leave two
    // rows.
    EXPECT_EQ(column("SELECT source_type || ' ' || embedding_json FROM memory_vectors ORDER BY "
                     "source_type"),
              (std::vector<std::string>{"episode [1.0,0.0,0.0]", "semantic_fact [1.0,0.0,0.0]"}));
    // The user's message, the episode and the fact, each with the key from the keyring.
    ASSERT_EQ(requests_to("/v1/embeddings"), 3u);
    // Goes over every request so far, so the chat request is checked for the key along with the
    // embeddings.
    for (const auto& request : m_server.requests()) {
        EXPECT_EQ(request.header("authorization").value_or(""), "Bearer sk-mem") << request.path;
    }

    // Turn 2: the bakery, in another direction; its prompt already holds the cat.
    m_server.on("POST", "/v1/embeddings", FakeReply::json(embedding("[0.0,1.0,0.0]")));
    m_server.on("POST", "/v1/responses",
                FakeReply::json(responses_reply(with_block("Congratulations!", bakery_block))));
    // Settings are not sent again: provider and key come from the first run. The two stored
    // vectors and the bakery episode make three.
    run_ok({send(3, "I started at the bakery")}, until_vectors(3));
    const std::string second = prompt_of("/v1/responses", "I started at the bakery");
    EXPECT_NE(second.find("=== MEMORY ==="), std::string::npos);
    // The prompt is built before the reply arrives, so the bakery episode cannot be in it yet.
    EXPECT_EQ(memories_section(second), cat_line) << second;
    EXPECT_NE(second.find("- (80% confidence) pet: cat Miso\n"), std::string::npos) << second;

    // Turn 3 asks about the cat: its vector lifts it above the more important bakery.
    m_server.on("POST", "/v1/embeddings", FakeReply::json(embedding("[1.0,0.0,0.0]")));
    // This reply has no memory block, so nothing new is stored and the run need not wait for
    // vectors.
    m_server.on("POST", "/v1/responses", FakeReply::json(responses_reply("Miso, of course.")));
    run_ok({send(4, "Do you remember my cat?")});
    const std::string third = prompt_of("/v1/responses", "Do you remember my cat?");
    // The question's vector equals the cat's and is at a right angle to the bakery's, so
    // similarity is 1 against 0. That outweighs the importance of 40 against 95. The bakery stays
    // in the list, so similarity reorders here and does not filter.
    EXPECT_EQ(memories_section(third), std::string(cat_line) + std::string(bakery_line)) << third;

    // Browse, search, delete one episode with its vector, then clear everything. The memory
    // commands run side by side, so each write gets a run of its own.
    const std::string cat_id = column("SELECT id FROM episodes WHERE summary LIKE '%cat%'").at(0);
    // Both commands only read, so they can share a run, and the answers are picked by id because
    // either may finish first.
    auto browsed = run_ok({
        command(5, "get_memory_browser"),
        command(6, "search_memories", {{"query", "BAKERY"}}),
    });
    const json browser = browsed.answer(5)["result"];
    ASSERT_EQ(browser["episodes"].size(), 2u) << browser.dump();
    EXPECT_EQ(browser["episodes"][0]["content"], "Sam started a job at the bakery");
    EXPECT_EQ(browser["semanticFacts"][0]["factKey"], "pet");
    EXPECT_EQ(browser["stats"]["episodeCount"], 2);
    const json found = browsed.answer(6)["result"];
    // The upper-case query finds the lower-case text, and the cat's episode and fact stay out.
    ASSERT_EQ(found.size(), 1u) << found.dump();
    EXPECT_EQ(found[0]["content"], "Sam started a job at the bakery");

    // Runs without run_ok because the refusal is the expected outcome. The id is a real one, so
    // the unknown table name is the reason for the error.
    auto refused = m_app.run({command(7, "delete_memory", {{"table", "nothing"}, {"id", cat_id}})});
    EXPECT_EQ(refused.answer(7)["error"], "Unknown memory table type");
    run_ok({command(8, "delete_memory", {{"table", "episode"}, {"id", cat_id}})});
    auto after_delete = run_ok({command(9, "get_memory_browser")});
    EXPECT_EQ(after_delete.answer(9)["result"]["episodes"].size(), 1u);
    // The vectors left are those of the bakery episode and the cat fact. Deleting an episode does
    // not take along a fact that came from the same reply.
    EXPECT_EQ(column("SELECT source_type FROM memory_vectors ORDER BY source_type"),
              (std::vector<std::string>{"episode", "semantic_fact"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM memory_vectors WHERE source_id = '" + cat_id + "'"),
              std::vector<std::string>{"0"});

    // Clearing empties the tables; the next turn's prompt recalls nothing.
    run_ok({command(10, "clear_memories")});
    for (const char* table : {"episodes", "semantic_facts", "memory_vectors"}) {
        EXPECT_EQ(column("SELECT COUNT(*) FROM " + std::string(table)),
                  std::vector<std::string>{"0"})
            << table;
    }
    m_server.on("POST", "/v1/responses", FakeReply::json(responses_reply("Tell me more.")));
    run_ok({send(11, "What do you know about me?")});
    const std::string cleared = prompt_of("/v1/responses", "What do you know about me?");
    // Without this the two checks below would also pass on an empty prompt, that is, when no
    // request was found.
    ASSERT_NE(cleared, "");
    EXPECT_EQ(cleared.find("Memories worth referencing:"), std::string::npos) << cleared;
    // "cat Miso" is the fact's wording, while the episode says "cat named Miso". This therefore
    // checks that the fact is gone too, not just the memory lines.
    EXPECT_EQ(cleared.find("cat Miso"), std::string::npos);
}

TEST_F(MemoryHeadless, CompatibleProviderStoresWithoutVectorsAndRanksPlainly) {
    m_server.on("POST", "/v1/chat/completions",
                FakeReply::json(completion_reply(with_block("How lovely!", cat_block))));
    // No wait for vectors here, because this provider stores none. The key is left empty.
    run_ok({save_settings(1, "lmstudio", ""), send(2, "I adopted a cat!")});
    m_server.on("POST", "/v1/chat/completions",
                FakeReply::json(completion_reply(with_block("Congratulations!", bakery_block))));
    // The reply registered just before replaces the one for the same path, so each run gets its
    // own answer.
    run_ok({send(3, "I started at the bakery")});
    m_server.on("POST", "/v1/chat/completions", FakeReply::json(completion_reply("Miso!")));
    run_ok({send(4, "Do you remember my cat?")});

    EXPECT_EQ(column("SELECT summary FROM episodes ORDER BY summary"),
              (std::vector<std::string>{"Sam adopted a cat named Miso",
                                        "Sam started a job at the bakery"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM memory_vectors"), std::vector<std::string>{"0"});
    // No embedding was even requested, which rules out that vectors were asked for and then lost.
    EXPECT_EQ(requests_to("/v1/embeddings"), 0u);
    // Without vectors the more important bakery comes first, whatever the question.
    const std::string third = prompt_of("/v1/chat/completions", "Do you remember my cat?");
    // The exact reverse of the order in the test with vectors, for the same question and the same
    // two episodes: 95 comes before 40.
    EXPECT_EQ(memories_section(third), std::string(bakery_line) + std::string(cat_line)) << third;
    EXPECT_NE(third.find("- (80% confidence) pet: cat Miso\n"), std::string::npos) << third;
}

TEST_F(MemoryHeadless, MemoryWritingOffStoresNothingButStillRecalls) {
    m_server.on("POST", "/v1/chat/completions",
                FakeReply::json(completion_reply(with_block("How lovely!", cat_block))));
    run_ok({save_settings(1, "lmstudio", ""), send(2, "I adopted a cat!")});
    m_server.on("POST", "/v1/chat/completions",
                FakeReply::json(completion_reply(with_block("Congratulations!", bakery_block))));
    // Writing is switched off in the same run, ahead of the message. The reply still carries a
    // block, so an ignored setting would leave a second episode.
    run_ok({save_settings(3, "lmstudio", "", false), send(4, "I started at the bakery")});

    EXPECT_EQ(column("SELECT summary FROM episodes"),
              std::vector<std::string>{"Sam adopted a cat named Miso"});
    const std::string prompt = prompt_of("/v1/chat/completions", "I started at the bakery");
    // Guards the next check, which an empty prompt would pass.
    ASSERT_NE(prompt, "");
    // With writing off the prompt loses this section, which the vector test sees in its second
    // turn. The cat line still appears, so recall does not depend on the setting.
    EXPECT_EQ(prompt.find("=== MEMORY ==="), std::string::npos) << prompt;
    EXPECT_EQ(memories_section(prompt), cat_line) << prompt;
}

}  // namespace
}  // namespace velmora
