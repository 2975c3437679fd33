/*
 * Keeps embedding texts and lets a reader find out cheaply which of them changed. Each stored
 * vector has a stamp row beside it, so the reads build on one another: the summary shows whether
 * something changed, the changes since a stamp show which rows, and the text readers then fetch
 * the long JSON for one kind or for listed ids. The row loops skip a row whose id is not text and
 * go on, while a failed step is reported to the caller. Writing goes through one upsert that does
 * not touch the stamps, since triggers renew them.
 */
#include "db/memory_vectors.hpp"

#include <sqlite3.h>

#include "db/columns.hpp"
#include "db/sql.hpp"

namespace velmora::db {

namespace {

// The stamp is read in the same statement as the text, so the two always belong together.
constexpr std::string_view text_rows =
    " FROM memory_vector_stamps s JOIN memory_vectors v ON v.id = s.id "
    "WHERE s.source_type = ?1 AND s.usable";

// Expects id, source id and stamp as columns 0 to 2. The three are read before anything is moved,
// so `key` is unchanged on false; the loops below then skip the row without ending the read.
bool read_key(const Statement& row, VectorKey& key) {
    auto id = read_text(row, 0);
    auto source_id = read_text(row, 1);
    auto stamp = read_int64(row, 2);
    if (!id || !source_id || !stamp) return false;
    key.id = std::move(*id);
    key.source_id = std::move(*source_id);
    key.stamp = *stamp;
    return true;
}

}  // namespace

std::optional<VectorStampSummary> summarize_memory_vector_stamps(Connection& db) {
    // Apart, so that each is SQLite's shortcut: count(*) of a table counts its pages' cells,
    // max() of the rowid reads the last key.
    auto summary = query_row(db,
                             "SELECT (SELECT count(*) FROM memory_vector_stamps), "
                             "(SELECT coalesce(max(stamp), 0) FROM memory_vector_stamps)",
                             [](const Statement& s) -> Result<VectorStampSummary> {
                                 // Braces evaluate left to right, so the count lands in `rows` and
                                 // the maximum in `newest`; one status check covers both reads. In
                                 // an empty table coalesce turns the NULL maximum into 0, which
                                 // gives the pair 0 and 0.
                                 RowReader r(s);
                                 VectorStampSummary out{r.int64(), r.int64()};
                                 if (auto ok = r.status(); !ok) return fail(std::move(ok.error()));
                                 return out;
                             });
    if (!summary || !*summary) return std::nullopt;
    return **summary;
}

// With usable rows of one kind stamped 3, 5 and 8 and `after_stamp` 5, the answer holds the row
// stamped 8 and `usable_before` 2. A reader that had held stamps 3, 4 and 5 sees from the 2 that
// one of its rows is gone or was stamped anew.
std::optional<VectorStampChanges> read_memory_vector_changes(Connection& db,
                                                             std::string_view source_type,
                                                             int64_t after_stamp) {
    // The changed rows come from the stamps' own b-tree, the count from the kind's index: neither
    // walks the kind's rows themselves.
    auto statement = prepare(db,
                             "SELECT id, source_id, stamp, source_type, usable, NULL "
                             "FROM memory_vector_stamps WHERE stamp > ?2 "
                             "UNION ALL SELECT NULL, NULL, NULL, NULL, NULL, count(*) "
                             "FROM memory_vector_stamps "
                             "WHERE source_type = ?1 AND usable AND stamp <= ?2",
                             source_type, after_stamp);
    if (!statement) return std::nullopt;
    VectorStampChanges changes;
    bool counted = false;
    while (true) {
        auto more = statement->step();
        // The rows read so far are dropped, because a partial list would pass for the whole set of
        // changes.
        if (!more) return std::nullopt;
        if (!*more) break;
        sqlite3_stmt* raw = statement->get();
        // Changed rows carry a literal NULL in column 5 and the count row an integer, so the two
        // are told apart without relying on the order of the UNION ALL halves.
        if (sqlite3_column_type(raw, 5) == SQLITE_INTEGER) {
            changes.usable_before = sqlite3_column_int64(raw, 5);
            counted = true;
            continue;
        }
        ChangedVectorStamp row;
        // A row whose keys are not text is never usable; its id, when it has one, still counts.
        auto id = read_text(*statement, 0);
        if (!id) continue;
        row.key.id = std::move(*id);
        auto source_id = read_text(*statement, 1);
        auto stamp = read_int64(*statement, 2);
        auto kind = read_text(*statement, 3);
        // When one of these cannot be read, the row is still reported, with `usable` false, stamp
        // 0 and no source type, so a reader can drop the copy it holds under that id.
        if (source_id && stamp && kind) {
            row.key.source_id = std::move(*source_id);
            row.key.stamp = *stamp;
            row.source_type = std::move(*kind);
            row.usable = sqlite3_column_int64(raw, 4) != 0;
        }
        changes.rows.push_back(std::move(row));
    }
    // An ungrouped count(*) gives a row even for an empty table, so a read without one was not
    // whole.
    if (!counted) return std::nullopt;
    return changes;
}

std::vector<VectorKey> load_memory_vector_keys(Connection& db, std::string_view source_type,
                                               bool* complete) {
    std::vector<VectorKey> keys;
    bool whole = false;
    auto statement = prepare(db,
                             "SELECT id, source_id, stamp FROM memory_vector_stamps "
                             "WHERE source_type = ?1 AND usable",
                             source_type);
    // A statement that could not be prepared skips the loop, which leaves `whole` false and the
    // list empty.
    while (statement) {
        auto more = statement->step();
        if (!more || !*more) {
            // The end of the rows is a value (false), a failed step is none, so this is true only
            // for a read that ran to its end. Rows skipped for an unreadable key do not change it.
            whole = more.has_value();
            break;
        }
        VectorKey key;
        if (!read_key(*statement, key)) continue;
        keys.push_back(std::move(key));
    }
    if (complete != nullptr) *complete = whole;
    return keys;
}

// A null `only_ids` walks the kind in one pass; a list runs one lookup per entry, in list order.
// An empty list calls nothing and answers true, a repeated id is handed over again, and an id
// without a usable row is passed over without turning the answer false.
bool read_memory_vector_texts(Connection& db, std::string_view source_type,
                              const std::vector<std::string>* only_ids,
                              const std::function<void(VectorKey, std::string_view)>& row) {
    const std::string columns = "SELECT s.id, s.source_id, s.stamp, v.embedding_json";
    // False when a step fails.
    auto emit_rows = [&](Statement& statement) {
        while (true) {
            auto more = statement.step();
            if (!more || !*more) return more.has_value();
            VectorKey key;
            if (!read_key(statement, key)) continue;
            auto text = read_text_view(statement, 3);
            if (!text) continue;
            // The view points into SQLite's current row, which the next step or reset may free, so
            // the callback has to copy what it keeps.
            row(std::move(key), *text);
            // The lookup names a single id, so one row is enough; the reset before the next id
            // ends the half-read statement.
            if (only_ids) return true;
        }
    };
    if (!only_ids) {
        auto statement = prepare(db, columns + std::string(text_rows), source_type);
        return statement && emit_rows(*statement);
    }
    auto statement = prepare(db, columns + std::string(text_rows) + " AND s.id = ?2");
    if (!statement) return false;
    bool whole = true;
    for (const auto& id : *only_ids) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // comes first in each round.
        if (!statement->reset() || !statement->bind(1, source_type) ||
            !statement->bind(2, std::string_view(id))) {
            return false;
        }
        // The call stands left of the `&&` so that it runs even after an earlier id failed;
        // `whole` then stays false.
        whole = emit_rows(*statement) && whole;
    }
    return whole;
}

bool scan_memory_vector_texts(Connection& db, std::string_view source_type,
                              const std::function<void(VectorKey, std::string_view)>& row) {
    auto statement =
        prepare(db, "SELECT s.id, s.source_id, s.stamp, v.embedding_json" + std::string(text_rows),
                source_type);
    if (!statement) return false;
    while (true) {
        auto more = statement->step();
        if (!more || !*more) return more.has_value();
        VectorKey key;
        if (!read_key(*statement, key)) continue;
        sqlite3_stmt* raw = statement->get();
        // The type is asked before the text is fetched, since sqlite3_column_text may convert the
        // value and the type would then mean nothing.
        if (sqlite3_column_type(raw, 3) != SQLITE_TEXT) continue;
        // Not validated here: that would walk every byte once more.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 3));
        // The size is taken after the text, because the byte count belongs to the form the text
        // call produced.
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(raw, 3));
        row(std::move(key), text != nullptr ? std::string_view(text, size) : std::string_view());
    }
}

// Of the failures, only the missing row sets `no_row`; it is cleared at the start, so a value left
// from an earlier call cannot make a database error look like an absent row. Should several rows
// fit the item, which id comes back is not fixed.
Result<std::string> find_memory_vector_id(Connection& db, std::string_view source_type,
                                          std::string_view source_id, bool& no_row) {
    no_row = false;
    auto found = query_row(
        db, "SELECT id FROM memory_vectors WHERE source_type = ?1 AND source_id = ?2 LIMIT 1",
        [](const Statement& s) { return read_text(s, 0); }, source_type, source_id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) {
        no_row = true;
        return fail("no memory vector row");
    }
    return std::move(**found);
}

// The item check and the insert are one statement, so the item cannot vanish between them. A
// missing item or another source type selects no row: the call still succeeds, and an existing row
// with that id stays as it was.
Result<void> upsert_memory_vector(Connection& db, std::string_view id, std::string_view source_type,
                                  std::string_view source_id, std::string_view embedding_json) {
    // Only beside its item: one deleted or cleared while it was embedded gets no vector.
    return execute(db,
                   "INSERT INTO memory_vectors (id, source_type, source_id, embedding_json, "
                   "embedding_model, embedding_dims, created_at) "
                   "SELECT ?1, ?2, ?3, ?4, 'text-embedding-3-small', 1536, CURRENT_TIMESTAMP "
                   "WHERE (?2 = 'episode' AND EXISTS (SELECT 1 FROM episodes WHERE id = ?3)) "
                   "OR (?2 = 'semantic_fact' AND EXISTS (SELECT 1 FROM semantic_facts "
                   "WHERE id = ?3)) "
                   "OR (?2 = 'relationship_event' AND EXISTS (SELECT 1 FROM relationship_events "
                   "WHERE id = ?3)) "
                   "ON CONFLICT(id) DO UPDATE SET source_type = excluded.source_type, "
                   "source_id = excluded.source_id, embedding_json = excluded.embedding_json, "
                   "embedding_model = excluded.embedding_model, "
                   "embedding_dims = excluded.embedding_dims, created_at = CURRENT_TIMESTAMP",
                   id, source_type, source_id, embedding_json);
}

}  // namespace velmora::db
