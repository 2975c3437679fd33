// The helper of bench/memory_turn.sh, which times turns through `velmora --headless`:
//   settings   prints the default settings as save_settings takes them;
//   seed <database> <episodes> <query file>   writes <episodes> episodes plus a tenth as many
//        facts and events straight into the app's database, each with a random vector of the
//        query's length (the query file holds one JSON array, the fake's embedding);
//   floor <database> <query file>   prints the floors of one turn's retrieval, in milliseconds:
//        "warm <ms> cold <ms>". Warm: a read of the rows' keys (the stamps table, one read per
//        kind) plus cosine over every vector already held as floats with Σv² known (the median
//        of three passes); cold: a plain
//        read of the vector rows with their texts plus the same cosine. The floats come from a
//        raw copy beside the database (made on the first call), never timed.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "memory/vectors.hpp"
#include "model/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(std::string_view what) {
    std::fprintf(stderr, "memory_turn_helper: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
}

std::vector<float> read_query(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto query = memory::parse_embedding_text(text.str());
    if (!query || query->empty()) die("no query vector");
    return *query;
}

sqlite3* open(const char* path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("open");
    sqlite3_busy_timeout(db, 60000);
    return db;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return stmt;
}

void run(sqlite3* db, sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(stmt);
}

void bind_text(sqlite3_stmt* stmt, int at, const std::string& text) {
    sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

int seed(const char* path, int episodes, const char* query_file) {
    const std::size_t dims = read_query(query_file).size();
    sqlite3* db = open(path);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* vector_row =
        prepare(db,
                "INSERT INTO memory_vectors (id, source_type, source_id, embedding_json) VALUES "
                "(?1, ?2, ?3, ?4)");
    sqlite3_stmt* episode =
        prepare(db,
                "INSERT INTO episodes (id, summary, importance, created_at) VALUES (?1, ?2, ?3, "
                "datetime('now', ?4))");
    sqlite3_stmt* fact =
        prepare(db,
                "INSERT INTO semantic_facts (id, fact_key, fact_value, category, confidence, "
                "conflict_state, created_at, updated_at) VALUES (?1, ?1, 'value', 'other', 0.8, "
                "'active', datetime('now'), datetime('now'))");
    sqlite3_stmt* event =
        prepare(db,
                "INSERT INTO relationship_events (id, event_type, summary, emotional_intensity, "
                "source_episode_id) VALUES (?1, 'moment', 'an event', 0.6, ?2)");
    std::mt19937 random(42);
    std::normal_distribution<float> normal;
    std::vector<float> v(dims);
    auto add_vector = [&](const char* type, const std::string& source) {
        for (float& x : v) x = normal(random) * 0.03f;
        bind_text(vector_row, 1, "vec-" + source);
        bind_text(vector_row, 2, type);
        bind_text(vector_row, 3, source);
        bind_text(vector_row, 4, memory::embedding_to_json(v));
        run(db, vector_row);
    };
    for (int i = 0; i < episodes; ++i) {
        const std::string id = fmt::format("ep-{:06}", i);
        bind_text(episode, 1, id);
        bind_text(episode, 2, fmt::format("Episode {} of the user", i));
        sqlite3_bind_int64(episode, 3, i % 100);
        bind_text(episode, 4, fmt::format("-{} day", i % 120));
        run(db, episode);
        add_vector("episode", id);
        if (i % 10 == 0) {
            const std::string fid = fmt::format("fact-{:06}", i);
            bind_text(fact, 1, fid);
            run(db, fact);
            add_vector("semantic_fact", fid);
            const std::string eid = fmt::format("event-{:06}", i);
            bind_text(event, 1, eid);
            bind_text(event, 2, id);
            run(db, event);
            add_vector("relationship_event", eid);
        }
    }
    for (sqlite3_stmt* stmt : {vector_row, episode, fact, event}) sqlite3_finalize(stmt);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die("commit");
    sqlite3_close(db);
    return 0;
}

// Every stored vector as floats, from the raw copy when it is there.
std::vector<std::vector<float>> vectors_of(sqlite3* db, const fs::path& raw, std::size_t dims) {
    std::vector<std::vector<float>> vectors;
    if (std::ifstream in(raw, std::ios::binary); in) {
        std::vector<float> v(dims);
        while (in.read(reinterpret_cast<char*>(v.data()),
                       static_cast<std::streamsize>(dims * sizeof(float)))) {
            vectors.push_back(v);
        }
        return vectors;
    }
    sqlite3_stmt* stmt = prepare(db, "SELECT embedding_json FROM memory_vectors");
    std::ofstream out(raw, std::ios::binary);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        auto v = memory::parse_embedding_text(text ? text : "");
        if (!v || v->size() != dims) continue;
        out.write(reinterpret_cast<const char*>(v->data()),
                  static_cast<std::streamsize>(dims * sizeof(float)));
        vectors.push_back(std::move(*v));
    }
    sqlite3_finalize(stmt);
    return vectors;
}

std::size_t read_cells(sqlite3* db, std::initializer_list<const char*> sqls) {
    std::vector<std::string> cells;
    for (const char* sql : sqls) {
        sqlite3_stmt* stmt = prepare(db, sql);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                cells.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
        sqlite3_finalize(stmt);
    }
    return cells.size();
}

int floor(const char* path, const char* query_file) {
    const std::vector<float> query = read_query(query_file);
    sqlite3* db = open(path);
    const auto vectors = vectors_of(db, fs::path(path).concat(".floats"), query.size());
    std::vector<float> squares;
    for (const auto& v : vectors) squares.push_back(memory::sum_of_squares(v));
    auto cosine = [&] {
        const float query_squares = memory::sum_of_squares(query);
        float sum = 0.0f;
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            sum += memory::cosine_similarity(query, query_squares, vectors[i], squares[i]);
        }
        return sum;
    };
    auto ms = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    // The warm floor is the median of three passes: it is short, and the machine is shared.
    std::vector<double> warms;
    std::size_t cells = 0;
    float sum = 0.0f;
    for (int pass = 0; pass < 3; ++pass) {
        auto t0 = Clock::now();
        cells += read_cells(db, {"SELECT id, source_id, stamp FROM memory_vector_stamps "
                                 "WHERE source_type = 'episode' AND usable",
                                 "SELECT id, source_id, stamp FROM memory_vector_stamps "
                                 "WHERE source_type = 'semantic_fact' AND usable",
                                 "SELECT id, source_id, stamp FROM memory_vector_stamps "
                                 "WHERE source_type = 'relationship_event' AND usable"});
        sum += cosine();
        warms.push_back(ms(t0));
    }
    std::sort(warms.begin(), warms.end());
    const double warm = warms[1];
    const auto t0 = Clock::now();
    cells += read_cells(db, {"SELECT id, source_id, embedding_json FROM memory_vectors"});
    sum += cosine();
    const double cold = ms(t0);
    sqlite3_close(db);
    std::printf("warm %.3f cold %.3f vectors %zu (%zu cells, %g)\n", warm, cold, vectors.size(),
                cells, static_cast<double>(sum));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view what = argc > 1 ? argv[1] : "";
    if (what == "settings" && argc == 2) {
        std::puts(model::settings_response_value(model::default_settings()).c_str());
        return 0;
    }
    if (what == "seed" && argc == 5) return seed(argv[2], std::atoi(argv[3]), argv[4]);
    if (what == "floor" && argc == 4) return floor(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: %s seed <database> <episodes> <query file> | floor <database> <query "
                 "file>\n",
                 argv[0]);
    return 2;
}
