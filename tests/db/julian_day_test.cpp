/*
 * Compares julian_day_of_timestamp with the julianday() of SQLite itself. The fixture prepares one
 * SELECT on an in-memory database and the helper runs it again for a new text, so the expected
 * value comes from the linked library and not from a table of constants. One test walks whole
 * months and asks for equal doubles where an answer is given; the other lists texts for which the
 * function must return no value.
 */
#include "db/julian_day.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/columns.hpp"
#include "db/connection.hpp"

namespace velmora::db {
namespace {

class JulianDay : public ::testing::Test {
  protected:
    void SetUp() override {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
        m_db = Connection(raw);
        auto statement = Statement::prepare(m_db, "SELECT julianday(?1)");
        ASSERT_TRUE(statement.has_value()) << statement.error();
        m_julianday.emplace(std::move(*statement));
    }

    // SQLite's own answer.
    std::optional<double> sqlite(const std::string& text) {
        // A statement that has been stepped must be reset before SQLite accepts a new binding, so
        // the reset comes first.
        EXPECT_TRUE(m_julianday->reset() && m_julianday->bind(1, std::string_view(text)));
        auto row = m_julianday->step();
        EXPECT_TRUE(row && *row) << text;
        // NULL is told apart by its type, because sqlite3_column_double would turn it into 0.0,
        // which looks like a real day number.
        if (sqlite3_column_type(m_julianday->get(), 0) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(m_julianday->get(), 0);
    }

    // Declared before the statement so that it is destroyed after it: members go in reverse order.
    Connection m_db;
    std::optional<Statement> m_julianday;
};

// Every day of a few spans (leap years, century years, the ends of the year range) at times
// from midnight to SQLite's hour 24: the same double, bit for bit.
TEST_F(JulianDay, TheWrittenFormGivesSqlitesDouble) {
    const struct {
        int year;
        int months;  // from January
    } spans[] = {{0, 3},     {1, 2},     {1582, 12}, {1899, 3}, {1900, 3}, {1999, 12},
                 {2000, 12}, {2023, 12}, {2024, 12}, {2100, 3}, {9999, 12}};
    const char* times[] = {"00:00:00", "00:00:01", "12:34:56", "23:59:59", "24:00:00", "24:59:59"};
    // February has 29 days here in common years too, so a text such as 2023-02-29 is also tried.
    constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int compared = 0;
    for (const auto& span : spans) {
        for (int month = 1; month <= span.months; ++month) {
            for (int day = 1; day <= month_days[month - 1]; ++day) {
                for (const char* time : times) {
                    for (char separator : {' ', 'T'}) {
                        // The padding keeps the width fixed for small years: year 1 gives
                        // 0001-01-01 00:00:00.
                        const std::string text = fmt::format("{:04}-{:02}-{:02}{}{}", span.year,
                                                             month, day, separator, time);
                        const auto expected = sqlite(text);
                        const auto ours = julian_day_of_timestamp(text);
                        if (!ours) {
                            // Only a day the month does not have, and the hour past the last
                            // day SQLite counts, are left to SQLite.
                            EXPECT_TRUE((month == 2 && day == 29) ||
                                        (span.year == 9999 && !expected))
                                << text;
                            continue;
                        }
                        ASSERT_TRUE(expected.has_value()) << text;
                        EXPECT_EQ(*ours, *expected) << text;
                        ++compared;
                    }
                }
            }
        }
    }
    // Fails if the loops ended without a single comparison.
    EXPECT_GT(compared, 0);
}

// SQLite can read some of these, such as the bare date, the fraction, now and the plain day
// number, so no value means not handled here rather than invalid.
TEST_F(JulianDay, OtherFormsAreLeftToSqlite) {
    for (const char* text : {"2025-02-29 00:00:00",
                             "2025-04-31 10:00:00",
                             "2025-01-01 00:00:00.250",
                             "2025-01-01",
                             "2025-01-01 00:00",
                             " 2025-01-01 00:00:00",
                             "2025-01-01 00:00:00 ",
                             "2025-01-01 00:00:00Z",
                             "2025-13-01 00:00:00",
                             "2025-00-10 00:00:00",
                             "2025-01-00 00:00:00",
                             "2025-01-01 25:00:00",
                             "2025-01-01 10:60:00",
                             "2025-01-01 10:00:60",
                             "2025/01/01 00:00:00",
                             "+025-01-01 00:00:00",
                             "-025-01-01 00:00:00",
                             "now",
                             "2460000.5",
                             "",
                             "someday"}) {
        EXPECT_EQ(julian_day_of_timestamp(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace velmora::db
