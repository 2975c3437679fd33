#pragma once

// Counts the SQLite connections the process opens, whoever opens them: SQLite runs every
// registered automatic extension once for each new connection.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>

namespace velmora::testing {

class ConnectionCounter {
  public:
    ConnectionCounter() {
        static const bool installed = [] {
            return sqlite3_auto_extension(reinterpret_cast<void (*)()>(&count_one)) == SQLITE_OK;
        }();
        m_installed = installed;
        m_start = total().load();
    }

    bool installed() const { return m_installed; }
    // Connections opened since this counter was made.
    std::int64_t opened() const { return total().load() - m_start; }

  private:
    static std::atomic<std::int64_t>& total() {
        static std::atomic<std::int64_t> count{0};
        return count;
    }
    static int count_one(sqlite3*, char**, const sqlite3_api_routines*) {
        ++total();
        return SQLITE_OK;
    }

    bool m_installed = false;
    std::int64_t m_start = 0;
};

}  // namespace velmora::testing
