// Stored times read without SQLite: where the reader answers, SQLite's julianday() of the same
// text answers the same double.

#include <sqlite3.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "db/connection.hpp"
#include "db/julian_day.hpp"
#include "harness.hpp"

namespace {

// Members are destroyed in reverse order, so the statement is finalized before its connection
// closes.
struct SqliteDays {
    velmora::db::Connection db;
    std::optional<velmora::db::Statement> julianday;
};

// The in-memory database and the prepared statement are built on the first call and reused for
// every later input; a failure there aborts, since nothing could be compared.
velmora::db::Statement& julianday_statement() {
    static SqliteDays days = [] {
        sqlite3* raw = nullptr;
        if (sqlite3_open(":memory:", &raw) != SQLITE_OK) std::abort();
        SqliteDays out{velmora::db::Connection(raw), std::nullopt};
        auto statement = velmora::db::Statement::prepare(out.db, "SELECT julianday(?1)");
        if (!statement) std::abort();
        out.julianday.emplace(std::move(*statement));
        return out;
    }();
    return *days.julianday;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = velmora::fuzz::as_text(data, size);
    const std::optional<double> ours = velmora::db::julian_day_of_timestamp(text);
    velmora::fuzz::note("time", ours ? "read" : "left to SQLite");
    // No answer is no disagreement: the reader may decline a text.
    if (!ours) return 0;
    auto& s = julianday_statement();
    // SQLite refuses to bind to a statement that has been stepped and not reset, which the
    // previous input left behind.
    VELMORA_FUZZ_CHECK(s.reset() && s.bind(1, text));
    const auto row = s.step();
    VELMORA_FUZZ_CHECK(row && *row);
    // Checked before the value, since a NULL result would read as 0.0.
    VELMORA_FUZZ_CHECK(sqlite3_column_type(s.get(), 0) == SQLITE_FLOAT);
    VELMORA_FUZZ_CHECK(sqlite3_column_double(s.get(), 0) == *ours);
    return 0;
}
