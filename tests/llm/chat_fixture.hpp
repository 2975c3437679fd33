/*
 * Gives a test its own database and secret store: SetUp opens the database under m_dir and points
 * state at it, and conn() and data_dir() then work from the path state holds. A derived fixture
 * that overrides SetUp must call this one first, since state has an empty path until then.
 */
#pragma once

// A migrated database in a fresh data directory and an in-memory credential store, with
// smoke-test mode off, for the chat command tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "db/database.hpp"
#include "db/opener_testing.hpp"
#include "host/app_state.hpp"
#include "support/memory_secret_store.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class ChatFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("VELMORA_QA_MODE");
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        state = db::testing_hook::opener_at(*path);
    }
    void TearDown() override { ::unsetenv("VELMORA_QA_MODE"); }

    std::filesystem::path data_dir() const { return state.db_path().parent_path(); }
    std::filesystem::path scratch() const { return m_dir.path(); }

    std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
        auto path = m_dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    db::Connection conn() { return connect(state.db_path()); }

    ScopedMemorySecretStore store;
    // A reference into the store's own map, so store has to be declared first: members are
    // initialised in declaration order.
    std::map<MemorySecretStore::Key, std::string>& secrets = store.state->entries;
    db::Opener state = db::testing_hook::opener_at({});

  private:
    TempDir m_dir;
};

}  // namespace velmora::testing
