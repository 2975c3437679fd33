// Codex programs that misbehave: each turn still answers within its limit, holds little memory,
// and leaves nothing running.

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codex/app_server.hpp"
#include "codex/exec_run.hpp"
#include "core/child_process.hpp"
#include "core/child_process_testing.hpp"
#include "support/fake_codex.hpp"
#include "support/noted_pids.hpp"

namespace velmora::codex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto limit = 1500ms;

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A stand-in program written as a shell script; it notes its own id and the ids of what it
// starts in $PIDS, one a line.
class ScriptedCodex {
  public:
    explicit ScriptedCodex(const std::string& body) {
        std::ofstream(m_program.string()) << "#!/bin/sh\necho $$ >> \"$PIDS\"\n" << body << "\n";
        std::filesystem::permissions(m_program, std::filesystem::perms::owner_all);
    }

    std::vector<pid_t> pids() const { return testing::noted_pids(m_pids); }

    // Ids noted that still name a live process a second from now.
    std::vector<pid_t> survivors() const { return testing::surviving_pids(m_pids, 1s); }

  private:
    testing::FakeCodex m_fake;  // home, runtime folder and credential store
    testing::TempDir m_dir;
    std::filesystem::path m_program = m_dir / "codex";
    std::filesystem::path m_pids = m_dir / "pids";
    std::string m_program_text = m_program.string();
    std::string m_pids_text = m_pids.string();
    testing::ScopedEnv m_bin{"CODEX_BIN", m_program_text.c_str()};
    testing::ScopedEnv m_pid_file{"PIDS", m_pids_text.c_str()};
};

Result<CodexTurnResult> app_server_turn(std::chrono::milliseconds wait = limit) {
    return codex_turn_blocking({"Your name is Zudiz.", "gpt-5.4", "hello?", std::nullopt},
                               {wait, wait, wait});
}

Result<CodexTurnResult> exec_turn(std::chrono::milliseconds wait = limit) {
    return codex_exec_blocking({"Your name is Zudiz.", "gpt-5.4", "hello?", std::nullopt, {}},
                               wait);
}

// Starts something in a session of its own that the program's group kill cannot reach, and
// that keeps the program's output open after the program itself has gone.
constexpr const char* escaping_child = "setsid sh -c 'echo $$ >> \"$PIDS\"; exec sleep 60' &";

TEST(HostileCodexChild, EveryTurnAnswersInTimeWithLittleMemoryAndNothingLeftRunning) {
    struct Case {
        const char* name;
        std::string script;
        const char* app_server_error;
        const char* exec_error;
    };
    const Case cases[] = {
        {"flood", "yes '{\"method\":\"noise\"}' & yes noise >&2",
         "Timeout waiting for initialize response", "MiB"},
        {"endless line", "tr -d '\\n' < /dev/zero",
         "Read error waiting for initialize: a line of its output went over 8 MiB",
         "Failed to wait for Codex CLI: its standard output went over 4 MiB"},
        {"silence", "exec sleep 60", "Timeout waiting for initialize response",
         "Codex CLI timed out"},
        {"early exit", "exit 3", "Timeout waiting for initialize response", "Codex CLI failed"},
        {"setsid child", escaping_child, "Timeout waiting for initialize response",
         "Codex CLI returned empty output"},
        {"setsid child, then silence", std::string(escaping_child) + "\nexec sleep 60",
         "Timeout waiting for initialize response", "Codex CLI timed out"},
    };
    const long rss_before = peak_rss_kib();
    for (const auto& c : cases) {
        for (const bool exec : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (exec ? " (exec)" : " (app-server)"));
            ScriptedCodex codex(c.script);
            const auto started = Clock::now();
            auto out = exec ? exec_turn() : app_server_turn();
            const auto took = Clock::now() - started;
            ASSERT_FALSE(out.has_value());
            EXPECT_NE(out.error().find(exec ? c.exec_error : c.app_server_error),
                      std::string::npos)
                << out.error();
            EXPECT_LT(took, limit + 1s);
            EXPECT_FALSE(codex.pids().empty()) << "the program ran";
            EXPECT_EQ(codex.survivors(), std::vector<pid_t>{});
            EXPECT_LT(peak_rss_kib() - rss_before, 256 * 1024) << "KiB held at the peak";
        }
    }
}

TEST(HostileCodexChild, CancellationEndsHeldTurnsAtOnce) {
    ScriptedCodex codex(std::string(escaping_child) + "\nexec sleep 60");
    auto app_server = std::async(std::launch::async, [] { return app_server_turn(60s); });
    auto exec = std::async(std::launch::async, [] { return exec_turn(60s); });
    // Both programs and both of their escaping children are running.
    const auto deadline = Clock::now() + 30s;
    while (codex.pids().size() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(codex.pids().size(), 4u);

    const auto cancelled = Clock::now();
    core::cancel_children();
    for (auto* turn : {&app_server, &exec}) {
        ASSERT_EQ(turn->wait_for(1s), std::future_status::ready);
        auto out = turn->get();
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), core::children_cancelled_text);
    }
    EXPECT_LT(Clock::now() - cancelled, 1s);
    EXPECT_EQ(codex.survivors(), std::vector<pid_t>{});
    EXPECT_EQ(app_server_turn().error(), core::children_cancelled_text) << "no new child starts";
    core::child_testing_hook::allow_children_again();
}

}  // namespace
}  // namespace velmora::codex
