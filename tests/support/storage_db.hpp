#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "db/connection.hpp"
#include "db/database.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

// A migrated database file in a fresh data directory, with one open connection.
class StorageDb : public ::testing::Test {
  protected:
    void SetUp() override {
        auto path = db::open_database(m_dir.path());
        ASSERT_TRUE(path.has_value()) << path.error();
        m_path = *path;
        m_db = connect(m_path);
    }

    const std::filesystem::path& data_dir() const { return m_dir.path(); }
    const std::filesystem::path& db_path() const { return m_path; }
    db::Connection& conn() { return m_db; }

    // Writes a small file at data_dir/relative and answers its full path.
    std::filesystem::path write_file(const std::filesystem::path& relative,
                                     std::string_view content = "png") {
        auto path = m_dir.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path;
    }

    // A staged or attached image row for `message_id` (empty: staged).
    void add_attachment(std::string_view id, std::string_view conversation_id,
                        std::string_view message_id, const std::filesystem::path& file,
                        std::string_view created_at = "2025-01-01 10:00:00") {
        auto statement = db::Statement::prepare(
            m_db,
            "INSERT INTO message_attachments (id, message_id, conversation_id, file_name, "
            "mime_type, local_path, file_size_bytes, sha256, created_at, status) "
            "VALUES (?1, NULLIF(?2, ''), ?3, 'a.png', 'image/png', ?4, 3, 'abc', ?5, "
            "CASE WHEN ?2 = '' THEN 'staged' ELSE 'attached' END)");
        ASSERT_TRUE(statement.has_value()) << statement.error();
        ASSERT_TRUE(statement->bind(1, id));
        ASSERT_TRUE(statement->bind(2, message_id));
        ASSERT_TRUE(statement->bind(3, conversation_id));
        ASSERT_TRUE(statement->bind(4, std::string_view(file.string())));
        ASSERT_TRUE(statement->bind(5, created_at));
        auto ran = statement->run();
        ASSERT_TRUE(ran.has_value()) << ran.error();
    }

    // Makes every later statement of `table` of that kind fail.
    void fail_on(std::string_view table, std::string_view event) {
        exec_ok(m_db, "CREATE TRIGGER fail_" + std::string(table) + "_" + std::string(event) +
                          " BEFORE " + std::string(event) + " ON " + std::string(table) +
                          " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    }

    std::string scalar(std::string_view sql) { return query_text(m_db, sql); }

  private:
    TempDir m_dir;
    std::filesystem::path m_path;
    db::Connection m_db;
};

// Another connection takes the write lock now and commits a moment later from its own thread,
// as a background task's write would. A writer on the fixture's connection must wait for it
// through the busy timeout; one that still holds a read snapshot fails at once instead.
class BriefWriter {
  public:
    explicit BriefWriter(const std::filesystem::path& db_path) : m_db(connect(db_path)) {
        auto transaction = db::Transaction::begin(m_db, db::Transaction::Mode::immediate);
        EXPECT_TRUE(transaction.has_value()) << transaction.error();
        if (!transaction) return;
        m_thread = std::thread([this, transaction = std::move(*transaction)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            (void)transaction.commit();
        });
    }
    BriefWriter(const BriefWriter&) = delete;
    BriefWriter& operator=(const BriefWriter&) = delete;
    ~BriefWriter() {
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    db::Connection m_db;
    std::thread m_thread;
};

}  // namespace velmora::testing
