// Stored times read without SQLite: where the reader answers, SQLite's julianday() of the same
// text answers the same double.

#include <sqlite3.h>

#include <cstdlib>
#include <optional>

#include "db/julian_day.hpp"
#include "harness.hpp"

namespace {

sqlite3_stmt* julianday_statement() {
    static sqlite3_stmt* statement = [] {
        sqlite3* db = nullptr;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT julianday(?1)", -1, &s, nullptr) != SQLITE_OK) {
            std::abort();
        }
        return s;
    }();
    return statement;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    const std::optional<double> ours = velmora::db::julian_day_of_timestamp(text);
    velmora::fuzz::note("time", ours ? "read" : "left to SQLite");
    if (!ours) return 0;
    sqlite3_stmt* s = julianday_statement();
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    VELMORA_FUZZ_CHECK(sqlite3_step(s) == SQLITE_ROW);
    VELMORA_FUZZ_CHECK(sqlite3_column_type(s, 0) == SQLITE_FLOAT);
    VELMORA_FUZZ_CHECK(sqlite3_column_double(s, 0) == *ours);
    return 0;
}
