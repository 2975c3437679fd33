/*
 * Checks a one-shot exec turn, first in parts and then whole. codex_exec_args builds the command
 * line and read_exec_output turns the captured output and exit status into a reply with its thread
 * id, or an error; both are tested on plain values without a process. codex_exec_blocking is then
 * run against a scripted FakeCodex to cover the prompt, the pipes and the time limit. The last
 * test covers which image paths may be passed along.
 */
#include "codex/exec_run.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_codex.hpp"

namespace velmora::codex {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

TEST(CodexExec, BuildsItsCommandLine) {
    struct Case {
        const char* name;
        std::optional<std::string> thread;
        std::string model;
        Args images;
        Args args;
    };
    const Args sandbox = {"-c", "sandbox_mode=\"read-only\""};
    // A thread id switches to "exec resume", where the id stands just before "-" and the model is
    // left out. The model is trimmed, and a blank one drops the --model flag altogether. The id is
    // a bare argument, so one that begins with dashes would be read as an option; it is treated
    // like a blank id and a new thread starts.
    const Case cases[] = {
        {"new thread",
         std::nullopt,
         " gpt-5.4 ",
         {},
         {"exec", "--json", "-c", "sandbox_mode=\"read-only\"", "--skip-git-repo-check", "--model",
          "gpt-5.4", "-"}},
        {"blank model",
         std::nullopt,
         "  ",
         {"/i/a.png"},
         {"exec", "--json", "-c", "sandbox_mode=\"read-only\"", "--skip-git-repo-check", "-",
          "--image", "/i/a.png"}},
        {"resumed, no model",
         "th-1",
         "gpt-5.4",
         {"/i/a.png", "/i/b.png", "/i/c.png"},
         {"exec", "resume", "--json", "-c", "sandbox_mode=\"read-only\"", "--skip-git-repo-check",
          "th-1", "-", "--image", "/i/a.png", "--image", "/i/b.png", "--image", "/i/c.png"}},
        {"blank thread is none",
         "  ",
         "m",
         {},
         {"exec", "--json", "-c", "sandbox_mode=\"read-only\"", "--skip-git-repo-check", "--model",
          "m", "-"}},
        {"a thread that reads as an option is none",
         "--dangerously-bypass-approvals-and-sandbox",
         "m",
         {},
         {"exec", "--json", "-c", "sandbox_mode=\"read-only\"", "--skip-git-repo-check", "--model",
          "m", "-"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codex_exec_args(c.thread, c.model, c.images), c.args) << c.name;
    }
}

TEST(CodexExec, ReadsTheReplyAndThreadFromItsOutput) {
    struct Case {
        const char* name;
        std::string out;
        std::string err;
        int status;
        std::optional<std::string> thread;
        Result<CodexTurnResult> result;
    };
    const std::string started = R"({"type":"thread.started","thread_id":"th-9"})";
    // Built through json and dump() so that any text is escaped correctly and stays on one line.
    auto message = [](std::string text) {
        return json{{"type", "item.completed"},
                    {"item", {{"type", "agent_message"}, {"text", text}}}}
            .dump();
    };
    const std::string reasoning =
        R"({"type":"item.completed","item":{"type":"reasoning","text":"hmm"}})";
    // Replies are trimmed and joined with a newline, and a reply wins over a failing exit code and
    // stderr. Lines that are not JSON and items that are not agent messages are skipped. The
    // caller's thread id is kept when the output names none; with neither, the run is an error.
    // Without a reply, the first non-blank stderr line is the error, even at exit 0, and only then
    // does the status decide. A status of 128 + 9 = 137 means killed by signal 9.
    const Case cases[] = {
        {"two messages", started + "\r\n" + message("First") + "\n" + message("Second") + "\r\n",
         "", 0, std::nullopt, CodexTurnResult{"First\nSecond", "th-9"}},
        {"a failed run with a reply", started + "\n" + message(" ok "), "boom", 1, std::nullopt,
         CodexTurnResult{"ok", "th-9"}},
        {"stored thread kept", message("hi") + "\nnot json\n" + reasoning, "", 0, "th-s",
         CodexTurnResult{"hi", "th-s"}},
        {"no thread id", message("hi"), "", 0, std::nullopt,
         fail("Codex CLI did not return a thread id")},
        {"empty, stderr", started, "\n  \nfirst problem\r\nsecond", 0, std::nullopt,
         fail("first problem")},
        {"empty, exit 0", started + "\n" + reasoning, "", 0, std::nullopt,
         fail("Codex CLI returned empty output")},
        {"empty, failed", "", " \n", 2, std::nullopt,
         fail("Codex CLI failed: the Codex program exited with code 2")},
        {"empty, killed", "", "", 128 + 9, std::nullopt,
         fail("Codex CLI failed: the Codex program was killed by signal 9")},
    };
    for (const auto& c : cases) {
        auto got = read_exec_output(c.out, c.err, c.status, c.thread);
        // Stops here on a mismatch, because the branches below read c.result on the assumption
        // that it holds the same kind of outcome as got.
        ASSERT_EQ(got.has_value(), c.result.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->text, c.result->text) << c.name;
            EXPECT_EQ(got->thread_id, c.result->thread_id) << c.name;
        } else {
            EXPECT_EQ(got.error().message(), c.result.error().message()) << c.name;
        }
    }
}

TEST(CodexExec, RunsTheProgramWithThePromptOnItsInput) {
    testing::FakeCodex codex;
    // The 200,000 bytes on stderr are more than a Linux pipe holds by default (64 KiB), so the
    // program can finish only if stderr is drained while it runs.
    codex.script(
        {{"exec",
          {{"stdout",
            {R"({"type":"thread.started","thread_id":"t"})",
             R"({"type":"item.completed","item":{"type":"agent_message","text":"seen"}})"}},
           {"stderr", std::string(200000, 'e')},
           {"exit", 0}}}});
    auto out = codex_exec_blocking({"My name is Dr. Who.", "m", "what is this?", std::nullopt, {}});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->text, "seen");
    // Standard input carries the prompt alone, without the instructions given as the first field.
    // The run also leaves an AGENTS.md in its folder under the runtime directory, of which the
    // heading is compared below.
    EXPECT_EQ(codex.received().at(0), "what is this?");
    std::ifstream agents(codex.runtime_dir() / "velmora-companion" / "AGENTS.md");
    std::string first;
    std::getline(agents, first);
    EXPECT_EQ(first, "# AGENTS.md");
}

TEST(CodexExec, EndsARunThatTakesTooLong) {
    testing::FakeCodex codex;
    // The program sleeps far longer than the 300 ms allowed, so the error can only come from the
    // limit.
    codex.script({{"exec", {{"sleep_ms", 5000}}}});
    auto out =
        codex_exec_blocking({"", "m", "p", std::nullopt, {}}, std::chrono::milliseconds(300));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "Codex CLI timed out");
}

TEST(CodexExec, AcceptsOnlyImagesInsideTheChatImagesFolder) {
    testing::TempDir dir;
    const auto images = dir / "chat-images";
    std::filesystem::create_directories(images);
    std::ofstream(images / "a.png") << "x";
    std::ofstream(dir / "outside.png") << "x";
    // The link lies inside the folder but its target does not, so comparing the path text alone
    // would accept it.
    std::filesystem::create_symlink(dir / "outside.png", images / "link.png");
    EXPECT_TRUE(check_image_paths({(images / "a.png").string()}, images));
    // The ".." path also begins with the folder's name and has to be resolved before it is judged.
    // gone.png does not exist, and the last entry is the folder itself, which is not an image
    // inside it.
    for (const auto& bad :
         {images / "link.png", images / ".." / "outside.png", images / "gone.png", images}) {
        EXPECT_FALSE(check_image_paths({bad.string()}, images)) << bad;
    }
}

}  // namespace
}  // namespace velmora::codex
