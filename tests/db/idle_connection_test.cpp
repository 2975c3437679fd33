// The log (the -wal file) and its index stay in place between commands: a command's connection is
// never the last to close, so closing it neither checkpoints nor deletes the log, and a write costs
// no sync. A clean quit and the wipe of all data still leave the database without them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/quiesce.hpp"
#include "db/connection.hpp"
#include "db/connection_gate.hpp"
#include "db/opener_testing.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::db {
namespace {

namespace fs = std::filesystem;
using velmora::testing::exec_ok;
using velmora::testing::query_text;
using velmora::testing::TempDir;

// While it lives, SQLite's default file system counts the syncs of every file opened through it.
class SyncCountingVfs {
  public:
    SyncCountingVfs() {
        state().real = sqlite3_vfs_find(nullptr);
        m_vfs = *state().real;
        m_vfs.zName = "velmora-sync-counting";
        m_vfs.pNext = nullptr;
        m_vfs.xOpen = &open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~SyncCountingVfs() {
        sqlite3_vfs_register(state().real, 1);
        sqlite3_vfs_unregister(&m_vfs);
    }
    SyncCountingVfs(const SyncCountingVfs&) = delete;
    SyncCountingVfs& operator=(const SyncCountingVfs&) = delete;

    int syncs() const { return state().syncs.load(); }
    void reset() { state().syncs = 0; }

  private:
    struct State {
        sqlite3_vfs* real = nullptr;
        std::atomic<int> syncs{0};
        std::mutex mutex;
        // Wrapped method tables, by the wrapper, with the real one; kept for the process, as files
        // opened through them may outlive the file system's registration.
        std::map<const sqlite3_io_methods*,
                 std::pair<std::unique_ptr<sqlite3_io_methods>, const sqlite3_io_methods*>>
            methods;
    };
    static State& state() {
        static State* const s = new State();
        return *s;
    }

    static int sync(sqlite3_file* file, int flags) {
        const sqlite3_io_methods* real = nullptr;
        {
            std::lock_guard lock(state().mutex);
            real = state().methods.at(file->pMethods).second;
        }
        ++state().syncs;
        return real->xSync(file, flags);
    }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* out_flags) {
        auto& s = state();
        const int rc = s.real->xOpen(s.real, name, file, flags, out_flags);
        if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
        std::lock_guard lock(s.mutex);
        for (const auto& [wrapper, entry] : s.methods) {
            if (entry.second == file->pMethods) {
                file->pMethods = wrapper;
                return rc;
            }
        }
        auto wrapped = std::make_unique<sqlite3_io_methods>(*file->pMethods);
        wrapped->xSync = &sync;
        const sqlite3_io_methods* key = wrapped.get();
        s.methods.emplace(key, std::make_pair(std::move(wrapped), file->pMethods));
        file->pMethods = key;
        return rc;
    }

    sqlite3_vfs m_vfs{};
};

bool exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// One command: its own connection, one write, closed.
void write_one(const Opener& opener, std::string_view value) {
    auto db = opener.open();
    ASSERT_TRUE(db.has_value()) << db.error();
    auto write = Statement::prepare(*db, "INSERT INTO t VALUES (?1)");
    ASSERT_TRUE(write.has_value()) << write.error();
    ASSERT_TRUE(write->bind(1, value).has_value());
    ASSERT_TRUE(write->run().has_value());
}

TEST(IdleConnection, ACommandAfterTheFirstWritesWithoutASync) {
    TempDir tmp;
    const auto path = tmp / "velmora.sqlite3";
    SyncCountingVfs counting;
    const Opener opener = testing_hook::opener_at(path);
    {
        auto db = opener.open();
        ASSERT_TRUE(db.has_value()) << db.error();
        exec_ok(*db, "CREATE TABLE t (a TEXT)");
    }
    write_one(opener, "first");
    counting.reset();
    for (const char* value : {"second", "third"}) {
        SCOPED_TRACE(value);
        write_one(opener, value);
        EXPECT_EQ(counting.syncs(), 0) << "a closed connection checkpointed or restarted the log";
        EXPECT_TRUE(exists(path.string() + "-wal"));
        EXPECT_TRUE(exists(path.string() + "-shm"));
    }
    auto db = opener.open();
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(query_text(*db, "SELECT group_concat(a, ',') FROM t"), "first,second,third");
    close_idle_connection();
}

// How the log leaves: at a clean quit, and when deleting all data bars new connections and
// opens its exclusive one; the rows written before are in the database file itself.
TEST(IdleConnection, TheLogGoesWhenTheLastConnectionCloses) {
    struct Case {
        const char* label;
        std::function<void(const Opener&)> end;
    };
    const Case cases[] = {
        {"a clean quit", [](const Opener&) { close_idle_connection(); }},
        {"deleting all data",
         [](const Opener& opener) {
             bar_new_connections();
             auto refused = opener.open();
             ASSERT_FALSE(refused.has_value());
             EXPECT_EQ(refused.error().message(), core::restarting_message);
             ASSERT_TRUE(wait_until_no_connection(std::chrono::steady_clock::now()));
             auto exclusive = opener.open_exclusive();
             ASSERT_TRUE(exclusive.has_value()) << exclusive.error();
             EXPECT_EQ(query_text(*exclusive, "SELECT count(*) FROM t"), "1");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const auto path = tmp / "velmora.sqlite3";
        const Opener opener = testing_hook::opener_at(path);
        {
            auto db = opener.open();
            ASSERT_TRUE(db.has_value()) << db.error();
            exec_ok(*db, "CREATE TABLE t (a TEXT)");
        }
        write_one(opener, "kept");
        ASSERT_TRUE(exists(path.string() + "-wal"));
        c.end(opener);
        allow_new_connections();
        EXPECT_FALSE(exists(path.string() + "-wal"));
        EXPECT_FALSE(exists(path.string() + "-shm"));
        // Read as a file alone, with no log beside it: the row reached the database file.
        sqlite3* plain = nullptr;
        const std::string uri = "file:" + path.string() + "?immutable=1";
        ASSERT_EQ(
            sqlite3_open_v2(uri.c_str(), &plain, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
            SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(plain, "SELECT count(*) FROM t", -1, &count, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(count, 0), 1);
        sqlite3_finalize(count);
        sqlite3_close_v2(plain);
    }
}

}  // namespace
}  // namespace velmora::db
