/*
 * Reads single columns and single rows through the strict helpers and compares the values or the
 * exact error texts. One table crosses SQL literals with five typed reads; the other tests cover
 * text holding a NUL and the outcomes of a one-row query: a row, no row or an error.
 */
#include "db/columns.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "db/sql.hpp"
#include "support/sqlite_helpers.hpp"
#include "support/temp_dir.hpp"

namespace velmora::db {
namespace {

// Each read against a value of each storage class: only its own class (and NULL for the
// optional reads, INTEGER for the real read) is accepted.
TEST(StrictColumns, AnotherStorageClassIsAnError) {
    testing::TempDir tmp;
    auto db = testing::connect(tmp / "columns.sqlite3");
    using Read = std::function<std::string(const Statement&)>;
    // Turns any read's result into text, so that reads of different types fit the one Read
    // signature. The requires test separates optional values, where an empty one prints as "none",
    // from plain ones.
    auto shown = [](const auto& value) -> std::string {
        if (!value) return "error: " + value.error().message();
        if constexpr (requires { value->has_value(); }) {
            if (!value->has_value()) return "none";
            return fmt::format("{}", **value);
        } else {
            return fmt::format("{}", *value);
        }
    };
    const std::pair<const char*, Read> reads[] = {
        {"text", [&](const Statement& s) { return shown(read_text(s, 0)); }},
        {"optional text", [&](const Statement& s) { return shown(read_optional_text(s, 0)); }},
        {"int64", [&](const Statement& s) { return shown(read_int64(s, 0)); }},
        {"optional int64", [&](const Statement& s) { return shown(read_optional_int64(s, 0)); }},
        {"double", [&](const Statement& s) { return shown(read_double(s, 0)); }},
    };
    struct Case {
        const char* value;
        // Matched to the reads by position, so a read added or moved there needs the same change
        // in each case here.
        const char* expected[5];  // in the order of `reads`
    };
    // The integer 7 is also accepted as a real and prints as "7". The last case has the storage
    // class text, but the byte FF cannot occur in UTF-8, so the text reads complain about the
    // encoding while the number reads still complain about the type.
    const Case cases[] = {
        {"'7'",
         {"7", "7", "error: invalid column type text at index 0 (v), expected integer",
          "error: invalid column type text at index 0 (v), expected integer",
          "error: invalid column type text at index 0 (v), expected real"}},
        {"7",
         {"error: invalid column type integer at index 0 (v), expected text",
          "error: invalid column type integer at index 0 (v), expected text", "7", "7", "7"}},
        {"1.5",
         {"error: invalid column type real at index 0 (v), expected text",
          "error: invalid column type real at index 0 (v), expected text",
          "error: invalid column type real at index 0 (v), expected integer",
          "error: invalid column type real at index 0 (v), expected integer", "1.5"}},
        {"NULL",
         {"error: invalid column type null at index 0 (v), expected text", "none",
          "error: invalid column type null at index 0 (v), expected integer", "none",
          "error: invalid column type null at index 0 (v), expected real"}},
        {"X'61'",
         {"error: invalid column type blob at index 0 (v), expected text",
          "error: invalid column type blob at index 0 (v), expected text",
          "error: invalid column type blob at index 0 (v), expected integer",
          "error: invalid column type blob at index 0 (v), expected integer",
          "error: invalid column type blob at index 0 (v), expected real"}},
        {"CAST(X'61FF' AS TEXT)",
         {"error: invalid UTF-8 in column v at index 0",
          "error: invalid UTF-8 in column v at index 0",
          "error: invalid column type text at index 0 (v), expected integer",
          "error: invalid column type text at index 0 (v), expected integer",
          "error: invalid column type text at index 0 (v), expected real"}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < std::size(reads); ++i) {
            SCOPED_TRACE(std::string(c.value) + " read as " + reads[i].first);
            // The value is pasted in as a literal, so no column affinity can convert it before the
            // read. The alias v is the column name that the error texts quote.
            auto got = query_row(
                db, std::string("SELECT ") + c.value + " AS v",
                [&](const Statement& s) -> Result<std::string> { return reads[i].second(s); });
            // Two layers: the query worked, and it found a row. A failed read inside is not an
            // error here, because shown has already made it text.
            ASSERT_TRUE(got.has_value() && got->has_value());
            EXPECT_EQ(**got, c.expected[i]);
        }
    }
}

TEST(StrictColumns, TextWithANulCharacterIsRead) {
    testing::TempDir tmp;
    auto db = testing::connect(tmp / "nul.sqlite3");
    // The length is given because the constructor would otherwise stop at the NUL. The four bytes
    // are a, NUL and the two bytes of one accented letter.
    const std::string with_nul("a\0\xc3\xa9", 4);
    auto got = query_row(
        db, "SELECT ?1", [](const Statement& s) { return read_text(s, 0); }, with_nul);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, with_nul);
}

TEST(SingleRow, NoneWithoutARowAndTheFirstRowOtherwise) {
    testing::TempDir tmp;
    auto db = testing::connect(tmp / "rows.sqlite3");
    testing::exec_ok(db, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x'), ('y')");
    auto first = [](const Statement& s) { return read_text(s, 0); };
    // Two rows match; the first is returned and the second is no error.
    EXPECT_EQ(query_row(db, "SELECT a FROM t ORDER BY a", first).value(), "x");
    // No matching row is a success holding nullopt, distinct from the failed query below.
    EXPECT_EQ(query_row(db, "SELECT a FROM t WHERE a = ?1", first, "z").value(), std::nullopt);
    auto missing = query_row(db, "SELECT a FROM nope", first);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "no such table: nope");
    // The row is read strictly: a failing read is the answer.
    auto wrong = query_row(db, "SELECT 1 AS a", first);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "invalid column type integer at index 0 (a), expected text");
}

}  // namespace
}  // namespace velmora::db
