#pragma once

// The course on a migrated database with a clock the test sets, an in-memory credential store
// and smoke-test mode off, so every command runs limited unless a test says otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "host/app_state.hpp"
#include "learning/clock.hpp"
#include "support/memory_secret_store.hpp"
#include "support/recording_app_handle.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class CourseFixture : public ::testing::Test {
  private:
    TempDir m_dir;  // outlives the connection

  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        state = db::testing_hook::opener_at(*path);
        db = connect(*path);
    }

    // 2026-03-01T09:00:00+00:00 plus the seconds a test has moved on.
    time::TimePoint now =
        time::TimePoint(std::chrono::sys_days(std::chrono::year{2026} / std::chrono::March / 1) +
                        std::chrono::hours(9));
    learning::Clock clock = [this] { return now; };
    std::string at(std::chrono::nanoseconds later) const {
        return time::format_rfc3339(now + later);
    }
    void advance(std::chrono::seconds by) { now += by; }

    std::string text(const std::string& sql) { return query_text(db, sql); }
    void exec(const std::string& sql) { exec_ok(db, sql); }

    // Makes every later statement of `table` of that kind fail.
    void fail_on(const std::string& table, const std::string& event) {
        exec("CREATE TRIGGER fail_" + table + "_" + event + " BEFORE " + event + " ON " + table +
             " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    }

    ScopedEnv qa{"VELMORA_QA_MODE", nullptr};
    ScopedEnv home{"HOME", m_dir.path().c_str()};
    ScopedMemorySecretStore store;
    RecordingAppHandle app;
    db::Opener state = db::testing_hook::opener_at({});
    db::Connection db;
};

}  // namespace velmora::testing
