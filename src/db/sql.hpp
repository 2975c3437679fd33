#pragma once

// Short forms for the common shapes: prepare with bound parameters, run to completion, collect
// rows into records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "db/columns.hpp"
#include "db/connection.hpp"

namespace velmora::db {

namespace detail {

inline Result<void> bind_one(Statement& s, int i, std::string_view v) {
    return s.bind(i, v);
}
inline Result<void> bind_one(Statement& s, int i, const std::string& v) {
    return s.bind(i, std::string_view(v));
}
inline Result<void> bind_one(Statement& s, int i, const char* v) {
    return s.bind(i, std::string_view(v));
}
inline Result<void> bind_one(Statement& s, int i, int64_t v) {
    return s.bind(i, v);
}
inline Result<void> bind_one(Statement& s, int i, int v) {
    return s.bind(i, int64_t{v});
}
inline Result<void> bind_one(Statement& s, int i, double v) {
    return s.bind(i, v);
}
inline Result<void> bind_one(Statement& s, int i, std::nullptr_t) {
    return s.bind_null(i);
}
inline Result<void> bind_one(Statement& s, int i, const std::optional<std::string>& v) {
    return s.bind(i, v);
}

}  // namespace detail

// Prepares `sql` and binds the arguments to ?1, ?2, ... in order.
template <class... Args>
Result<Statement> prepare(Connection& db, std::string_view sql, const Args&... args) {
    auto statement = Statement::prepare(db, sql);
    if (!statement) return fail(std::move(statement.error()));
    int index = 0;
    Result<void> bound;
    ((bound = bound ? detail::bind_one(*statement, ++index, args) : bound), ...);
    if (!bound) return fail(std::move(bound.error()));
    return std::move(*statement);
}

// Runs a statement that returns no rows: a write. Outside a transaction it holds the writer lock
// while it runs; inside one, the immediate transaction already holds it.
template <class... Args>
Result<void> execute(Connection& db, std::string_view sql, const Args&... args) {
    auto statement = prepare(db, sql, args...);
    if (!statement) return fail(std::move(statement.error()));
    const WriterLock writer = db.in_transaction() ? WriterLock{} : WriterLock::acquire();
    return statement->run();
}

// Steps through every row, turning each into a record with `read`; the first failure ends it
// and no partial list is returned.
template <class Read>
auto collect_rows(Statement& statement, Read&& read)
    -> Result<std::vector<typename std::invoke_result_t<Read&, Statement&>::value_type>> {
    using Record = typename std::invoke_result_t<Read&, Statement&>::value_type;
    std::vector<Record> out;
    while (true) {
        auto more = statement.step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        auto record = read(statement);
        if (!record) return fail(std::move(record.error()));
        out.push_back(std::move(*record));
    }
    return out;
}

// Prepares `sql` with the arguments and collects every row with `read`.
template <class Read, class... Args>
auto query_records(Connection& db, std::string_view sql, Read&& read, const Args&... args)
    -> decltype(collect_rows(std::declval<Statement&>(), read)) {
    auto statement = prepare(db, sql, args...);
    if (!statement) return fail(std::move(statement.error()));
    return collect_rows(*statement, read);
}

// The record of a query's first row, or none when it gives no rows. The statement is finalised
// before this returns, so its read snapshot never outlives the call.
template <class Read, class... Args>
auto query_row(Connection& db, std::string_view sql, Read&& read, const Args&... args)
    -> Result<std::optional<typename std::invoke_result_t<Read&, Statement&>::value_type>> {
    using Record = typename std::invoke_result_t<Read&, Statement&>::value_type;
    auto statement = prepare(db, sql, args...);
    if (!statement) return fail(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<Record>{};
    auto record = read(*statement);
    if (!record) return fail(std::move(record.error()));
    return std::optional<Record>(std::move(*record));
}

// The integer in the first column of a query that always gives one row (COUNT(*) and the like).
template <class... Args>
Result<int64_t> query_int64(Connection& db, std::string_view sql, const Args&... args) {
    auto statement = prepare(db, sql, args...);
    if (!statement) return fail(std::move(statement.error()));
    auto row = statement->step();
    if (!row) return fail(std::move(row.error()));
    return read_int64(*statement, 0);
}

// "?1, ?2, ..., ?n": the parameters of an IN list whose length the caller knows only at run time.
inline std::string numbered_parameters(std::size_t n) {
    std::string out;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i > 1) out += ", ";
        out += "?" + std::to_string(i);
    }
    return out;
}

// Prepares `sql` and binds the texts to ?1, ?2, ... in order.
inline Result<Statement> prepare_list(Connection& db, std::string_view sql,
                                      const std::vector<std::string_view>& values) {
    auto statement = Statement::prepare(db, sql);
    if (!statement) return fail(std::move(statement.error()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (auto ok = statement->bind(static_cast<int>(i + 1), values[i]); !ok) {
            return fail(std::move(ok.error()));
        }
    }
    return std::move(*statement);
}

}  // namespace velmora::db
