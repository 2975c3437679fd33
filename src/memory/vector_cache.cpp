#include "memory/vector_cache.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/memory_vectors.hpp"

namespace velmora::memory {

namespace {

struct Parsed {
    std::vector<float> values;
    float squares = 0.0f;
};

struct Entry {
    std::string source_type;
    db::VectorKey key;
    std::shared_ptr<const Parsed> parsed;  // null: the text is not a usable vector
};

struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;  // by row id
    // Raised by every write, so a read that overlapped one does not cache what it parsed.
    uint64_t generation = 0;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

bool same_version(const db::VectorKey& a, const db::VectorKey& b) {
    return a.source_id == b.source_id && a.created_at == b.created_at &&
           a.text_length == b.text_length;
}

std::shared_ptr<const Parsed> parse(std::string_view text) {
    auto values = parse_embedding_text(text);
    if (!values) return nullptr;
    auto parsed = std::make_shared<Parsed>();
    parsed->squares = sum_of_squares(*values);
    parsed->values = std::move(*values);
    return parsed;
}

struct Fresh {
    db::VectorKey key;
    std::string text;
    std::shared_ptr<const Parsed> parsed;
};

// Parsing dominates a cold read; split it across threads once there is enough of it.
void parse_all(std::vector<Fresh>& rows) {
    constexpr std::size_t rows_per_thread = 512;
    const std::size_t wanted = rows.size() / rows_per_thread;
    const std::size_t threads =
        std::min<std::size_t>(wanted, std::max(1u, std::thread::hardware_concurrency()));
    if (threads < 2) {
        for (auto& row : rows) row.parsed = parse(row.text);
        return;
    }
    std::vector<std::jthread> workers;
    const std::size_t chunk = (rows.size() + threads - 1) / threads;
    for (std::size_t t = 0; t < threads; ++t) {
        const std::size_t begin = t * chunk;
        const std::size_t end = std::min(rows.size(), begin + chunk);
        workers.emplace_back([&rows, begin, end] {
            for (std::size_t i = begin; i < end; ++i) rows[i].parsed = parse(rows[i].text);
        });
    }
}

}  // namespace

SimilarityMap load_memory_vectors(db::Connection& db, std::span<const float> query,
                                  std::string_view source_type) {
    const std::vector<db::VectorKey> keys = db::load_memory_vector_keys(db, source_type);

    // One slot per key, so equal source ids resolve in the order the rows were read.
    std::vector<std::shared_ptr<const Parsed>> slots(keys.size());
    std::unordered_map<std::string, std::size_t> missing;
    uint64_t generation = 0;
    {
        Cache& c = cache();
        std::lock_guard lock(c.mutex);
        generation = c.generation;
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
        fresh.reserve(missing.size());
        auto take = [&](db::VectorKey key, std::string_view text) {
            if (missing.contains(key.id)) fresh.push_back({std::move(key), std::string(text), {}});
        };
        // A few changed rows are read by id; many (a cold cache) in one pass.
        constexpr std::size_t by_id_limit = 64;
        if (missing.size() <= by_id_limit) {
            std::vector<std::string> ids;
            for (const auto& [id, index] : missing) ids.push_back(id);
            db::read_memory_vector_texts(db, source_type, &ids, take);
        } else {
            db::read_memory_vector_texts(db, source_type, nullptr, take);
        }
        parse_all(fresh);
        Cache& c = cache();
        std::lock_guard lock(c.mutex);
        const bool cacheable = c.generation == generation;
        for (auto& row : fresh) {
            slots[missing.at(row.key.id)] = row.parsed;
            if (cacheable) {
                const std::string id = row.key.id;
                c.entries.insert_or_assign(
                    id, Entry{std::string(source_type), std::move(row.key), row.parsed});
            }
        }
    }

    SimilarityMap map;
    map.reserve(keys.size());
    const float query_squares = sum_of_squares(query);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!slots[i]) continue;
        map[keys[i].source_id] =
            cosine_similarity(query, query_squares, slots[i]->values, slots[i]->squares);
    }
    return map;
}

void clear_vector_cache() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
    ++c.generation;
}

void forget_cached_vector(std::string_view row_id) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.erase(std::string(row_id));
    ++c.generation;
}

}  // namespace velmora::memory
