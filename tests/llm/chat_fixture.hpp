#pragma once

// A migrated database in a fresh data directory, an in-memory credential store, and a
// controllable smoke-test switch, for the chat command tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/app_state.hpp"
#include "db/database.hpp"
#include "db/secrets/secret_store_hook.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class MemorySecretStore : public db::secrets::SecretStore {
  public:
    using Entries = std::map<std::pair<std::string, std::string>, std::string>;
    explicit MemorySecretStore(Entries* entries) : m_entries(entries) {}
    db::secrets::StoreResult<db::secrets::Entry> open(std::string_view service,
                                                      std::string_view account) override {
        return db::secrets::Entry{std::string(service), std::string(account)};
    }
    db::secrets::StoreResult<std::string> get(const db::secrets::Entry& e) override {
        auto found = m_entries->find({e.service, e.account});
        if (found == m_entries->end()) {
            return std::unexpected(
                db::secrets::StoreFailure{db::secrets::StoreError::no_entry, ""});
        }
        return found->second;
    }
    db::secrets::StoreResult<void> set(const db::secrets::Entry& e,
                                       std::string_view secret) override {
        (*m_entries)[{e.service, e.account}] = std::string(secret);
        return {};
    }
    db::secrets::StoreResult<void> remove(const db::secrets::Entry& e) override {
        m_entries->erase({e.service, e.account});
        return {};
    }

  private:
    Entries* m_entries;
};

class ChatFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ::unsetenv("VELMORA_QA_MODE");
        db::secrets::testing_hook::replace_secret_store(
            std::make_unique<MemorySecretStore>(&secrets));
        auto path = db::open_database(m_dir.path() / "data");
        ASSERT_TRUE(path.has_value()) << path.error();
        state.db_path = *path;
    }
    void TearDown() override {
        ::unsetenv("VELMORA_QA_MODE");
        db::secrets::testing_hook::replace_secret_store(nullptr);
    }

    std::filesystem::path data_dir() const { return state.db_path.parent_path(); }
    std::filesystem::path scratch() const { return m_dir.path(); }

    std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
        auto path = m_dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    db::Connection conn() { return connect(state.db_path); }

    MemorySecretStore::Entries secrets;
    app::AppState state;

  private:
    TempDir m_dir;
};

}  // namespace velmora::testing
