#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded.hpp"
#include "db/connection.hpp"
#include "db/database.hpp"
#include "db/opener_testing.hpp"

namespace velmora::testing {

using Row = std::vector<std::optional<std::string>>;

// Every row of a query, each column in SQLite's own text form whatever its storage class (NULL
// as nullopt), for comparing with expected rows. Fails the test on error.
inline std::vector<Row> query_rows(db::Connection& db, std::string_view sql) {
    std::vector<Row> rows;
    auto stmt = db::Statement::prepare(db, sql);
    EXPECT_TRUE(stmt.has_value()) << sql << ": " << stmt.error();
    if (!stmt) return rows;
    while (true) {
        auto more = stmt->step();
        EXPECT_TRUE(more.has_value()) << sql << ": " << more.error();
        if (!more || !*more) break;
        Row row;
        sqlite3_stmt* raw = stmt->get();
        const int columns = sqlite3_column_count(raw);
        for (int i = 0; i < columns; ++i) {
            if (sqlite3_column_type(raw, i) == SQLITE_NULL) {
                row.push_back(std::nullopt);
                continue;
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
            row.push_back(
                std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, i))));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The first column of every row.
inline std::vector<std::string> query_column(db::Connection& db, std::string_view sql) {
    std::vector<std::string> values;
    for (auto& row : query_rows(db, sql)) values.push_back(row.at(0).value_or("<null>"));
    return values;
}

inline std::string query_text(db::Connection& db, std::string_view sql) {
    auto values = query_column(db, sql);
    EXPECT_EQ(values.size(), 1u) << sql;
    return values.empty() ? std::string() : values.front();
}

inline void exec_ok(db::Connection& db, std::string_view sql) {
    auto r = db.exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error();
}

inline db::Connection connect(const std::filesystem::path& path) {
    auto db = db::testing_hook::opener_at(path).open();
    EXPECT_TRUE(db.has_value()) << db.error();
    return db ? std::move(*db) : db::Connection();
}

// Builds a database as an earlier start would have left it: the bookkeeping table and every
// migration script, in order, except those named in `skip`.
inline void build_database(const std::filesystem::path& path, const std::set<std::string>& skip,
                           bool with_bookkeeping = true) {
    auto db = connect(path);
    if (with_bookkeeping) {
        exec_ok(db,
                "CREATE TABLE schema_migrations (name TEXT PRIMARY KEY, "
                "applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    }
    for (const auto& file : embedded::embedded_migrations()) {
        if (skip.contains(std::string(file.name))) continue;
        if (with_bookkeeping) {
            auto r = db::apply_migration(db, file.name, file.contents, "crafting failed");
            ASSERT_TRUE(r.has_value()) << file.name << ": " << r.error();
        } else {
            exec_ok(db, file.contents);
        }
    }
}

}  // namespace velmora::testing
