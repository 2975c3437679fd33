#include "memory/vector_cache.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/columns.hpp"
#include "db/memory_vectors.hpp"
#include "memory/vector_parser.hpp"

namespace velmora::memory {

struct VectorWinner {
    std::string source_id;
    std::shared_ptr<const ParsedVector> parsed;
};

// A kind's scoring rows as they stood when the stamps read `summary`. While they read the same,
// no vector row was written since, and a turn scores these without reading a key.
struct VectorSnapshot {
    std::string database;
    db::VectorStampSummary summary;
    std::vector<VectorWinner> winners;
    // source id -> winner; views of the winners' own ids
    std::unordered_map<std::string_view, std::size_t, core::TextHash, std::equal_to<>> index;
};

namespace {

using Parsed = ParsedVector;
using Winner = VectorWinner;
using Snapshot = VectorSnapshot;

bool same_version(const db::VectorKey& a, const db::VectorKey& b) {
    return a.stamp == b.stamp && a.source_id == b.source_id;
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

struct Scored {
    const std::string* source_id;
    const std::string* row_id;
    const std::shared_ptr<const Parsed>* parsed;
};

// Fills the snapshot's winners and their index: of the usable rows sharing a source id, the one
// with the greater row id counts, whatever order the rows were read in.
void choose_winners(const std::vector<Scored>& rows, Snapshot& snapshot) {
    auto& winners = snapshot.winners;
    // Reserved once, so the index's views of the winners' ids stay where they point.
    winners.reserve(rows.size());
    snapshot.index.reserve(rows.size());
    std::vector<const std::string*> row_ids;
    row_ids.reserve(rows.size());
    for (const auto& row : rows) {
        if (!*row.parsed) continue;
        auto it = snapshot.index.find(*row.source_id);
        if (it == snapshot.index.end()) {
            winners.push_back({*row.source_id, *row.parsed});
            row_ids.push_back(row.row_id);
            snapshot.index.emplace(winners.back().source_id, winners.size() - 1);
        } else if (!(*row.row_id < *row_ids[it->second])) {
            winners[it->second].parsed = *row.parsed;
            row_ids[it->second] = row.row_id;
        }
    }
}

struct Entry {
    std::string source_type;
    db::VectorKey key;
    std::shared_ptr<const Parsed> parsed;  // null: the text is not a usable vector
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;                                    // by row id
    std::unordered_map<std::string, std::shared_ptr<const VectorSnapshot>> snapshots;  // by kind
    // Raised by every write, so a read that overlapped one does not cache what it parsed.
    uint64_t generation = 0;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

VectorScores score(std::span<const float> query, std::shared_ptr<const Snapshot> snapshot) {
    std::vector<float> scores;
    scores.reserve(snapshot->winners.size());
    const float query_squares = sum_of_squares(query);
    float highest = -1.0f;
    for (const auto& row : snapshot->winners) {
        scores.push_back(
            cosine_similarity(query, query_squares, row.parsed->values, row.parsed->squares));
        highest = std::max(highest, scores.back());
    }
    return VectorScores(std::move(snapshot), std::move(scores), highest);
}

}  // namespace

std::optional<float> VectorScores::find(std::string_view source_id) const {
    auto it = m_snapshot->index.find(source_id);
    if (it == m_snapshot->index.end()) return std::nullopt;
    return m_scores[it->second];
}

SimilarityMap VectorScores::to_map() const {
    SimilarityMap map;
    map.reserve(m_scores.size());
    for (std::size_t i = 0; i < m_scores.size(); ++i) {
        map.emplace(m_snapshot->winners[i].source_id, m_scores[i]);
    }
    return map;
}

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
    const bool can_snapshot = summary && !database.empty();
    uint64_t generation = 0;
    bool cold = false;
    std::shared_ptr<const Snapshot> current;
    {
        std::lock_guard lock(c.mutex);
        if (can_snapshot) {
            auto it = c.snapshots.find(kind);
            if (it != c.snapshots.end() && it->second->database == database &&
                it->second->summary == *summary) {
                current = it->second;
            }
        }
        generation = c.generation;
        cold = !current && std::none_of(c.entries.begin(), c.entries.end(), [&](const auto& item) {
            return item.second.source_type == source_type;
        });
    }
    if (current) return score(query, std::move(current));
    auto remember = [&](std::vector<Fresh>& fresh) {
        std::lock_guard lock(c.mutex);
        if (c.generation != generation) return;  // a write overlapped the read
        for (auto& row : fresh) {
            const std::string id = row.key.id;
            c.entries.insert_or_assign(id, Entry{kind, row.key, row.parsed});
        }
    };
    // Rows a failed read left out are scored as missing this turn, and never kept as the kind's
    // snapshot: the next turn reads again.
    auto finish = [&](const std::vector<Scored>& rows, bool complete) {
        auto snapshot = std::make_shared<Snapshot>();
        choose_winners(rows, *snapshot);
        if (can_snapshot && complete) {
            snapshot->database = std::string(database);
            snapshot->summary = *summary;
            std::lock_guard lock(c.mutex);
            if (c.generation == generation) c.snapshots.insert_or_assign(kind, snapshot);
        }
        return score(query, std::move(snapshot));
    };

    // Nothing of the kind cached: one pass reads the keys with the texts.
    if (cold) {
        bool complete = false;
        std::vector<Fresh> fresh = read_fresh(db, source_type, nullptr, complete);
        remember(fresh);
        std::vector<Scored> rows;
        rows.reserve(fresh.size());
        for (const auto& row : fresh)
            rows.push_back({&row.key.source_id, &row.key.id, &row.parsed});
        return finish(rows, complete);
    }

    bool complete = false;
    const std::vector<db::VectorKey> keys = db::load_memory_vector_keys(db, source_type, &complete);
    // One slot per key.
    std::vector<std::shared_ptr<const Parsed>> slots(keys.size());
    std::unordered_map<std::string, std::size_t> missing;
    {
        std::lock_guard lock(c.mutex);
        std::unordered_set<std::string_view> present;
        present.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto& key = keys[i];
            present.insert(key.id);
            auto it = c.entries.find(key.id);
            if (it != c.entries.end() && it->second.source_type == source_type &&
                same_version(it->second.key, key)) {
                slots[i] = it->second.parsed;
            } else {
                missing.emplace(key.id, i);
            }
        }
        // Rows gone from the table leave the cache with them.
        std::erase_if(c.entries, [&](const auto& item) {
            return item.second.source_type == source_type && !present.contains(item.first);
        });
    }

    if (!missing.empty()) {
        std::vector<Fresh> fresh;
        bool read_whole = false;
        // A few changed rows are read by id; many in one pass.
        constexpr std::size_t by_id_limit = 64;
        if (missing.size() <= by_id_limit) {
            std::vector<std::string> ids;
            for (const auto& [id, index] : missing) ids.push_back(id);
            read_whole = db::read_memory_vector_texts(
                db, source_type, &ids, [&](db::VectorKey key, std::string_view text) {
                    fresh.push_back({std::move(key), parse_vector(text)});
                });
        } else {
            fresh = read_fresh(
                db, source_type, [&](const db::VectorKey& key) { return missing.contains(key.id); },
                read_whole);
        }
        complete = complete && read_whole;
        for (auto& row : fresh) {
            if (auto it = missing.find(row.key.id); it != missing.end())
                slots[it->second] = row.parsed;
        }
        remember(fresh);
    }

    std::vector<Scored> rows;
    rows.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        rows.push_back({&keys[i].source_id, &keys[i].id, &slots[i]});
    return finish(rows, complete);
}

void clear_vector_cache() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
    c.snapshots.clear();
    ++c.generation;
}

void forget_cached_vector(std::string_view row_id) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.erase(std::string(row_id));
    c.snapshots.clear();
    ++c.generation;
}

}  // namespace velmora::memory
