#include "memory/vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/columns.hpp"
#include "db/memory_vectors.hpp"
#include "memory/vector_cache.hpp"
#include "memory/vector_file.hpp"
#include "memory/vector_parser.hpp"
#include "support/storage_db.hpp"

namespace velmora::memory {
namespace {

TEST(EmbeddingText, WritesShortestFormsWithWholeValuesKeepingTheirFraction) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<float> vector;
        std::string expected;
    } cases[] = {
        {{0.5f, -1.0f, 2.25f}, "[0.5,-1.0,2.25]"},
        {{}, "[]"},
        {{0.1f, 1e-7f, 3e20f}, "[0.1,1e-07,3e+20]"},
        {{inf, std::nanf(""), 0.0f}, "[null,null,0.0]"},
    };
    for (const auto& c : cases) EXPECT_EQ(embedding_to_json(c.vector), c.expected);
    // Every written value reads back as the same float.
    std::vector<float> awkward = {0.1f, 1.0f / 3.0f, -7.2e-12f, 16777216.0f, 1.17549435e-38f};
    EXPECT_EQ(parse_embedding_text(embedding_to_json(awkward)), awkward);
}

TEST(EmbeddingText, ReaderAcceptsJsonArraysOfNumbersOnly) {
    const struct {
        std::string_view text;
        std::optional<std::vector<float>> expected;
    } cases[] = {
        {"[0.5,-1.0,2.25]", std::vector<float>{0.5f, -1.0f, 2.25f}},
        {" [ 1 , 2e2 ,-3E-1 ] \n", std::vector<float>{1.0f, 200.0f, -0.3f}},
        {"[]", std::vector<float>{}},
        {"[0.30000000000000004]", std::vector<float>{0.3f}},
        {"[1,null]", std::nullopt},
        {"null", std::nullopt},
        {"not json", std::nullopt},
        {"{\"a\":1}", std::nullopt},
        {"[1,]", std::nullopt},
        {"[1 2]", std::nullopt},
        {"[1]x", std::nullopt},
        {"[1", std::nullopt},
        {"[\"1\"]", std::nullopt},
        {"[+1]", std::nullopt},
        {"[01]", std::nullopt},
        {"[.5]", std::nullopt},
        {"[1.]", std::nullopt},
        {"[inf]", std::nullopt},
        {"[NaN]", std::nullopt},
        {"[1e400]", std::nullopt},
        {"[true]", std::nullopt},
        {"[[1]]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_embedding_text(c.text), c.expected) << c.text;
}

// The reader's short-number path must give exactly what std::from_chars gives.
TEST(EmbeddingText, NumbersReadAsFromCharsReadsThem) {
    auto from_chars = [](std::string_view text) {
        double value = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return static_cast<float>(value);
    };
    std::vector<std::string> numbers = {
        "0",
        "-0",
        "-0.0",
        "0.1",
        "1e22",
        "1e23",
        "1e-22",
        "1e-23",
        "9007199254740992",
        "9007199254740993",
        "9007199254740993e-22",
        "1234567890123456789",
        "12345678901234567890",
        "0.00000000000000000000000001",
        "3.4028235e38",
        "1.4e-45",
        "1.17549435e-38",
        "-7.2e-12",
        "0.333333343",
        "16777217",
        "2.5E+3",
        "4.9e-324",
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> bits;
    char buffer[64];
    for (int i = 0; i < 20000; ++i) {
        float f = std::bit_cast<float>(bits(random));
        if (!std::isfinite(f)) continue;
        numbers.emplace_back(buffer, std::to_chars(buffer, buffer + sizeof buffer, f).ptr);
        const double d = static_cast<double>(f) * 1.000000001;
        numbers.emplace_back(buffer, std::to_chars(buffer, buffer + sizeof buffer, d).ptr);
    }
    for (const auto& number : numbers) {
        auto parsed = parse_embedding_text("[" + number + "]");
        ASSERT_TRUE(parsed.has_value()) << number;
        const float expected = from_chars(number);
        EXPECT_EQ(std::bit_cast<uint32_t>(parsed->at(0)), std::bit_cast<uint32_t>(expected))
            << number;
    }
}

TEST(VectorTextParser, ParallelResultsEqualParsingInOrder) {
    std::vector<std::string> texts;
    for (int i = 0; i < 500; ++i) {
        switch (i % 7) {
            case 3:
                texts.push_back("[1,null]");
                break;
            case 5:
                texts.push_back("");
                break;
            case 6:
                // Past a float's range: read as a vector, but not one a cosine can use.
                texts.push_back(i % 2 == 0 ? "[1e39,3.4028235e38]" : "[-1e39,0.5]");
                break;
            default:
                texts.push_back(embedding_to_json(std::vector<float>(
                    static_cast<std::size_t>(i % 11), static_cast<float>(i) / 7.0f)));
        }
    }
    // Threads with small batches, the caller's thread alone, and one batch for everything.
    for (const auto& [workers, batch] :
         {std::pair<std::size_t, std::size_t>{3, 4}, {0, 4}, {4, 10000}, {2, 1}}) {
        VectorTextParser parser(workers, batch);
        for (const auto& text : texts) parser.add(text);
        const auto results = parser.finish();
        ASSERT_EQ(results.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto expected = parse_embedding_text(texts[i]);
            if (expected && !std::ranges::all_of(*expected, [](float v) { return std::isfinite(v); })) {
                expected.reset();
            }
            ASSERT_EQ(results[i] != nullptr, expected.has_value()) << i;
            if (!expected) continue;
            EXPECT_EQ(*results[i], quantize_vector(*expected)) << i;
            EXPECT_EQ(results[i]->squares, sum_of_squares(*expected)) << i;
        }
    }
}

TEST(Cosine, EdgeCases) {
    const std::vector<float> q = {1.0f, 2.0f, 3.0f};
    const std::vector<float> opposite = {-1.0f, -2.0f, -3.0f};
    const float same = cosine_similarity(q, q);
    EXPECT_LE(same, 1.0f);
    EXPECT_NEAR(same, 1.0f, 1e-6f);
    const float reverse = cosine_similarity(q, opposite);
    EXPECT_GE(reverse, -1.0f);
    EXPECT_NEAR(reverse, -1.0f, 1e-6f);
    EXPECT_EQ(cosine_similarity(q, std::vector<float>{1.0f, 2.0f}), 0.0f);
    EXPECT_EQ(cosine_similarity({}, std::vector<float>{}), 0.0f);
    EXPECT_EQ(cosine_similarity(q, std::vector<float>{0.0f, 0.0f, 0.0f}), 0.0f);
    std::vector<float> query(1536, 0.5f);
    EXPECT_EQ(cosine_similarity(query, std::vector<float>{1.0f, 2.0f, 3.0f}), 0.0f);
}

class VectorCache : public testing::StorageDb {
  protected:
    void SetUp() override {
        StorageDb::SetUp();
        clear_vector_cache();
    }
    void TearDown() override { clear_vector_cache(); }

    void put(std::string_view id, std::string_view type, std::string_view source,
             std::string_view text, std::string_view created_at = "2025-01-01 00:00:00") {
        testing::exec_ok(conn(), fmt::format("INSERT OR REPLACE INTO memory_vectors (id, "
                                             "source_type, source_id, embedding_json, "
                                             "created_at) VALUES ('{}', '{}', '{}', {}, '{}')",
                                             id, type, source, text, created_at));
    }

    // What parsing every row afresh gives; of two rows for one source id the greater row id
    // counts.
    SimilarityMap uncached(std::span<const float> query, std::string_view type) {
        std::map<std::string, std::pair<std::string, std::vector<float>>> by_row;
        db::read_memory_vector_texts(conn(), type, nullptr,
                                     [&](db::VectorKey key, std::string_view text) {
                                         if (auto v = parse_embedding_text(text)) {
                                             by_row[key.id] = {key.source_id, std::move(*v)};
                                         }
                                     });
        SimilarityMap scores;
        for (const auto& [id, row] : by_row) {
            scores[row.first] = cosine_similarity(query, row.second);
        }
        return scores;
    }

    std::vector<db::VectorKey> keys(std::string_view type) {
        return db::load_memory_vector_keys(conn(), type);
    }
};

TEST_F(VectorCache, SkipsUnusableRowsAndOtherKinds) {
    put("v1", "episode", "e1", "'[1.0,0.0]'");
    put("v2", "episode", "e2", "'[]'");
    put("v3", "episode", "e3", "NULL");
    put("v4", "episode", "e4", "'not json'");
    put("v5", "episode", "e5", "'[1,null]'");
    put("v6", "episode", "e6", "7");
    put("v7", "semantic_fact", "f1", "'[1.0,0.0]'");
    put("v8", "episode", "e8", "'[0.0,2.0]'");
    const std::vector<float> query = {1.0f, 0.0f};
    const auto map = load_memory_vectors(conn(), query, "episode");
    EXPECT_EQ(map, (SimilarityMap{{"e1", 1.0f}, {"e8", 0.0f}}));
    // The second read comes from the cache and answers the same.
    EXPECT_EQ(load_memory_vectors(conn(), query, "episode"), map);
}

TEST_F(VectorCache, FollowsChangedAddedAndRemovedRows) {
    for (int i = 0; i < 100; ++i) {
        put(fmt::format("v{}", i), "episode", fmt::format("e{}", i),
            fmt::format("'[{}.0,1.0,-0.5]'", i % 7));
    }
    const std::vector<float> query = {0.3f, -1.0f, 2.0f};
    EXPECT_EQ(load_memory_vectors(conn(), query, "episode"), uncached(query, "episode"));

    // Same time and length, another vector: the new stamp alone says so.
    put("v3", "episode", "e3", "'[9.0,1.0,-0.5]'");
    put("v4", "episode", "e4", "'[4.0,1.0,-0.25]'", "2025-01-02 00:00:00");  // new time
    put("v500", "episode", "e500", "'[1.0,1.0,1.0]'");
    testing::exec_ok(conn(), "DELETE FROM memory_vectors WHERE id = 'v5'");
    const auto map = load_memory_vectors(conn(), query, "episode");
    EXPECT_EQ(map, uncached(query, "episode"));
    EXPECT_FALSE(map.contains("e5"));
    EXPECT_TRUE(map.contains("e500"));
}

// Enough rows for several parsing batches, with bad rows and a source id stored twice; then
// most rows change at once, so the changed ones are read in one pass too.
TEST_F(VectorCache, ManyRowsParsedInParallelEqualParsingEveryRow) {
    auto fill = [&](std::string_view created_at, int shift) {
        for (int i = 0; i < 400; ++i) {
            const std::string text = i % 37 == 0
                                         ? "'[1,null]'"
                                         : fmt::format("'[{}.5,-1.0,{}e-3]'", (i + shift) % 13, i);
            put(fmt::format("v{}", i), "episode", fmt::format("e{}", i % 390), text, created_at);
        }
    };
    fill("2025-01-01 00:00:00", 0);
    const std::vector<float> query = {0.3f, -1.0f, 2.0f};
    const auto cold = load_memory_vectors(conn(), query, "episode");
    EXPECT_EQ(cold, uncached(query, "episode"));
    EXPECT_EQ(load_memory_vectors(conn(), query, "episode"), cold);
    fill("2025-01-02 00:00:00", 5);
    const auto changed = load_memory_vectors(conn(), query, "episode");
    EXPECT_EQ(changed, uncached(query, "episode"));
    EXPECT_NE(changed, cold);
}

// Rewritten by any writer (here plain SQL, as another process would) with the same time and
// length: the row's new stamp alone says so, without a word to the cache.
TEST_F(VectorCache, FollowsRowsRewrittenBehindItsBack) {
    put("v1", "episode", "e1", "'[1.0,0.0]'");
    put("v2", "episode", "e2", "'[1.0,0.0]'");
    put("v3", "episode", "e3", "'[1.0,0.0]'");
    const std::vector<float> query = {1.0f, 0.0f};
    EXPECT_EQ(load_memory_vectors(conn(), query, "episode").at("e1"), 1.0f);
    const struct {
        const char* what;
        const char* sql;
        float e1;
    } writes[] = {
        {"replace", "INSERT OR REPLACE INTO memory_vectors (id, source_type, source_id, "
                    "embedding_json, created_at) VALUES ('v1', 'episode', 'e1', '[0.0,1.0]', "
                    "'2025-01-01 00:00:00')",
         0.0f},
        {"update", "UPDATE memory_vectors SET embedding_json = '[1.0,0.0]' WHERE id = 'v1'", 1.0f},
        {"upsert", "INSERT INTO memory_vectors (id, source_type, source_id, embedding_json) "
                   "VALUES ('v1', 'episode', 'e1', '[-1.0,0.0]') ON CONFLICT(id) DO UPDATE SET "
                   "embedding_json = excluded.embedding_json",
         -1.0f},
    };
    for (const auto& write : writes) {
        testing::exec_ok(conn(), write.sql);
        const auto map = load_memory_vectors(conn(), query, "episode");
        EXPECT_EQ(map.at("e1"), write.e1) << write.what;
        EXPECT_EQ(map, uncached(query, "episode")) << write.what;
    }
    // Deleting a row that is not the newest leaves the greatest stamp as it was.
    testing::exec_ok(conn(), "DELETE FROM memory_vectors WHERE id = 'v3'");
    EXPECT_FALSE(load_memory_vectors(conn(), query, "episode").contains("e3"));
    // Made unusable, moved to another kind, deleted: gone from the answer.
    testing::exec_ok(conn(), "UPDATE memory_vectors SET embedding_json = '[]' WHERE id = 'v1'");
    EXPECT_FALSE(load_memory_vectors(conn(), query, "episode").contains("e1"));
    testing::exec_ok(conn(), "UPDATE memory_vectors SET source_type = 'semantic_fact' "
                             "WHERE id = 'v2'");
    EXPECT_TRUE(load_memory_vectors(conn(), query, "episode").empty());
    EXPECT_EQ(load_memory_vectors(conn(), query, "semantic_fact").at("e2"), 1.0f);
    testing::exec_ok(conn(), "DELETE FROM memory_vectors");
    EXPECT_TRUE(load_memory_vectors(conn(), query, "semantic_fact").empty());
}

// Every write gives the row a stamp never given before, deletes included.
TEST_F(VectorCache, EveryWriteRenewsTheStamp) {
    put("v1", "episode", "e1", "'[1.0]'");
    const auto first = keys("episode");
    ASSERT_EQ(first.size(), 1u);
    testing::exec_ok(conn(), "UPDATE memory_vectors SET embedding_dims = 3 WHERE id = 'v1'");
    const auto second = keys("episode");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_GT(second[0].stamp, first[0].stamp);
    testing::exec_ok(conn(), "DELETE FROM memory_vectors");
    EXPECT_TRUE(keys("episode").empty());
    put("v1", "episode", "e1", "'[1.0]'");
    const auto third = keys("episode");
    ASSERT_EQ(third.size(), 1u);
    EXPECT_GT(third[0].stamp, second[0].stamp);
    EXPECT_EQ(third[0].source_id, "e1");
}

// Rows the connection's statements hand back while `read` runs: what a turn reads.
template <class Read>
int rows_read(db::Connection& db, Read&& read) {
    int rows = 0;
    sqlite3_trace_v2(
        db.get(), SQLITE_TRACE_ROW,
        [](unsigned, void* count, void*, void*) {
            ++*static_cast<int*>(count);
            return 0;
        },
        &rows);
    read();
    sqlite3_trace_v2(db.get(), 0, nullptr, nullptr);
    return rows;
}

// After a write the kept vectors are brought up to it from the stamps written since, not from
// every key again; the answer is what parsing every row gives.
TEST_F(VectorCache, TheTurnAfterAWriteReadsOnlyWhatChanged) {
    for (int i = 0; i < 600; ++i) {
        put(fmt::format("v{}", i), "episode", fmt::format("e{}", i),
            fmt::format("'[{}.0,1.0,-0.5]'", i % 7));
    }
    put("f1", "semantic_fact", "s1", "'[1.0,1.0,1.0]'");
    const std::vector<float> query = {0.3f, -1.0f, 2.0f};
    const struct {
        const char* what;
        const char* sql;
    } writes[] = {
        {"rewritten",
         "UPDATE memory_vectors SET embedding_json = '[9.0,1.0,-0.5]' WHERE id = 'v3'"},
        {"added",
         "INSERT INTO memory_vectors (id, source_type, source_id, embedding_json) VALUES "
         "('v900', 'episode', 'e900', '[1.0,1.0,1.0]')"},
        {"a second row for a source id",
         "INSERT INTO memory_vectors (id, source_type, source_id, embedding_json) VALUES "
         "('v9001', 'episode', 'e9', '[-3.0,1.0,1.0]')"},
        {"moved to another source id",
         "UPDATE memory_vectors SET source_id = 'e11' WHERE id = 'v12'"},
        {"made unusable", "UPDATE memory_vectors SET embedding_json = '[]' WHERE id = 'v20'"},
        {"unreadable", "UPDATE memory_vectors SET embedding_json = 'not json' WHERE id = 'v21'"},
        {"another kind",
         "UPDATE memory_vectors SET embedding_json = '[0.0,0.0,1.0]' "
         "WHERE id = 'f1'"},
        {"moved in from another kind",
         "UPDATE memory_vectors SET source_type = 'episode', source_id = 'e901' WHERE id = 'f1'"},
        {"moved out to another kind",
         "UPDATE memory_vectors SET source_type = 'semantic_fact' WHERE id = 'v30'"},
    };
    EXPECT_EQ(load_memory_vectors(conn(), query, "episode"), uncached(query, "episode"));
    for (const auto& write : writes) {
        testing::exec_ok(conn(), write.sql);
        const int rows = rows_read(conn(), [&] { score_memory_vectors(conn(), query, "episode"); });
        EXPECT_EQ(load_memory_vectors(conn(), query, "episode"), uncached(query, "episode"))
            << write.what;
        EXPECT_LT(rows, 20) << write.what;
    }
    // A deletion the stamps cannot place on their own is still followed.
    testing::exec_ok(conn(), "DELETE FROM memory_vectors WHERE id = 'v40'");
    const auto map = load_memory_vectors(conn(), query, "episode");
    EXPECT_EQ(map, uncached(query, "episode"));
    EXPECT_FALSE(map.contains("e40"));
}

// Random vectors of many sizes and scales, and the edge cases: the exact score always lies
// within the bounds, the kept form takes far less than the floats, and a turn with nothing
// written reads no text.
TEST_F(VectorCache, CompactVectorsBoundTheExactScoreAndTakeLessThanTheFloats) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    const struct {
        std::size_t dims;
        float scale;
    } shapes[] = {{1536, 0.03f}, {1536, 1e-20f}, {1536, 3e15f}, {3, 1.0f}, {17, 100.0f}};
    std::size_t raw_bytes = 0;
    int n = 0;
    for (const auto& shape : shapes) {
        auto next = [&] {
            std::vector<float> v(shape.dims);
            for (float& x : v) x = normal(random) * shape.scale;
            return v;
        };
        for (int i = 0; i < 40; ++i, ++n) {
            std::vector<float> v = next();
            if (i == 0) std::fill(v.begin(), v.end(), 0.0f);  // no direction: scores 0
            if (i == 1) v[0] = 50.0f * shape.scale;           // one value far above the rest
            raw_bytes += v.size() * sizeof(float);
            put(fmt::format("v{:03}", n), "episode", fmt::format("e{:03}", n),
                fmt::format("'{}'", embedding_to_json(v)));
        }
    }
    put("w1", "episode", "short", "'[1.0,2.0]'");  // another length than the query: scores 0
    const std::size_t vectors = static_cast<std::size_t>(n);
    for (const auto& shape : shapes) {
        std::vector<float> query(shape.dims);
        for (float& x : query) x = normal(random) * shape.scale;
        const VectorScores scores = score_memory_vectors(conn(), query, "episode");
        const SimilarityMap exact = uncached(query, "episode");
        ASSERT_EQ(scores.exact_all(conn()), exact);
        float highest = -1.0f;
        for (const auto& [id, value] : exact) {
            const auto bounds = scores.find(id);
            ASSERT_TRUE(bounds.has_value()) << id;
            EXPECT_LE(bounds->low, value) << id << " of " << shape.dims;
            EXPECT_GE(bounds->high, value) << id << " of " << shape.dims;
            highest = std::max(highest, value);
        }
        EXPECT_GE(scores.highest(), highest);
        // The stamps' summary alone.
        EXPECT_EQ(rows_read(conn(), [&] { score_memory_vectors(conn(), query, "episode"); }), 1);
    }
    EXPECT_FALSE(score_memory_vectors(conn(), std::vector<float>(3, 1.0f), "episode")
                     .find("nothing")
                     .has_value());
    EXPECT_LT(kept_vector_bytes(), raw_bytes * 3 / 10 + vectors * 128);
}

// The vectors written beside the database serve a new process (here: the memory cache emptied
// with the file put back) without a text read while nothing changed; a file behind the rows,
// damaged or cut short gives what parsing every row gives and is written again; clearing removes
// it.
TEST_F(VectorCache, AFileBesideTheDatabaseServesANewProcessOnlyAfterTheStampsCheck) {
    for (int i = 0; i < 200; ++i) {
        put(fmt::format("v{:03}", i), "episode", fmt::format("e{:03}", i % 190),
            i % 29 == 0 ? "'[1,null]'" : fmt::format("'[{}.5,-1.0,{}e-3]'", i % 13, i));
    }
    const std::vector<float> query = {0.3f, -1.0f, 2.0f};
    ASSERT_EQ(load_memory_vectors(conn(), query, "episode"), uncached(query, "episode"));
    const auto file = vector_file_path(db::database_file(conn()), "episode");
    ASSERT_TRUE(read_vector_file(file).has_value());
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto new_process_with = [&](const std::string& content) {
        clear_vector_cache();
        EXPECT_FALSE(std::filesystem::exists(file));
        std::ofstream(file, std::ios::binary) << content;
    };

    new_process_with(bytes);
    EXPECT_LT(rows_read(conn(), [&] { score_memory_vectors(conn(), query, "episode"); }), 5);
    EXPECT_EQ(load_memory_vectors(conn(), query, "episode"), uncached(query, "episode"));

    std::string damaged = bytes;
    damaged[damaged.size() / 2] ^= 0x10;
    const struct {
        const char* what;
        std::string content;
        const char* sql;  // written after the file
    } cases[] = {
        {"behind a rewrite", bytes,
         "UPDATE memory_vectors SET embedding_json = '[9.0,1.0,-0.5]' WHERE id = 'v003'"},
        {"behind a deletion", bytes, "DELETE FROM memory_vectors WHERE id = 'v010'"},
        {"behind an insert", bytes,
         "INSERT INTO memory_vectors (id, source_type, source_id, embedding_json) VALUES "
         "('v900', 'episode', 'e900', '[1.0,1.0,1.0]')"},
        {"damaged", damaged, nullptr},
        {"cut short", bytes.substr(0, bytes.size() - 100), nullptr},
        {"empty", "", nullptr},
    };
    for (const auto& c : cases) {
        new_process_with(c.content);
        if (c.sql) testing::exec_ok(conn(), c.sql);
        EXPECT_EQ(load_memory_vectors(conn(), query, "episode"), uncached(query, "episode"))
            << c.what;
        const auto written = read_vector_file(file);
        ASSERT_TRUE(written.has_value()) << c.what;
        // A deleted memory leaves the file as soon as it is seen.
        const bool kept = std::ranges::any_of(
            written->rows, [](const FileRow& row) { return row.key.id == "v010"; });
        EXPECT_EQ(kept, &c == &cases[0]) << c.what;
    }
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    clear_vector_cache();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(VectorCache, ClearingForgetsEverything) {
    put("v1", "episode", "e1", "'[1.0,0.0]'");
    const std::vector<float> query = {1.0f, 0.0f};
    EXPECT_EQ(load_memory_vectors(conn(), query, "episode").at("e1"), 1.0f);
    // Another file (here: this one with its stamp counter reset) can carry the same id, source
    // and stamp: the cache trusts its copy until it is emptied.
    testing::exec_ok(conn(), "DELETE FROM memory_vectors; DELETE FROM sqlite_sequence");
    put("v1", "episode", "e1", "'[0.0,1.0]'");
    EXPECT_GT(score_memory_vectors(conn(), query, "episode").find("e1")->low, 0.99f);
    clear_vector_cache();
    EXPECT_LT(score_memory_vectors(conn(), query, "episode").find("e1")->high, 0.01f);
}

// A read SQLite stops partway (here interrupted after a given number of its steps) answers with
// what it read; the next turn reads again instead of keeping the shortened list. Cold, the cut
// falls in the one pass over the texts; after a write, in the key read or the changed rows.
TEST_F(VectorCache, AReadCutShortIsNotKeptForLaterTurns) {
    const std::vector<float> query = {1.0f, 0.5f};
    auto fill = [&](int shift) {
        for (int i = 0; i < 40; ++i) {
            put(fmt::format("v{}", i), "episode", fmt::format("e{}", i),
                fmt::format("'[{}.0,1.0]'", (i + shift) % 5));
        }
    };
    long left = 0;
    auto cut_after = [&](long steps) {
        left = steps;
        sqlite3_progress_handler(
            conn().get(), 1, [](void* n) { return --*static_cast<long*>(n) < 0 ? 1 : 0; }, &left);
    };
    auto uncut = [&] { sqlite3_progress_handler(conn().get(), 0, nullptr, nullptr); };
    for (const bool written : {false, true}) {
        bool cut_seen = false;
        for (long steps = 1; steps < 20000 && !cut_seen; steps += 5) {
            clear_vector_cache();
            fill(0);
            if (written) {
                load_memory_vectors(conn(), query, "episode");
                put("v7", "episode", "e7", "'[-1.0,0.0]'");
            }
            const auto whole = uncached(query, "episode");
            cut_after(steps);
            const auto cut = load_memory_vectors(conn(), query, "episode");
            uncut();
            // Only a cut after the stamps' summary was read could be kept.
            if (cut.empty() || cut == whole) continue;
            cut_seen = true;
            EXPECT_EQ(load_memory_vectors(conn(), query, "episode"), whole)
                << (written ? "after a write" : "cold") << ", cut after " << steps << " steps";
        }
        EXPECT_TRUE(cut_seen) << (written ? "after a write" : "cold");
    }
}

}  // namespace
}  // namespace velmora::memory
