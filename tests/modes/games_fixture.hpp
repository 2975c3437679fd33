/*
 * Runs game commands through the dispatch harness against a real database file in a temporary
 * directory. SetUp opens that file once, and both the managed application state and the direct
 * connection point at it, so a test can send a command and then read what was stored. The start,
 * turn and complete helpers all wrap their arguments in a request object and go through call.
 */
#pragma once

// The game commands as the page calls them, on a migrated database with an in-memory credential
// store and smoke-test mode off: without a key or sign-in the games run limited.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "support/dispatch_harness.hpp"
#include "support/memory_secret_store.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class GamesFixture : public ::testing::Test {
  private:
    TempDir m_dir;  // outlives the connection and the harness's tasks

  protected:
    // A failed assertion here makes GoogleTest skip the test body, so no command runs against the
    // placeholder opener with its empty path.
    void SetUp() override {
        ::unsetenv("VELMORA_QA_MODE");
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        state = db::testing_hook::opener_at(*path);
        harness.states.manage(host::AppState{state.db_path()});
        db = connect(*path);
    }

    // {"ok": result} or {"error": message}.
    nlohmann::json call(const std::string& command,
                        nlohmann::json args = nlohmann::json::object()) {
        auto answer = harness.call(command, std::move(args));
        // Waiting before the checks lets background work finish, so rows read afterwards don't
        // race with it.
        harness.runtime.wait_idle();
        EXPECT_TRUE(answer.has_value()) << command;
        // EXPECT lets the function carry on after a failure, so a missing answer must return
        // before the dereference below; the caller gets JSON null.
        if (!answer) return nullptr;
        auto body = nlohmann::json::parse(answer->body);
        return answer->ok ? nlohmann::json{{"ok", body}} : nlohmann::json{{"error", body}};
    }
    nlohmann::json start(const std::string& game) {
        return call("start_game_session", {{"request", {{"gameId", game}}}});
    }
    // Without a payload argument the request still carries the key, with JSON null as its value.
    nlohmann::json turn(const std::string& session, const std::string& action,
                        nlohmann::json payload = nullptr) {
        return call(
            "submit_game_turn",
            {{"request", {{"sessionId", session}, {"action", action}, {"payload", payload}}}});
    }
    nlohmann::json complete(const std::string& session) {
        return call("complete_game_session", {{"request", {{"sessionId", session}}}});
    }
    std::string count(const std::string& sql) { return query_text(db, sql); }
    std::string row_of(const std::string& id) {
        return query_text(db,
                          "SELECT status || '|' || session_state_json || '|' || updated_at "
                          "FROM mode_sessions WHERE id = '" +
                              id + "'");
    }

    ScopedMemorySecretStore store;
    db::Opener state = db::testing_hook::opener_at({});
    DispatchHarness harness;
    db::Connection db;
};

}  // namespace velmora::testing
