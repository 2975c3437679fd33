// The real Codex program checks what our bridge writes: every JSON-RPC message against the
// protocol schema it generates, and every exec flag against its help. The test command's set-up
// installs it from the npm registry (the velmora_codex_peer target); without it the suite is
// skipped, which CTest lists as skipped.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "codex/app_server.hpp"
#include "codex/exec_run.hpp"
#include "core/child_process.hpp"
#include "support/json_schema.hpp"

namespace velmora::codex {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The default status of -1 marks a run that never started or did not finish. Callers that compare
// it with 0 therefore see a failure.
struct ProgramRun {
    int status = -1;
    std::string out;
};

ProgramRun run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    // Starting through env lets the first entry of args name the program. Both output streams are
    // piped because the caller needs the error text as well when a run fails.
    core::ChildLaunch launch{"/usr/bin/env",    args, cwd, core::Stream::null, core::Stream::pipe,
                             core::Stream::pipe};
    auto child = core::ChildProcess::start(launch);
    if (!child) return {};
    auto drained = child->drain(core::Clock::now() + std::chrono::minutes(2));
    // A failed drain and a drain without a result both become the default run, status -1 with no
    // text.
    if (!drained || !*drained) return {};
    // Error output is appended after standard output, so the text does not keep the order in which
    // the two were written.
    return {(*drained)->exit_status, (*drained)->out + (*drained)->err};
}

// A missing or malformed file makes the parse throw, which ends the calling test as a failure.
json read_json(const fs::path& path) {
    std::ifstream in(path);
    return json::parse(in);
}

class RealCodex : public ::testing::Test {
  protected:
    // Runs once before the tests of the suite and only records its outcome in s_skip or s_failure.
    // SetUp turns that record into a skip or a failure for each test.
    static void SetUpTestSuite() {
        const fs::path dir = VELMORA_CODEX_PEER_DIR;
        const fs::path package = dir / "node_modules" / "@openai" / "codex" / "package.json";
        s_program = dir / "node_modules" / ".bin" / "codex";
        // Existence is tested first because read_json would throw on a missing package file.
        if (!fs::exists(package) || read_json(package)["version"] != VELMORA_CODEX_PEER_VERSION) {
            s_skip = "the Codex program " VELMORA_CODEX_PEER_VERSION " is not installed in " +
                     dir.string() + " (the test command's set-up installs it: cmake --build " +
                     "<build> --target velmora_codex_peer)";
            return;
        }
        s_schema_dir = dir / "schema";
        // Files left from an earlier generation must go, or a schema the program no longer writes
        // could still satisfy a test.
        fs::remove_all(s_schema_dir);
        ProgramRun generated = run({s_program.string(), "app-server", "generate-json-schema",
                                    "--out", s_schema_dir.string()});
        if (generated.status != 0) s_failure = "schema generation failed:\n" + generated.out;
    }

    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        ASSERT_TRUE(s_failure.empty()) << s_failure;
    }

    // Gives an empty string when the value fits the schema, otherwise a description of the
    // mismatch.
    static std::string mismatch(const json& value, const std::string& file) {
        const json schema = read_json(s_schema_dir / file);
        return testing::schema_mismatch(value, schema, schema);
    }

    static inline fs::path s_program;
    static inline fs::path s_schema_dir;
    static inline std::string s_skip;
    static inline std::string s_failure;
};

TEST_F(RealCodex, AcceptsEveryRequestTheBridgeWrites) {
    // The model appears with and without a provider prefix, and the instructions also as an empty
    // text.
    const json requests[] = {
        initialize_request(1),
        thread_start_request(2, "openai-codex/gpt-5.4", "Your name is Zudiz."),
        thread_start_request(2, "gpt-5.4", ""),
        thread_resume_request(3, "01a27cfe-5361-70a1-a4f0-0707870005ed", "gpt-5.4", "x"),
        turn_start_request(4, "01a27cfe-5361-70a1-a4f0-0707870005ed", "hello"),
    };
    for (const auto& request : requests) {
        EXPECT_EQ(mismatch(request, "ClientRequest.json"), "") << request.dump();
    }
}

TEST_F(RealCodex, AcceptsOurAnswerToEveryRequestItCanSend) {
    const json server_requests = read_json(s_schema_dir / "ServerRequest.json");
    int methods = 0;
    for (const auto& variant : server_requests["oneOf"]) {
        const std::string method = variant["properties"]["method"]["enum"][0];
        const std::string params = variant["properties"]["params"]["$ref"];
        // The response file is named after the params type. For "#/definitions/FooParams" the last
        // slash is at 13 and the size is 23, so 23 - 13 - 7 = 3 characters remain: "Foo", giving
        // "FooResponse.json". The 7 covers the slash and the word "Params".
        const std::string response =
            params.substr(params.rfind('/') + 1, params.size() - params.rfind('/') - 7) +
            "Response.json";
        auto answer = answer_server_request({{"id", 7}, {"method", method}, {"params", {}}});
        ASSERT_TRUE(answer.has_value()) << method;
        ++methods;
        if (answer->contains("error")) {
            EXPECT_EQ(mismatch(*answer, "JSONRPCError.json"), "") << method << answer->dump();
        } else {
            EXPECT_EQ(mismatch(*answer, "JSONRPCResponse.json"), "") << method << answer->dump();
            // The envelope schema does not know the method, so the result is also held against the
            // method's own response schema.
            EXPECT_EQ(mismatch((*answer)["result"], response), "") << method << answer->dump();
        }
    }
    // Without this, an empty list of variants would let the test pass with nothing checked.
    EXPECT_GT(methods, 0);
}

TEST_F(RealCodex, ListsEveryFlagOfOurExecCommandLines) {
    const ProgramRun exec_help = run({s_program.string(), "exec", "--help"});
    const ProgramRun resume_help = run({s_program.string(), "exec", "resume", "--help"});
    ASSERT_EQ(exec_help.status, 0) << exec_help.out;
    ASSERT_EQ(resume_help.status, 0) << resume_help.out;
    const std::pair<const ProgramRun*, std::vector<std::string>> lines[] = {
        {&exec_help, codex_exec_args(std::nullopt, "gpt-5.4", {"/a.png"})},
        {&resume_help, codex_exec_args("th-1", "gpt-5.4", {"/a.png"})},
    };
    for (const auto& [help, args] : lines) {
        for (const auto& arg : args) {
            // Values and a lone "-" are not flags, so they are passed over.
            if (arg.size() < 2 || arg[0] != '-') continue;
            // A bare "-m" would also be found inside "--model". With the comma it matches only a
            // short flag listed ahead of its long form, as in "-m, --model".
            const std::string listed = arg.starts_with("--") ? arg : arg + ",";
            EXPECT_NE(help->out.find(listed), std::string::npos) << arg << " is not listed";
        }
    }
}

}  // namespace
}  // namespace velmora::codex
