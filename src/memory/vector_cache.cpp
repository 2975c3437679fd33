#include "memory/vector_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text_hash.hpp"
#include "db/columns.hpp"
#include "db/memory_vectors.hpp"
#include "memory/vector_parser.hpp"

namespace velmora::memory {

namespace {

using Parsed = ParsedVector;

struct KeptRow {
    std::string source_id;
    int64_t stamp = 0;
    std::shared_ptr<const Parsed> parsed;  // null: evicted, or the text is not a vector
    bool unusable = false;                 // the text is not a vector: nothing to read again
};

using Rows = std::unordered_map<std::string, KeptRow, core::TextHash, std::equal_to<>>;
using RowRef = Rows::value_type*;  // nodes stay put while other rows come and go

std::size_t bytes_of(const Parsed& parsed) {
    return sizeof(Parsed) + parsed.values.capacity() * sizeof(float);
}

}  // namespace

// A kind's usable rows as they stood when the stamps read `summary`, grouped by source id. While
// the summary reads the same and nothing was evicted, a turn scores these without reading a key;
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
    std::size_t bytes = 0;    // of the vectors kept
    std::size_t evicted = 0;  // rows whose vector was let go, to be read again
    uint64_t last_scored = 0;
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
    if (!row->second.parsed && !row->second.unusable) --s.evicted;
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
    return build(std::move(rows));
}

enum class Patched {
    done,
    needs_keys,  // untouched: the stamps show a deletion they cannot place, or could not be read
    read_short,  // a text read stopped short: `s` holds the rows it could, not to be kept
};

// Brings `s` up to the stamps as they are, in place: drops the rows written or deleted since it
// was taken, adds the usable rows written since and reads again what was evicted.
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
    if (s.evicted > 0) {
        for (const auto& [id, row] : s.rows) {
            if (!row.parsed && !row.unusable) to_read.insert(id);
        }
    }
    if (to_read.empty()) {
        settle(s, touched);
        s.summary = summary;
        return Patched::done;
    }

    bool complete = false;
    std::vector<Fresh> fresh = read_listed(db, source_type, to_read, complete);
    for (auto& row : fresh) {
        to_read.erase(row.key.id);
        auto it = s.rows.find(row.key.id);
        if (it != s.rows.end()) {
            if (it->second.stamp == row.key.stamp && it->second.source_id == row.key.source_id) {
                // An evicted row, read again as it was.
                --s.evicted;
                if (row.parsed) {
                    s.bytes += bytes_of(*row.parsed);
                    it->second.parsed = std::move(row.parsed);
                } else {
                    it->second.unusable = true;
                }
                touched.insert(it->second.source_id);
                continue;
            }
            remove_row(s, it, touched);  // rewritten since the changes were read
        }
        std::string id = row.key.id;
        RowRef added = insert_row(s, std::move(id), kept(row.key, std::move(row.parsed)));
        touched.insert(added->second.source_id);
    }
    // A listed row the read did not give has no text to be read, or went since (the stamps
    // tell the next turn); when the read stopped short it is read again by the rebuild.
    for (const auto& id : to_read) {
        auto it = s.rows.find(id);
        if (it != s.rows.end() && complete && !it->second.parsed) {
            --s.evicted;
            it->second.unusable = true;
        } else if (it != s.rows.end()) {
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
    std::size_t byte_limit = kept_vector_byte_limit;
    uint64_t turns = 0;
    // Raised by every clearing, so a read that overlapped one does not keep what it read.
    uint64_t generation = 0;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// Lets vectors go until the kept ones fit the limit, least recently scored first; `current`,
// scored just now and not yet in the cache, last. Snapshots a turn is scoring are left alone.
void evict(Cache& c, Snapshot& current) {
    std::size_t total = current.bytes;
    std::vector<Snapshot*> order;
    for (auto& [kind, snapshot] : c.snapshots) {
        total += snapshot->bytes;
        if (snapshot.use_count() == 1) order.push_back(snapshot.get());
    }
    if (total <= c.byte_limit) return;
    std::sort(order.begin(), order.end(),
              [](const Snapshot* a, const Snapshot* b) { return a->last_scored < b->last_scored; });
    order.push_back(&current);
    for (Snapshot* s : order) {
        for (auto& [id, row] : s->rows) {
            if (total <= c.byte_limit) return;
            if (!row.parsed) continue;
            const std::size_t bytes = bytes_of(*row.parsed);
            row.parsed.reset();
            s->bytes -= bytes;
            total -= bytes;
            ++s->evicted;
        }
    }
}

}  // namespace

std::optional<float> VectorScores::find(std::string_view source_id) const {
    auto it = m_snapshot->index.find(source_id);
    if (it == m_snapshot->index.end()) return std::nullopt;
    const float score = m_scores[it->second];
    if (std::isnan(score)) return std::nullopt;
    return score;
}

SimilarityMap VectorScores::to_map() const {
    SimilarityMap map;
    map.reserve(m_scores.size());
    for (std::size_t i = 0; i < m_scores.size(); ++i) {
        if (!std::isnan(m_scores[i])) map.emplace(*m_snapshot->winners[i].source_id, m_scores[i]);
    }
    return map;
}

namespace {

// One score per group, NaN for a group with no vector.
VectorScores score(std::span<const float> query, std::shared_ptr<const Snapshot> snapshot) {
    std::vector<float> scores;
    scores.reserve(snapshot->winners.size());
    const float query_squares = sum_of_squares(query);
    float highest = -1.0f;
    bool any = false;
    for (const auto& winner : snapshot->winners) {
        if (winner.best == nullptr) {
            scores.push_back(std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        const Parsed& parsed = *winner.best->second.parsed;
        scores.push_back(cosine_similarity(query, query_squares, parsed.values, parsed.squares));
        highest = std::max(highest, scores.back());
        any = true;
    }
    return VectorScores(std::move(snapshot), std::move(scores), highest, any);
}

}  // namespace

SimilarityMap load_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type) {
    return score_memory_vectors(db, query, source_type).to_map();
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
            if (it->second->summary == *summary && it->second->evicted == 0) {
                it->second->last_scored = ++c.turns;
                s = it->second;  // while a turn holds it, nothing evicts from it
            } else {
                s = std::move(it->second);
                c.snapshots.erase(it);
            }
        }
    }
    if (s && s->summary == *summary && s->evicted == 0 && s.use_count() > 1) {
        return score(query, std::move(s));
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
    } else {
        // Nothing of the kind kept: one pass reads the keys with the texts.
        std::vector<Fresh> fresh = read_fresh(db, source_type, nullptr, complete);
        s = build(std::move(fresh));
    }
    VectorScores scores = score(query, s);
    // Rows a failed read left out are scored as missing this turn, and never kept as the kind's
    // snapshot: the next turn reads again.
    if (can_keep && complete) {
        s->database = std::string(database);
        s->summary = *summary;
        std::lock_guard lock(c.mutex);
        if (c.generation == generation) {
            s->last_scored = ++c.turns;
            evict(c, *s);
            c.snapshots.insert_or_assign(kind, s);
        }
    }
    return scores;
}

void clear_vector_cache() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.snapshots.clear();
    ++c.generation;
}

void set_kept_vector_byte_limit(std::size_t bytes) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.byte_limit = bytes;
}

std::size_t kept_vector_bytes() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    std::size_t total = 0;
    for (const auto& [kind, snapshot] : c.snapshots) total += snapshot->bytes;
    return total;
}

}  // namespace velmora::memory
