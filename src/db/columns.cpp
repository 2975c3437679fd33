/*
 * Reads single columns from the current row of a statement and turns type or encoding mismatches
 * into errors that name the column. Each reader looks at the storage class before it fetches the
 * value, because SQLite's own accessors would convert silently. The optional readers handle NULL
 * themselves and pass everything else to the strict ones, and all text goes through one view
 * reader that also checks UTF-8. Two further functions report where the connection's main database
 * file lies.
 */
#include "db/columns.hpp"

#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>
#include <glib.h>

namespace velmora::db {
namespace {

const char* class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "integer";
        case SQLITE_FLOAT:
            return "real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "blob";
        default:
            return "null";
    }
}

std::string type_error(const Statement& row, int column, std::string_view expected) {
    const char* name = sqlite3_column_name(row.get(), column);
    return fmt::format("invalid column type {} at index {} ({}), expected {}",
                       class_name(sqlite3_column_type(row.get(), column)), column,
                       name ? name : "?", expected);
}

// U+0000 is valid UTF-8 and a message may hold it, but GLib's check refuses any NUL byte: the
// pieces between them are checked instead.
bool is_valid_utf8(std::string_view text) {
    // Most stored text is ASCII (ids, times, JSON): one pass settles it.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return true;
    }
    // Taking "é", NUL, "b" as the text: the first NUL is at byte 2, so "é" is checked and three
    // bytes are dropped, then "b" is checked as the last piece. A trailing NUL leaves an empty
    // piece, which passes.
    while (true) {
        const std::size_t nul = text.find('\0');
        const std::string_view piece = text.substr(0, nul);
        if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) {
            return false;
        }
        if (nul == std::string_view::npos) return true;
        text.remove_prefix(nul + 1);
    }
}

}  // namespace

// Copies the checked view, so the result stays valid after the statement steps on.
Result<std::string> read_text(const Statement& row, int column) {
    auto text = read_text_view(row, column);
    if (!text) return fail(std::move(text.error()));
    return std::string(*text);
}

Result<std::string_view> read_text_view(const Statement& row, int column) {
    // The type must be tested before the text is fetched: sqlite3_column_text converts a number in
    // place, after which the reported type is no longer reliable.
    if (sqlite3_column_type(row.get(), column) != SQLITE_TEXT) {
        return fail(type_error(row, column, "text"));
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row.get(), column));
    // Asked after the text call, so the count is for the UTF-8 form. Taking the length from here
    // rather than from a terminator keeps text after an embedded NUL.
    const int size = sqlite3_column_bytes(row.get(), column);
    const std::string_view text =
        data != nullptr ? std::string_view(data, static_cast<std::size_t>(size)) : "";
    if (!is_valid_utf8(text)) {
        return fail(fmt::format("invalid UTF-8 in column {} at index {}",
                                sqlite3_column_name(row.get(), column), column));
    }
    return text;
}

Result<std::optional<std::string>> read_optional_text(const Statement& row, int column) {
    // Only SQL NULL becomes an empty optional; an empty string is still a value, and a wrong type
    // is still an error.
    if (sqlite3_column_type(row.get(), column) == SQLITE_NULL) return std::optional<std::string>{};
    auto value = read_text(row, column);
    if (!value) return fail(std::move(value.error()));
    return std::optional<std::string>(std::move(*value));
}

Result<int64_t> read_int64(const Statement& row, int column) {
    if (sqlite3_column_type(row.get(), column) != SQLITE_INTEGER) {
        return fail(type_error(row, column, "integer"));
    }
    return static_cast<int64_t>(sqlite3_column_int64(row.get(), column));
}

Result<std::optional<int64_t>> read_optional_int64(const Statement& row, int column) {
    if (sqlite3_column_type(row.get(), column) == SQLITE_NULL) return std::optional<int64_t>{};
    auto value = read_int64(row, column);
    if (!value) return fail(std::move(value.error()));
    return std::optional<int64_t>(*value);
}

Result<double> read_double(const Statement& row, int column) {
    const int type = sqlite3_column_type(row.get(), column);
    // An integer 3 reads as 3.0, while the text "3" is refused.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
        return fail(type_error(row, column, "real"));
    }
    return sqlite3_column_double(row.get(), column);
}

// The view points into memory SQLite owns for the connection, so it must not be used once the
// connection is closed.
std::string_view database_file(Connection& db) {
    const char* file = sqlite3_db_filename(db.get(), "main");
    return file == nullptr ? std::string_view() : std::string_view(file);
}

std::filesystem::path database_folder(Connection& db) {
    const std::string_view file = database_file(db);
    if (file.empty()) return {};
    return std::filesystem::path(file).parent_path();
}

}  // namespace velmora::db
