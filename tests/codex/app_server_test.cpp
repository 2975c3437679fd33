/*
 * Runs codex_turn_blocking against a fake program that answers JSON-RPC requests with scripted
 * lines and records what it receives. A turn sends initialize, then thread/start or thread/resume,
 * then turn/start, with ids counting up from 1. The reply is joined from delta notifications until
 * turn/completed arrives. The tests check the outcome and the recorded requests, because the order
 * of methods shows whether a thread was started, resumed or replaced. When a thread is gone, the
 * turn is tried on a new one, which uses up further ids.
 */
#include "codex/app_server.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_codex.hpp"

namespace velmora::codex {
namespace {

using nlohmann::json;

// Holds the line as a JSON string, not as a parsed object. The fake puts the id of the request it
// answers in place of $ID.
const json init_ok = R"({"id":$ID,"result":{"userAgent":"fake"}})";

// Builds one notification carrying a piece of the reply. dump() without an indent keeps it on a
// single line and escapes the text.
std::string delta(const std::string& text) {
    return json{{"method", "item/agentMessage/delta"},
                {"params", {{"delta", text}, {"itemId", "i"}, {"threadId", "t"}, {"turnId", "u"}}}}
        .dump();
}

// Ends the turn; the deltas sent before it make up the reply.
const std::string completed = R"({"method":"turn/completed","params":{"threadId":"t","turn":{}}})";

// For the cases that end at a limit.
CodexWaits short_waits() {
    using std::chrono::milliseconds;
    // The turn time-out message drops the fraction and reports 1500 ms as 1s, so this value and
    // the text expected in ReportsEachFailureWithItsMessage have to change together.
    return {milliseconds(1500), milliseconds(1500), milliseconds(1500)};
}

// For the cases the program answers: a limit that only catches a hang, so a loaded machine's
// slow start never reads as a time-out.
CodexWaits hang_guard_waits() {
    using std::chrono::seconds;
    return {seconds(60), seconds(60), seconds(60)};
}

class AppServer : public ::testing::Test {
  protected:
    Result<CodexTurnResult> turn(std::optional<std::string> thread = std::nullopt,
                                 std::string system = "Your name is Zudiz.") {
        // The model is given with a provider prefix, and the first test expects only gpt-5.4 to
        // reach the program.
        return codex_turn_blocking({system, "openai-codex/gpt-5.4", "hello?", thread},
                                   hang_guard_waits());
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        // The client's answers to server requests have no method, so they appear as (answer) and
        // keep their place in the order.
        for (const auto& m : m_codex.received()) out.push_back(m.value("method", "(answer)"));
        return out;
    }
    testing::FakeCodex m_codex;
};

TEST_F(AppServer, JoinsDeltasOfANewThreadInTheRealProgramsShapes) {
    // Plain log text and an empty line come before the handshake, and a broken JSON line falls
    // between two deltas. None of them may end the turn or add to the reply.
    m_codex.script({{"app_server",
                     {{"on_start", {"plain log text on stdout", ""}},
                      {"on",
                       {{"initialize", {init_ok}},
                        {"thread/start",
                         {R"({"id":$ID,"result":{"thread":{"id":"th-1"},"model":"gpt-5.4"}})"}},
                        {"turn/start",
                         {R"({"id":$ID,"result":{"turn":{}}})", delta("Hel"), delta("lo "),
                          "not json {", delta("there "), completed}}}}}}});
    auto out = turn();
    ASSERT_TRUE(out.has_value()) << out.error();
    // The deltas join to "Hello there " with a space at the end, which is trimmed from the result.
    EXPECT_EQ(out->text, "Hello there");
    EXPECT_EQ(out->thread_id, "th-1");

    const auto got = m_codex.received();
    // Checked before indexing, and it also proves that nothing was sent beyond the three requests.
    ASSERT_EQ(got.size(), 3u);
    // Both sides are compared as parsed JSON, so the order of keys on the wire doesn't matter.
    EXPECT_EQ(got[0], json::parse(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{
        "capabilities":{"experimentalApi":false},"clientInfo":{"name":"velmora","version":"0.1.0"}}})"));
    // The system prompt travels as developerInstructions when the thread is started. The approval
    // policy and read-only sandbox are set here too, so the thread has them before its first turn.
    EXPECT_EQ(got[1], json::parse(R"({"id":2,"jsonrpc":"2.0","method":"thread/start","params":{
        "approvalPolicy":"never","developerInstructions":"Your name is Zudiz.","model":"gpt-5.4",
        "sandbox":"read-only"}})"));
    // The thread id comes from the answer to thread/start, and the turn itself carries only the
    // user's text.
    EXPECT_EQ(got[2], json::parse(R"({"id":3,"jsonrpc":"2.0","method":"turn/start","params":{
        "input":[{"text":"hello?","type":"text"}],"threadId":"th-1"}})"));
    const auto argv = m_codex.argvs();
    ASSERT_EQ(argv.size(), 1u);
    EXPECT_EQ(argv[0], json::parse(R"(["app-server","--listen","stdio://"])"));
    // The program is started in a folder of its own under the runtime directory, not in the
    // caller's working directory.
    EXPECT_EQ(m_codex.log()[0]["cwd"], (m_codex.runtime_dir() / "velmora-companion").string());
}

TEST_F(AppServer, ReadsTheThreadIdFromThreadStartedAlone) {
    // The result of thread/start is empty and the id comes only in the notification after it.
    // turn/start gets no answer of its own either, so the delta and turn/completed must be enough
    // to finish the turn.
    m_codex.script({{"app_server",
                     {{"on",
                       {{"initialize", {init_ok}},
                        {"thread/start",
                         {R"({"id":$ID,"result":{}})",
                          R"({"method":"thread/started","params":{"thread":{"id":"th-n"}}})"}},
                        {"turn/start", {delta("ok"), completed}}}}}}});
    auto out = turn(std::nullopt, "");
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->thread_id, "th-n");
    // Without a prompt the thread gets no instructions at all.
    EXPECT_FALSE(m_codex.received()[1]["params"].contains("developerInstructions"));
}

TEST_F(AppServer, ResumesAStoredThreadBeforeItsTurn) {
    m_codex.script({{"app_server",
                     {{"on",
                       {{"initialize", {init_ok}},
                        {"thread/resume", {R"({"id":$ID,"result":{"thread":{"id":"th-old"}}})"}},
                        {"turn/start", {delta("again"), completed}}}}}}});
    auto out = turn("th-old");
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->thread_id, "th-old");
    // A stored thread id replaces thread/start with thread/resume; no new thread is made when the
    // resume succeeds.
    EXPECT_EQ(methods(), (std::vector<std::string>{"initialize", "thread/resume", "turn/start"}));
    EXPECT_EQ(m_codex.received()[1]["params"]["threadId"], "th-old");
}

TEST_F(AppServer, FallsBackToANewThreadWhenTheOldOneIsGone) {
    struct Case {
        const char* name;
        json resume;  // the answer to thread/resume
        json turns;   // answers to every turn/start
        std::vector<std::string> methods;
    };
    // An array with one line, since each method in the script maps to the list of lines to send.
    const json fresh = {R"({"id":$ID,"result":{"thread":{"id":"th-new"}}})"};
    // A refused resume and one with no scripted lines must lead to the same four requests, so
    // losing the old thread doesn't fail the turn.
    const Case cases[] = {
        {"resume refused",
         {R"({"id":$ID,"error":{"code":-32600,"message":"no rollout"}})"},
         {delta("fresh"), completed},
         {"initialize", "thread/resume", "thread/start", "turn/start"}},
        {"resume unanswered",
         json::array(),
         {delta("fresh"), completed},
         {"initialize", "thread/resume", "thread/start", "turn/start"}},
    };
    for (const auto& c : cases) {
        // Each case gets its own fake, so the recorded requests belong to that case alone.
        testing::FakeCodex codex;
        codex.script({{"app_server",
                       {{"on",
                         {{"initialize", {init_ok}},
                          {"thread/resume", c.resume},
                          {"thread/start", fresh},
                          {"turn/start", c.turns}}}}}});
        auto out = codex_turn_blocking({"", "m", "hi", "th-old"}, hang_guard_waits());
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error();
        // The result carries the new thread's id, not the th-old that was passed in.
        EXPECT_EQ(out->thread_id, "th-new") << c.name;
        std::vector<std::string> got;
        for (const auto& m : codex.received()) got.push_back(m.value("method", "(answer)"));
        EXPECT_EQ(got, c.methods) << c.name;
    }
}

TEST_F(AppServer, RetriesOnceOnANewThreadWhenTheTurnSaysThreadNotFound) {
    // Only the first turn (id 3) is refused; the retry's turn (id 5) is answered.
    m_codex.script({{"app_server",
                     {{"on",
                       {{"initialize", {init_ok}},
                        {"thread/start", {R"({"id":$ID,"result":{"thread":{"id":"th-$ID"}}})"}},
                        {"turn/start",
                         {R"({"id":3,"error":{"code":-32000,"message":"thread not found"}})",
                          delta("x"), completed}}}}}}});
    auto out = turn();
    ASSERT_TRUE(out.has_value()) << out.error();
    // The ids run initialize 1, thread/start 2, turn/start 3 (refused), thread/start 4, turn/start
    // 5. With $ID filled in, the second thread is th-4. The refusal is sent again for turn 5 but
    // still names id 3, so it doesn't refuse the retry.
    EXPECT_EQ(out->thread_id, "th-4");
    EXPECT_EQ(methods(), (std::vector<std::string>{"initialize", "thread/start", "turn/start",
                                                   "thread/start", "turn/start"}));
}

// Only a refusal that says the thread is gone starts a new one, whatever words carry it; the
// retry's own refusal comes back as it was said, still read as the thread being gone.
TEST_F(AppServer, StartsANewThreadOnlyWhenTheTurnsRefusalSaysTheThreadIsGone) {
    struct Case {
        const char* name;
        std::string refusal;  // the first line for every turn/start
        bool retried;
        std::string error;  // empty: the turn is answered
        // Compared only when an error is expected.
        ErrorKind kind;
    };
    const std::vector<std::string> once = {"initialize", "thread/start", "turn/start"};
    // The longest sequence allowed: a second refusal ends the call and never starts a third
    // thread.
    const std::vector<std::string> twice = {"initialize", "thread/start", "turn/start",
                                            "thread/start", "turn/start"};
    // A refusal with id 3 hits only the first turn, so its retry succeeds. A notification has no
    // id and hits the retry as well, which is why that case is retried and still ends in an error.
    // Code -32600 is enough for a retry whatever its message, while -32000 depends on the words:
    // "usage limit" is returned at once.
    const Case cases[] = {
        {"an invalid request, whatever its words",
         R"({"id":3,"error":{"code":-32600,"message":"no rollout"}})", true, "", ErrorKind::other},
        {"a notification naming the thread",
         R"({"method":"error","params":{"error":{"message":"thread not found"}}})", true,
         "Codex error: thread not found", ErrorKind::not_found},
        {"another refusal of the turn",
         R"({"id":3,"error":{"code":-32000,"message":"usage limit"}})", false,
         R"(turn/start error: {"code":-32000,"message":"usage limit"})", ErrorKind::other},
        {"another notification",
         R"({"method":"error","params":{"error":{"message":"usage limit"}}})", false,
         "Codex error: usage limit", ErrorKind::other},
    };
    for (const auto& c : cases) {
        testing::FakeCodex codex;
        codex.script({{"app_server",
                       {{"on",
                         {{"initialize", {init_ok}},
                          {"thread/start", {R"({"id":$ID,"result":{"thread":{"id":"th-$ID"}}})"}},
                          {"turn/start", {c.refusal, delta("x"), completed}}}}}}});
        auto out = codex_turn_blocking({"", "m", "hi", std::nullopt}, hang_guard_waits());
        std::vector<std::string> got;
        for (const auto& m : codex.received()) got.push_back(m.value("method", "(answer)"));
        EXPECT_EQ(got, c.retried ? twice : once) << c.name;
        if (c.error.empty()) {
            ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error();
            // th-4 shows that the answer came from the second thread, as the first one would be
            // th-2.
            EXPECT_EQ(out->thread_id, "th-4") << c.name;
        } else {
            ASSERT_FALSE(out.has_value()) << c.name;
            EXPECT_EQ(out.error().message(), c.error) << c.name;
            EXPECT_EQ(out.error().kind(), c.kind) << c.name;
        }
    }
}

// The usual answers up to the turn, and the given lines for turn/start.
json up_to_turn(json turn_lines) {
    json on = {{"initialize", {init_ok}},
               {"thread/start", {R"({"id":$ID,"result":{"thread":{"id":"t"}}})"}}};
    // A null leaves turn/start out of the script, so the turn gets no answer and runs into its
    // limit.
    if (!turn_lines.is_null()) on["turn/start"] = std::move(turn_lines);
    return on;
}

TEST_F(AppServer, ReportsEachFailureWithItsMessage) {
    struct Case {
        const char* name;
        json on;
        // Names the request after which the fake stops, used to cut the output off in the middle
        // of a turn.
        std::string exit_on;
        std::string message;
    };
    // The text of an error notification is looked for under params.error.message and also under a
    // top-level error.message, with a fixed text when neither is there. Refused requests instead
    // quote the whole error object after a prefix. A turn that completes without any delta is an
    // error, and so is one cut off after a partial reply: "part" is not returned.
    const std::vector<Case> cases = {
        {"error notification, real shape",
         up_to_turn(
             {R"({"method":"error","params":{"error":{"message":"usage limit"},"threadId":"t","turnId":"u","willRetry":false}})"}),
         "", "Codex error: usage limit"},
        {"error notification, older shape",
         up_to_turn({R"({"method":"error","error":{"message":"bad"}})"}), "", "Codex error: bad"},
        {"error notification without text", up_to_turn({R"({"method":"error","params":{}})"}), "",
         "Codex error: Unknown error from Codex"},
        {"empty reply", up_to_turn({completed}), "", "Codex returned empty response"},
        {"output ends during the turn", up_to_turn({delta("part")}), "turn/start",
         "Codex app-server closed unexpectedly"},
        {"turn time-out", up_to_turn(nullptr), "", "Codex response timeout after 1s"},
        {"initialize time-out", json::object(), "", "Timeout waiting for initialize response"},
        {"initialize refused",
         {{"initialize", {R"({"id":$ID,"error":{"code":1}})"}}},
         "",
         R"(Codex app-server init failed: {"code":1})"},
        {"thread/start refused",
         {{"initialize", {init_ok}}, {"thread/start", {R"({"id":$ID,"error":{"message":"m"}})"}}},
         "",
         R"(thread/start error: {"message":"m"})"},
        {"thread/start time-out",
         {{"initialize", {init_ok}}},
         "",
         "Timeout waiting for thread/start response"},
    };
    for (const auto& c : cases) {
        testing::FakeCodex codex;
        codex.script({{"app_server", {{"on", c.on}, {"exit_on", c.exit_on}}}});
        // Leaving out the first letter matches both "Timeout waiting" and "timeout after". Those
        // cases must wait until a limit runs out, so they get the short one.
        const bool at_a_limit = c.message.find("imeout") != std::string::npos;
        auto out = codex_turn_blocking({"", "m", "hi", std::nullopt},
                                       at_a_limit ? short_waits() : hang_guard_waits());
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error().message(), c.message) << c.name;
    }
}

TEST_F(AppServer, AnswersEveryRequestTheServerSends) {
    const json thread = {R"({"id":$ID,"result":{"thread":{"id":"t"}}})"};
    // The first server request uses id 3, the same number as the client's own turn/start. The two
    // sides number their requests separately, so a message with a method must be read as a request
    // and not as the answer to the turn. The second id is a string and has to come back as one.
    m_codex.script(
        {{"app_server",
          {{"on",
            {{"initialize", {init_ok}},
             {"thread/start", thread},
             {"turn/start",
              {R"({"id":3,"method":"item/commandExecution/requestApproval","params":{}})",
               R"({"id":"s2","method":"applyPatchApproval","params":{}})",
               R"({"id":7,"method":"item/tool/requestUserInput","params":{}})",
               R"({"id":8,"method":"mcpServer/elicitation/request","params":{}})"}},
             // Only once all four are answered does the turn go on.
             {"answer", {delta("done"), completed}}}},
           {"answers_wanted", 4}}}});
    auto out = turn();
    ASSERT_TRUE(out.has_value()) << out.error();
    std::vector<json> answers;
    for (const auto& m : m_codex.received()) {
        // Messages without a method are the client's answers; its own requests are left out.
        if (!m.contains("method")) answers.push_back(m);
    }
    ASSERT_EQ(answers.size(), 4u);
    // Each kind of request has its own form of refusal: a plain decline here, a denied decision
    // with a reason for the patch, and an action for the elicitation.
    EXPECT_EQ(answers[0],
              json::parse(R"({"id":3,"jsonrpc":"2.0","result":{"decision":"decline"}})"));
    EXPECT_EQ(
        answers[1],
        json::parse(
            R"({"id":"s2","jsonrpc":"2.0","result":{"decision":{"denied":{"rejection":"This chat runs no commands and changes no files."}}}})"));
    EXPECT_EQ(answers[2]["id"], 7);
    // In JSON-RPC -32601 means that the method is not found. The request for user input gets this
    // error instead of a result, so the server isn't left waiting.
    EXPECT_EQ(answers[2]["error"]["code"], -32601);
    EXPECT_EQ(answers[3], json::parse(R"({"id":8,"jsonrpc":"2.0","result":{"action":"decline"}})"));
}

TEST_F(AppServer, NeedsTheProgram) {
    // Both variables point to places that don't exist. With only CODEX_BIN changed, a codex
    // installed on the machine could still be found through PATH.
    testing::ScopedEnv bin("CODEX_BIN", "/nonexistent/codex");
    testing::ScopedEnv path("PATH", "/nonexistent");
    auto out = turn();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "Codex binary not found. Please reinstall Velmora.");
}

}  // namespace
}  // namespace velmora::codex
