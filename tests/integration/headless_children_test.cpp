// The Codex children of the real binary end with it: when its input closes, and when it is
// killed outright.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/live_headless.hpp"
#include "support/noted_pids.hpp"
#include "support/temp_dir.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A login program that notes its id, starts a process in a session of its own (out of reach of
// a group kill) that notes its id too, and then says nothing.
class HeldLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(m_program.string())
            << "#!/bin/sh\n"
            << testing::note_own_id << "\n"
            << "setsid sh -c '" << testing::note_own_id << "; exec sleep 60' &\nexec sleep 60\n";
        std::filesystem::permissions(m_program, std::filesystem::perms::owner_all);
        m_app = std::make_unique<testing::LiveHeadless>(
            m_home.path(), std::map<std::string, std::string>{{"CODEX_BIN", m_program.string()},
                                                              {"PIDS", m_pids.string()}});
        m_app->send(R"({"id":1,"cmd":"start_codex_oauth","args":{}})");
        const auto deadline = Clock::now() + 60s;
        while (pids().size() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(pids().size(), 2u) << "the program and its escaping child run";
    }

    std::vector<pid_t> pids() const { return testing::noted_pids(m_pids); }

    std::vector<pid_t> survivors() const { return testing::surviving_pids(m_pids, 30s); }

    testing::TempDir m_home;
    testing::TempDir m_dir;
    std::filesystem::path m_program = m_dir / "codex";
    std::filesystem::path m_pids = m_dir / "pids";
    std::unique_ptr<testing::LiveHeadless> m_app;
};

TEST_F(HeldLogin, ClosingTheInputAnswersTheHeldCommandAndExitsWithoutItsChildren) {
    const auto closed = Clock::now();
    m_app->finish_input();
    EXPECT_EQ(m_app->next_line(),
              json::parse(R"({"id":1,"ok":false,"error":"request cancelled: the app is closing"})"));
    auto exited = std::async(std::launch::async, [&] { return m_app->reap(); });
    // The app ends its children and exits at once; the bound only catches a hang, far above a
    // loaded machine and far below the minute the children would sleep.
    ASSERT_EQ(exited.wait_for(30s - (Clock::now() - closed)), std::future_status::ready);
    (void)exited.get();
    EXPECT_EQ(survivors(), std::vector<pid_t>{});
}

TEST_F(HeldLogin, NothingOutlivesAKillOfTheApp) {
    ASSERT_EQ(::kill(m_app->pid(), SIGKILL), 0);
    EXPECT_EQ(m_app->reap(), 128 + SIGKILL);
    EXPECT_EQ(survivors(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace velmora
