#pragma once

// Strict column reads: a value of another storage class than the one asked for is an error,
// never a silent conversion.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/connection.hpp"

namespace velmora::db {

Result<std::string> read_text(const Statement& row, int column);
// The same check without a copy; the text lives until the statement steps or resets.
Result<std::string_view> read_text_view(const Statement& row, int column);
Result<std::optional<std::string>> read_optional_text(const Statement& row, int column);
Result<int64_t> read_int64(const Statement& row, int column);
Result<std::optional<int64_t>> read_optional_int64(const Statement& row, int column);
// REAL, or an INTEGER converted.
Result<double> read_double(const Statement& row, int column);

// Reads a row's columns left to right; the first failing read is kept and later reads give
// empty values, so a record is filled in one pass and checked once.
class RowReader {
  public:
    explicit RowReader(const Statement& row) : m_row(row) {}

    std::string text() { return take(read_text(m_row, m_next++)); }
    std::optional<std::string> optional_text() { return take(read_optional_text(m_row, m_next++)); }
    int64_t int64() { return take(read_int64(m_row, m_next++)); }
    std::optional<int64_t> optional_int64() { return take(read_optional_int64(m_row, m_next++)); }
    double real() { return take(read_double(m_row, m_next++)); }

    Result<void> status() const {
        if (m_error) return fail(*m_error);
        return {};
    }

  private:
    template <class T>
    T take(Result<T>&& value) {
        if (value) return std::move(*value);
        if (!m_error) m_error = std::move(value.error());
        return T{};
    }

    const Statement& m_row;
    int m_next = 0;
    std::optional<Error> m_error;
};

// The folder holding the connection's main database file (the data directory).
std::filesystem::path database_folder(Connection& db);
// The connection's main database file; empty for a temporary or in-memory one.
std::string_view database_file(Connection& db);

}  // namespace velmora::db
