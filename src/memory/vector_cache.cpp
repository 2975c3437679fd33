#include "memory/vector_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text_hash.hpp"
#include "db/columns.hpp"
#include "db/memory_vectors.hpp"
#include "memory/vector_file.hpp"
#include "memory/vector_parser.hpp"
#include "memory/vectors.hpp"

namespace velmora::memory {

namespace {

using Parsed = ParsedVector;

struct KeptRow {
    std::string source_id;
    int64_t stamp = 0;
    std::shared_ptr<const Parsed> parsed;  // null: the text is not a vector
    bool unusable = false;                 // the text is not a vector
};

using Rows = std::unordered_map<std::string, KeptRow, core::TextHash, std::equal_to<>>;
using RowRef = Rows::value_type*;  // nodes stay put while other rows come and go

std::size_t bytes_of(const Parsed& parsed) {
    return sizeof(Parsed) + parsed.codes.capacity();
}

}  // namespace

// A kind's usable rows as they stood when the stamps read `summary`, grouped by source id. While
// the summary reads the same, a turn scores these without reading a key;
// after a write it reads only the stamps written since and patches these in place.
struct VectorSnapshot {
    struct Winner {
        const std::string* source_id;  // the index's own key
        std::vector<RowRef> members;   // every row of the source id
        RowRef best = nullptr;         // the greatest row id with a vector; null: none has one
    };

    std::string database;
    db::VectorStampSummary summary;
    Rows rows;
    std::unordered_map<std::string, std::size_t, core::TextHash, std::equal_to<>> index;
    std::vector<Winner> winners;
    std::size_t bytes = 0;  // of the vectors kept
    // Rows read from their texts since the file beside the database was written or read.
    std::atomic<std::size_t> unsaved = 0;
};

namespace {

using Snapshot = VectorSnapshot;

void choose_best(Snapshot::Winner& winner) {
    winner.best = nullptr;
    for (RowRef row : winner.members) {
        if (!row->second.parsed) continue;
        if (winner.best == nullptr || !(row->first < winner.best->first)) winner.best = row;
    }
}

// Adds the row to its source id's group; the group's best is chosen later.
RowRef insert_row(Snapshot& s, std::string id, KeptRow row) {
    if (row.parsed) s.bytes += bytes_of(*row.parsed);
    // Never an id already kept: the callers remove a row before they add it again.
    RowRef ref = &*s.rows.emplace(std::move(id), std::move(row)).first;
    auto group = s.index.find(ref->second.source_id);
    if (group == s.index.end()) {
        group = s.index.emplace(ref->second.source_id, s.winners.size()).first;
        s.winners.push_back({&group->first, {}, nullptr});
    }
    s.winners[group->second].members.push_back(ref);
    return ref;
}

void remove_row(Snapshot& s, Rows::iterator row, std::unordered_set<std::string>& touched) {
    if (row->second.parsed) s.bytes -= bytes_of(*row->second.parsed);
    if (auto group = s.index.find(row->second.source_id); group != s.index.end()) {
        std::erase(s.winners[group->second].members, &*row);
        touched.insert(row->second.source_id);
    }
    s.rows.erase(row);
}

// Chooses again for the touched source ids; a group left with no row goes.
void settle(Snapshot& s, const std::unordered_set<std::string>& touched) {
    for (const auto& source_id : touched) {
        auto group = s.index.find(source_id);
        if (group == s.index.end()) continue;
        const std::size_t slot = group->second;
        if (!s.winners[slot].members.empty()) {
            choose_best(s.winners[slot]);
            continue;
        }
        if (slot + 1 != s.winners.size()) {
            s.winners[slot] = std::move(s.winners.back());
            s.index.find(*s.winners[slot].source_id)->second = slot;
        }
        s.winners.pop_back();
        s.index.erase(group);
    }
}

struct Fresh {
    db::VectorKey key;
    std::shared_ptr<const Parsed> parsed;
};

// Reads the rows (all of the kind, or those `wanted` accepts) and parses them while reading;
// `complete` turns false when the read stops short.
std::vector<Fresh> read_fresh(db::Connection& db, std::string_view source_type,
                              const std::function<bool(const db::VectorKey&)>& wanted,
                              bool& complete) {
    std::vector<Fresh> fresh;
    VectorTextParser parser;
    complete = db::scan_memory_vector_texts(db, source_type,
                                            [&](db::VectorKey key, std::string_view text) {
                                                if (wanted && !wanted(key)) return;
                                                fresh.push_back({std::move(key), nullptr});
                                                parser.add(text);
                                            });
    auto parsed = parser.finish();
    for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i].parsed = std::move(parsed[i]);
    return fresh;
}

// Reads and parses the texts of the listed rows: a few by id, many in one pass.
std::vector<Fresh> read_listed(db::Connection& db, std::string_view source_type,
                               const std::unordered_set<std::string>& ids, bool& complete) {
    std::vector<Fresh> fresh;
    constexpr std::size_t by_id_limit = 64;
    if (ids.size() <= by_id_limit) {
        const std::vector<std::string> list(ids.begin(), ids.end());
        complete = db::read_memory_vector_texts(
            db, source_type, &list, [&](db::VectorKey key, std::string_view text) {
                fresh.push_back({std::move(key), parse_vector(text)});
            });
        return fresh;
    }
    return read_fresh(
        db, source_type, [&](const db::VectorKey& key) { return ids.contains(key.id); }, complete);
}

KeptRow kept(db::VectorKey& key, std::shared_ptr<const Parsed> parsed) {
    const bool unusable = !parsed;
    return {std::move(key.source_id), key.stamp, std::move(parsed), unusable};
}

std::shared_ptr<Snapshot> build(std::vector<Fresh> fresh) {
    auto s = std::make_shared<Snapshot>();
    s->rows.reserve(fresh.size());
    s->index.reserve(fresh.size());
    s->winners.reserve(fresh.size());
    for (auto& row : fresh) {
        std::string id = std::move(row.key.id);
        insert_row(*s, std::move(id), kept(row.key, std::move(row.parsed)));
    }
    for (auto& winner : s->winners) choose_best(winner);
    return s;
}

// From the kind's keys: vectors whose row kept its stamp come from `old`, the rest are read.
std::shared_ptr<Snapshot> rebuild_from_keys(db::Connection& db, std::string_view source_type,
                                            const Snapshot* old, bool& complete) {
    std::vector<db::VectorKey> keys = db::load_memory_vector_keys(db, source_type, &complete);
    std::vector<Fresh> rows;
    rows.reserve(keys.size());
    std::unordered_set<std::string> missing;
    for (auto& key : keys) {
        const KeptRow* before = nullptr;
        if (old) {
            auto it = old->rows.find(key.id);
            if (it != old->rows.end() && it->second.stamp == key.stamp &&
                it->second.source_id == key.source_id &&
                (it->second.parsed || it->second.unusable)) {
                before = &it->second;
            }
        }
        if (!before) missing.insert(key.id);
        rows.push_back({std::move(key), before ? before->parsed : nullptr});
    }
    if (!missing.empty()) {
        bool read_whole = false;
        std::vector<Fresh> fresh = read_listed(db, source_type, missing, read_whole);
        std::unordered_map<std::string_view, Fresh*> by_id;
        for (auto& row : fresh) by_id.emplace(row.key.id, &row);
        // A listed row takes what its read gave, key and text together. One the read did not
        // give has no text to be read (or went since): without a vector, or left out when the
        // read stopped short.
        std::erase_if(rows, [&](Fresh& row) {
            if (!missing.contains(row.key.id)) return false;
            auto it = by_id.find(row.key.id);
            if (it == by_id.end()) return !read_whole;
            row = std::move(*it->second);
            return false;
        });
        complete = complete && read_whole;
    }
    auto rebuilt = build(std::move(rows));
    // Something went since (a deleted memory, say): the file is written again without it.
    rebuilt->unsaved = rebuilt->rows.size() + 1;
    return rebuilt;
}

enum class Patched {
    done,
    needs_keys,  // untouched: the stamps show a deletion they cannot place, or could not be read
    read_short,  // a text read stopped short: `s` holds the rows it could, not to be kept
};

// Brings `s` up to the stamps as they are, in place: drops the rows written or deleted since it
// was taken and adds the usable rows written since.
Patched patch(db::Connection& db, std::string_view source_type, Snapshot& s,
              const db::VectorStampSummary& summary) {
    const int64_t before = s.summary.newest;
    auto changes = db::read_memory_vector_changes(db, source_type, before);
    if (!changes) return Patched::needs_keys;
    std::unordered_set<std::string> touched;
    std::unordered_set<std::string> to_read;
    std::unordered_map<std::string_view, const db::ChangedVectorStamp*> changed;
    changed.reserve(changes->rows.size());
    for (const auto& row : changes->rows) changed.emplace(row.key.id, &row);

    // Rows kept with a stamp above the last summary were read after it; the changed rows say
    // whether they are still there.
    int64_t unchanged = 0;
    std::vector<std::string_view> stale;
    for (auto& [id, row] : s.rows) {
        if (row.stamp > before || changed.contains(id)) {
            stale.push_back(id);
        } else {
            ++unchanged;
        }
    }
    // Every kept row at or below the stamp is still there exactly when the counts agree: such a
    // row can only have been deleted since, and none can have been added.
    if (unchanged != changes->usable_before) return Patched::needs_keys;

    // Of the stale rows, those that still stand as they were stay; the rest go.
    for (std::string_view id : stale) {
        auto row = s.rows.find(id);
        auto now = changed.find(id);
        const bool same = now != changed.end() && now->second->usable &&
                          now->second->source_type == source_type &&
                          now->second->key.stamp == row->second.stamp &&
                          now->second->key.source_id == row->second.source_id;
        if (!same) remove_row(s, row, touched);
    }
    for (const auto& row : changes->rows) {
        if (!row.usable || row.source_type != source_type) continue;
        if (auto it = s.rows.find(row.key.id); it != s.rows.end()) continue;  // kept as it was
        to_read.insert(row.key.id);
    }
    if (to_read.empty()) {
        s.unsaved += stale.size();
        settle(s, touched);
        s.summary = summary;
        return Patched::done;
    }

    bool complete = false;
    std::vector<Fresh> fresh = read_listed(db, source_type, to_read, complete);
    s.unsaved += fresh.size() + stale.size();
    for (auto& row : fresh) {
        to_read.erase(row.key.id);
        auto it = s.rows.find(row.key.id);
        if (it != s.rows.end()) remove_row(s, it, touched);  // listed twice by the read
        std::string id = row.key.id;
        RowRef added = insert_row(s, std::move(id), kept(row.key, std::move(row.parsed)));
        touched.insert(added->second.source_id);
    }
    // A listed row the read did not give has no text to be read, or went since (the stamps
    // tell the next turn); when the read stopped short it is read again by the rebuild.
    for (const auto& id : to_read) {
        auto it = s.rows.find(id);
        if (it != s.rows.end()) {
            remove_row(s, it, touched);
        } else if (complete) {
            const auto& key = changed.find(id)->second->key;
            RowRef added = insert_row(s, id, {key.source_id, key.stamp, nullptr, true});
            touched.insert(added->second.source_id);
        }
    }
    settle(s, touched);
    if (!complete) return Patched::read_short;
    s.summary = summary;
    return Patched::done;
}

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Snapshot>> snapshots;  // by kind
    // Raised by every clearing, so a read that overlapped one does not keep what it read.
    uint64_t generation = 0;
    std::set<std::string> databases;  // whose files this process read or wrote
    std::mutex file_mutex;            // one writer of the files at a time
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// The kind's snapshot as the file beside the database holds it; null when there is none to use.
std::shared_ptr<Snapshot> read_file(Cache& c, std::string_view database,
                                    std::string_view source_type) {
    std::optional<VectorFile> file;
    {
        std::lock_guard files(c.file_mutex);
        file = read_vector_file(vector_file_path(database, source_type));
    }
    if (!file) return nullptr;
    {
        std::lock_guard lock(c.mutex);
        c.databases.emplace(database);
    }
    std::vector<Fresh> rows;
    rows.reserve(file->rows.size());
    for (auto& row : file->rows) rows.push_back({std::move(row.key), std::move(row.parsed)});
    auto s = build(std::move(rows));
    s->summary = file->summary;
    return s;
}

void write_file(Cache& c, Snapshot& s, std::string_view source_type, uint64_t generation) {
    std::vector<FileRowView> rows;
    rows.reserve(s.rows.size());
    for (const auto& [id, row] : s.rows) {
        rows.push_back({id, row.source_id, row.stamp, row.parsed.get()});
    }
    std::lock_guard files(c.file_mutex);
    {
        // A clearing since the read: what it read is not written.
        std::lock_guard lock(c.mutex);
        if (c.generation != generation) return;
        c.databases.emplace(s.database);
    }
    // Tried once for these changes even when it fails (a folder that cannot be written): the
    // file is only a shortcut, and writing it every turn would cost more than it saves.
    write_vector_file(vector_file_path(s.database, source_type), s.summary, rows);
    s.unsaved = 0;
}

}  // namespace

VectorScores::VectorScores(std::shared_ptr<const VectorSnapshot> snapshot, std::string source_type,
                           std::vector<float> query, std::vector<SimilarityBounds> bounds,
                           float highest, bool any)
    : m_snapshot(std::move(snapshot)),
      m_source_type(std::move(source_type)),
      m_query(std::move(query)),
      m_bounds(std::move(bounds)),
      m_highest(highest),
      m_any(any) {}

std::optional<SimilarityBounds> VectorScores::find(std::string_view source_id) const {
    auto it = m_snapshot->index.find(source_id);
    if (it == m_snapshot->index.end()) return std::nullopt;
    const SimilarityBounds bounds = m_bounds[it->second];
    if (std::isnan(bounds.low)) return std::nullopt;
    return bounds;
}

SimilarityMap VectorScores::exact(db::Connection& db,
                                  std::span<const std::string> source_ids) const {
    // The row each source id is scored by, with the source id as it was kept.
    std::unordered_map<std::string, const std::string*> rows;
    for (const auto& source_id : source_ids) {
        auto group = m_snapshot->index.find(source_id);
        if (group == m_snapshot->index.end()) continue;
        const RowRef best = m_snapshot->winners[group->second].best;
        if (best != nullptr) rows.emplace(best->first, &best->second.source_id);
    }
    SimilarityMap scores;
    if (rows.empty()) return scores;
    const float query_squares = sum_of_squares(m_query);
    auto take = [&](db::VectorKey key, std::string_view text) {
        auto row = rows.find(key.id);
        if (row == rows.end() || key.source_id != *row->second) return;
        auto values = parse_embedding_text(text);
        if (!values) return;
        scores.insert_or_assign(
            std::move(key.source_id),
            cosine_similarity(m_query, query_squares, *values, sum_of_squares(*values)));
    };
    // A few rows by id; many in one pass.
    constexpr std::size_t by_id_limit = 64;
    if (rows.size() <= by_id_limit) {
        std::vector<std::string> ids;
        ids.reserve(rows.size());
        for (const auto& [id, source_id] : rows) ids.push_back(id);
        db::read_memory_vector_texts(db, m_source_type, &ids, take);
    } else {
        db::scan_memory_vector_texts(db, m_source_type, take);
    }
    return scores;
}

SimilarityMap VectorScores::exact_all(db::Connection& db) const {
    std::vector<std::string> source_ids;
    source_ids.reserve(m_snapshot->winners.size());
    for (const auto& winner : m_snapshot->winners) {
        if (winner.best != nullptr) source_ids.push_back(*winner.source_id);
    }
    return exact(db, source_ids);
}

namespace {

// Σ query × code, in single precision in any order.
[[gnu::target_clones("avx2", "default")]] float dot_codes(const float* query, const int8_t* codes,
                                                          std::size_t n) {
    constexpr std::size_t lanes = 16;
    float lane[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            lane[j] += query[i + j] * static_cast<float>(codes[i + j]);
        }
    }
    float sum = 0.0f;
    for (; i < n; ++i) sum += query[i] * static_cast<float>(codes[i]);
    for (float part : lane) sum += part;
    return sum;
}

float down(double value) {
    const auto f = static_cast<float>(value);
    return static_cast<double>(f) <= value ? f : std::nextafter(f, -HUGE_VALF);
}

float up(double value) {
    const auto f = static_cast<float>(value);
    return static_cast<double>(f) >= value ? f : std::nextafter(f, HUGE_VALF);
}

struct Query {
    std::span<const float> values;
    float squares = 0.0f;  // as cosine_similarity sums it
    double norm = 0.0;     // ‖q‖, rounded up
    double gamma = 0.0;    // what n roundings of single precision can add up to, relatively
};

Query query_of(std::span<const float> values) {
    Query q{values, sum_of_squares(values), 0.0, 0.0};
    double squares = 0.0;
    for (float v : values) squares += static_cast<double>(v) * v;
    q.norm = std::sqrt(squares) * (1.0 + 1e-9);
    const double steps = static_cast<double>(values.size() + 2) * 0x1p-24;
    q.gamma = steps / (1.0 - steps);
    return q;
}

// Bounds on cosine_similarity(query, exact values). Both that function's dot product and the one
// over the codes are within gamma × Σ|q·v| of their true values (any summing order), and the
// true ones differ by at most ‖q‖ × ‖v − scale × codes‖; both divide by the same product of
// square roots; what the divisions round is far below the last term. Near ties are sorted out by
// the exact scores, read only for the rows whose bounds leave the choice open.
SimilarityBounds bounds_of(const Query& q, const Parsed& v) {
    if (q.values.empty() || q.values.size() != v.codes.size() || q.squares == 0.0f ||
        v.squares == 0.0f) {
        return {0.0f, 0.0f};
    }
    const float denominator = std::sqrt(q.squares) * std::sqrt(v.squares);
    const float dot = v.scale * dot_codes(q.values.data(), v.codes.data(), v.codes.size());
    const double approx = static_cast<double>(dot / denominator);
    const double dot_error = q.gamma * 2.0 * q.norm * (static_cast<double>(v.norm) + v.code_norm) +
                             q.norm * v.error_norm +
                             // What rounds below the normal range is absolute, not relative.
                             4.0 * static_cast<double>(v.codes.size() + 2) * 0x1p-149;
    double error = dot_error / denominator * (1.0 + 1e-6) + 1e-6 * std::fabs(approx) + 1e-6;
    if (!std::isfinite(error) || !std::isfinite(approx)) return {-1.0f, 1.0f};
    const float low = std::max(down(approx - error), -1.0f);
    const float high = std::min(up(approx + error), 1.0f);
    // Equal bounds say the score is known: never so for a score taken from the codes.
    return {low < high ? low : std::nextafter(high, -HUGE_VALF), high};
}

// One pair of bounds per group, NaN for a group with no vector.
VectorScores score(std::span<const float> query, std::string_view source_type,
                   std::shared_ptr<const Snapshot> snapshot) {
    std::vector<SimilarityBounds> bounds;
    bounds.reserve(snapshot->winners.size());
    const Query q = query_of(query);
    float highest = -1.0f;
    bool any = false;
    for (const auto& winner : snapshot->winners) {
        if (winner.best == nullptr) {
            constexpr float none = std::numeric_limits<float>::quiet_NaN();
            bounds.push_back({none, none});
            continue;
        }
        bounds.push_back(bounds_of(q, *winner.best->second.parsed));
        highest = std::max(highest, bounds.back().high);
        any = true;
    }
    return VectorScores(std::move(snapshot), std::string(source_type),
                        std::vector<float>(query.begin(), query.end()), std::move(bounds), highest,
                        any);
}

}  // namespace

SimilarityMap load_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type) {
    return score_memory_vectors(db, query, source_type).exact_all(db);
}

VectorScores score_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type) {
    Cache& c = cache();
    const std::string kind(source_type);
    const std::string_view database = db::database_file(db);
    // Read before any key or text: a write after it changes the summary, so a snapshot built
    // from later reads is never trusted past that write.
    const auto summary = db::summarize_memory_vector_stamps(db);
    // Temporary and in-memory databases share an empty name: nothing to tell them apart by.
    const bool can_keep = summary && !database.empty();
    uint64_t generation = 0;
    std::shared_ptr<Snapshot> s;
    {
        std::lock_guard lock(c.mutex);
        generation = c.generation;
        auto it = can_keep ? c.snapshots.find(kind) : c.snapshots.end();
        if (it != c.snapshots.end() && it->second->database == database) {
            if (it->second->summary == *summary) {
                s = it->second;  // while a turn holds it, nothing patches it in place
            } else {
                s = std::move(it->second);
                c.snapshots.erase(it);
            }
        }
    }
    if (s && s->summary == *summary && s.use_count() > 1) {
        return score(query, source_type, std::move(s));
    }

    bool complete = false;
    // Patched in place only where no turn is still scoring it.
    Patched patched = Patched::needs_keys;
    if (s && s.use_count() == 1 && summary->newest >= s->summary.newest) {
        patched = patch(db, source_type, *s, *summary);
        complete = patched == Patched::done;
    }
    if (patched != Patched::needs_keys) {
        // Patched, or scored with what the read gave.
    } else if (s) {
        s = rebuild_from_keys(db, source_type, s.get(), complete);
    } else if (auto file = can_keep ? read_file(c, database, source_type) : nullptr) {
        // Brought up to the stamps as vectors kept in memory are.
        s = std::move(file);
        if (summary->newest >= s->summary.newest) {
            patched = patch(db, source_type, *s, *summary);
            complete = patched == Patched::done;
        }
        if (patched == Patched::needs_keys) {
            s = rebuild_from_keys(db, source_type, s.get(), complete);
        }
    } else {
        // Nothing of the kind kept: one pass reads the keys with the texts.
        std::vector<Fresh> fresh = read_fresh(db, source_type, nullptr, complete);
        s = build(std::move(fresh));
        s->unsaved = s->rows.size() + 1;
    }
    VectorScores scores = score(query, source_type, s);
    // Rows a failed read left out are scored as missing this turn, and never kept as the kind's
    // snapshot: the next turn reads again.
    if (can_keep && complete) {
        s->database = std::string(database);
        s->summary = *summary;
        bool kept = false;
        {
            std::lock_guard lock(c.mutex);
            kept = c.generation == generation;
            if (kept) c.snapshots.insert_or_assign(kind, s);
        }
        // A few changed rows are cheaper to parse at the next start than the file to write.
        if (kept && s->unsaved * 16 > s->rows.size()) write_file(c, *s, source_type, generation);
    }
    return scores;
}

void clear_vector_cache(std::string_view database) {
    Cache& c = cache();
    std::set<std::string> databases;
    {
        std::lock_guard lock(c.mutex);
        c.snapshots.clear();
        ++c.generation;
        databases = std::move(c.databases);
        c.databases.clear();
    }
    if (!database.empty()) databases.emplace(database);
    std::lock_guard files(c.file_mutex);
    for (const auto& name : databases) remove_vector_files(name);
}

std::size_t kept_vector_bytes() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    std::size_t total = 0;
    for (const auto& [kind, snapshot] : c.snapshots) total += snapshot->bytes;
    return total;
}

}  // namespace velmora::memory
