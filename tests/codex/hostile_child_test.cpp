// Codex programs that misbehave: each turn still answers within its limit, holds little memory,
// and leaves nothing running.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codex/app_server.hpp"
#include "codex/exec_run.hpp"
#include "core/child_keeper.hpp"
#include "core/child_process.hpp"
#include "core/child_process_testing.hpp"
#include "support/fake_codex.hpp"
#include "support/noted_pids.hpp"

namespace velmora::codex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto limit = 1500ms;
// Far above what a loaded machine adds to a limit, far below the minute the programs sleep: a
// turn that ends within it ended at its limit, not with the program.
constexpr auto hang_guard = 30s;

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
        std::ofstream(m_program.string()) << "#!/bin/sh\n"
                                          << testing::note_own_id << "\n"
                                          << body << "\n";
        std::filesystem::permissions(m_program, std::filesystem::perms::owner_all);
    }

    std::vector<pid_t> pids() const { return testing::noted_pids(m_pids); }

    // Ids noted that still name a live process once a killed one has surely gone (the
    // children would sleep a minute).
    std::vector<pid_t> survivors() const { return testing::surviving_pids(m_pids, 30s); }

    // The keeper the program noted as its parent, once it has.
    std::optional<pid_t> keeper() const {
        auto noted = testing::noted_pids(m_keeper);
        if (noted.empty()) return std::nullopt;
        return noted.front();
    }

  private:
    testing::FakeCodex m_fake;  // home, runtime folder and credential store
    testing::TempDir m_dir;
    std::filesystem::path m_program = m_dir / "codex";
    std::filesystem::path m_pids = m_dir / "pids";
    std::filesystem::path m_keeper = m_dir / "keeper";
    std::string m_program_text = m_program.string();
    std::string m_pids_text = m_pids.string();
    std::string m_keeper_text = m_keeper.string();
    testing::ScopedEnv m_bin{"CODEX_BIN", m_program_text.c_str()};
    testing::ScopedEnv m_pid_file{"PIDS", m_pids_text.c_str()};
    testing::ScopedEnv m_keeper_file{"KEEPER", m_keeper_text.c_str()};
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
const std::string escaping_child =
    std::string("setsid sh -c '") + testing::note_own_id + "; exec sleep 60' &";

// Notes the program's parent, its keeper, in $KEEPER once the escaping child has been noted.
const std::string noting_keeper =
    escaping_child +
    "\nwhile [ $(wc -l < \"$PIDS\") -lt 2 ]; do sleep 0.01; done"
    "\nread -r id _ _ parent _ < /proc/self/stat; echo $parent > \"$KEEPER.new\""
    "\nmv \"$KEEPER.new\" \"$KEEPER\"\nexec sleep 60";

enum class Kill { none, keeper, app_and_keeper };

// Waits until the program has noted its keeper; -1 when it never does.
pid_t wait_for_keeper(const ScriptedCodex& codex) {
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        if (auto keeper = codex.keeper()) return *keeper;
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

// Runs the turn in a process of its own, the app, and kills it together with the keeper, as a
// kill by the app's name once did.
void kill_app_and_keeper(const ScriptedCodex& codex, bool exec) {
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        (void)(exec ? exec_turn(60s) : app_server_turn(60s));
        ::_exit(0);
    }
    const pid_t keeper = wait_for_keeper(codex);
    ::kill(app, SIGKILL);
    if (keeper > 0) ::kill(keeper, SIGKILL);
    int status = 0;
    ::waitpid(app, &status, 0);
    ASSERT_GT(keeper, 0) << "the program noted its keeper";
}

TEST(HostileCodexChild, EveryTurnAnswersInTimeWithLittleMemoryAndNothingLeftRunning) {
    struct Case {
        const char* name;
        std::string script;
        const char* app_server_error;
        const char* exec_error;
        Kill kill = Kill::none;
    };
    const Case cases[] = {
        {"flood", "yes '{\"method\":\"noise\"}' & yes noise >&2",
         "Timeout waiting for initialize response", "MiB"},
        {"endless line", "tr -d '\\n' < /dev/zero",
         "Read error waiting for initialize: a line of its output went over 8 MiB",
         "Failed to wait for Codex CLI: its standard output went over 4 MiB"},
        {"silence", "exec sleep 60", "Timeout waiting for initialize response",
         "Codex CLI timed out"},
        {"early exit", "exit 3",
         "Timeout waiting for initialize response: the Codex program exited with code 3",
         "Codex CLI failed: the Codex program exited with code 3"},
        {"setsid child", escaping_child, "Timeout waiting for initialize response",
         "Codex CLI returned empty output"},
        {"setsid child, then silence", escaping_child + "\nexec sleep 60",
         "Timeout waiting for initialize response", "Codex CLI timed out"},
        // Its program and everything it started end with the keeper, at once.
        {"kill the keeper", noting_keeper,
         "Timeout waiting for initialize response: the Codex program was killed by signal 9",
         "Codex CLI failed: the Codex program was killed by signal 9", Kill::keeper},
        {"kill app and keeper", noting_keeper, "", "", Kill::app_and_keeper},
    };
    // Only a namespace of the keeper's own ends what escaped the group kill once the keeper is
    // gone; without one a killed keeper leaves it running.
    const bool contained = core::keeper_confinement() != core::KeeperConfinement::process_group;
    const long rss_before = peak_rss_kib();
    for (const auto& c : cases) {
        for (const bool exec : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (exec ? " (exec)" : " (app-server)"));
            ScriptedCodex codex(c.script);
            const auto started = Clock::now();
            if (c.kill == Kill::app_and_keeper) {
                kill_app_and_keeper(codex, exec);
            } else {
                auto turn = std::async(std::launch::async,
                                       [exec] { return exec ? exec_turn() : app_server_turn(); });
                if (c.kill == Kill::keeper) {
                    const pid_t keeper = wait_for_keeper(codex);
                    ASSERT_GT(keeper, 0) << "the program noted its keeper";
                    ::kill(keeper, SIGKILL);
                }
                auto out = turn.get();
                const auto took = Clock::now() - started;
                ASSERT_FALSE(out.has_value());
                if (c.kill == Kill::none || contained) {
                    EXPECT_NE(out.error().message().find(exec ? c.exec_error : c.app_server_error),
                              std::string::npos)
                        << out.error();
                }
                EXPECT_LT(took, limit + hang_guard);
            }
            EXPECT_FALSE(codex.pids().empty()) << "the program ran";
            if (c.kill == Kill::none || contained) {
                EXPECT_EQ(codex.survivors(), std::vector<pid_t>{});
            }
            EXPECT_LT(peak_rss_kib() - rss_before, 256 * 1024) << "KiB held at the peak";
        }
    }
}

TEST(HostileCodexChild, AWriteTheProgramNeverReadsEndsAtTheTurnsOwnLimit) {
    // Answers the initialize and thread/start requests, then reads nothing more: a prompt larger
    // than the pipe holds can never be written whole.
    ScriptedCodex codex(
        "read -r line; echo '{\"id\":1,\"result\":{}}'\n"
        "read -r line; echo '{\"id\":2,\"result\":{\"thread\":{\"id\":\"t-1\"}}}'\n"
        "exec sleep 60");
    const std::string prompt(std::size_t{1} << 20, 'x');
    const auto started = Clock::now();
    auto out = codex_turn_blocking({"Your name is Zudiz.", "gpt-5.4", prompt, std::nullopt},
                                   {limit, limit, limit});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "Failed to write to Codex stdin: its standard input stayed full");
    EXPECT_LT(Clock::now() - started, 2 * limit + hang_guard);
    EXPECT_EQ(codex.survivors(), std::vector<pid_t>{});
}

TEST(HostileCodexChild, AProgramThatEndsWithoutReadingIsNamedByHowItEnded) {
    // A prompt larger than the pipe holds meets the closed pipe every time, not by a race.
    const std::string prompt(std::size_t{1} << 20, 'x');
    const std::string answer_start =
        "read -r line; echo '{\"id\":1,\"result\":{}}'\n"
        "read -r line; echo '{\"id\":2,\"result\":{\"thread\":{\"id\":\"t-1\"}}}'\n";
    struct Case {
        const char* name;
        std::string script;
        bool exec;
        const char* expected;
    };
    const Case cases[] = {
        {"app-server, at the turn", answer_start + "exit 3", false,
         "Codex app-server closed unexpectedly"},
        {"exec, at the prompt", "exit 3", true,
         "Codex CLI failed: the Codex program exited with code 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCodex codex(c.script);
        auto out =
            c.exec ? codex_exec_blocking(
                         {"Your name is Zudiz.", "gpt-5.4", prompt, std::nullopt, {}}, limit)
                   : codex_turn_blocking({"Your name is Zudiz.", "gpt-5.4", prompt, std::nullopt},
                                         {limit, limit, limit});
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().message(), c.expected);
        EXPECT_EQ(codex.survivors(), std::vector<pid_t>{});
    }
}

TEST(HostileCodexChild, CancellationEndsHeldTurnsAtOnce) {
    ScriptedCodex codex(escaping_child + "\nexec sleep 60");
    auto app_server = std::async(std::launch::async, [] { return app_server_turn(60s); });
    auto exec = std::async(std::launch::async, [] { return exec_turn(60s); });
    // Both programs and both of their escaping children are running.
    const auto deadline = Clock::now() + 30s;
    while (codex.pids().size() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(codex.pids().size(), 4u);

    const auto cancelled = Clock::now();
    core::cancel_children();
    for (auto* turn : {&app_server, &exec}) {
        ASSERT_EQ(turn->wait_for(hang_guard), std::future_status::ready);
        auto out = turn->get();
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().message(), core::children_cancelled_text);
        EXPECT_EQ(out.error().kind(), ErrorKind::cancelled);
    }
    EXPECT_LT(Clock::now() - cancelled, hang_guard);
    EXPECT_EQ(codex.survivors(), std::vector<pid_t>{});
    const auto refused = app_server_turn();
    EXPECT_EQ(refused.error().message(), core::children_cancelled_text) << "no new child starts";
    EXPECT_EQ(refused.error().kind(), ErrorKind::cancelled);
    const auto refused_exec = exec_turn();
    EXPECT_EQ(refused_exec.error().message(), core::children_cancelled_text) << "no new child starts";
    EXPECT_EQ(refused_exec.error().kind(), ErrorKind::cancelled);
    core::child_testing_hook::allow_children_again();
}

}  // namespace
}  // namespace velmora::codex
